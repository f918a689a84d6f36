#pragma once
// An object's world matrix, kept until a transform on its way up to the scene root changes.
// The pair pass asks for the same bodies many times a frame; the matrix is the engine's own
// product, so a cached one is exactly the one it would compute again.
#include <array>
#include <cstdint>
#include <cstring>

#include "engine/object3d.h"

namespace game {

class WorldCache {
public:
    const engine::Mat4& get(const engine::Object3D& o) {
        if (!matches(o)) refill(o);
        return world_;
    }
    void reset() { depth_ = -1; }
    // Changes whenever the matrix is made again, for boxes derived from it.
    uint64_t version() const { return version_; }

private:
    static constexpr int kDepth = 6;
    using Params = std::array<float, 9>;
    static Params paramsOf(const engine::Object3D& o) {
        return {o.x, o.y, o.z, o.rotationX, o.rotationY, o.rotationZ, o.scaleX, o.scaleY, o.scaleZ};
    }
    bool matches(const engine::Object3D& o) const {
        int d = 0;
        for (const engine::Object3D* p = &o; p; p = p->parent(), ++d) {
            if (d >= depth_ || chain_[d] != p) return false;
            const Params now = paramsOf(*p);
            if (std::memcmp(now.data(), params_[d].data(), sizeof(Params)) != 0) return false;
        }
        return d == depth_;
    }
    void refill(const engine::Object3D& o) {
        world_ = o.worldMatrix();
        ++version_;
        int d = 0;
        for (const engine::Object3D* p = &o; p; p = p->parent(), ++d) {
            if (d >= kDepth) {
                depth_ = -1;  // too deep to keep: computed every time
                return;
            }
            chain_[d] = p;
            params_[d] = paramsOf(*p);
        }
        depth_ = d;
    }

    int depth_ = -1;
    uint64_t version_ = 0;
    std::array<const engine::Object3D*, kDepth> chain_{};
    std::array<Params, kDepth> params_{};
    engine::Mat4 world_{1.f};
};

}  // namespace game
