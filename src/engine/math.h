#pragma once
// Small math vocabulary shared by the engine, the game and the renderer.
#include <cstdint>
#include <limits>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Mat4 = glm::mat4;
using Quat = glm::quat;

constexpr float kDegToRad = 0.017453292519943295f;
constexpr float kRadToDeg = 57.29577951308232f;

// Axis-aligned box; an empty box has min > max.
struct AABB {
    Vec3 min{std::numeric_limits<float>::max()};
    Vec3 max{std::numeric_limits<float>::lowest()};

    bool empty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    void expand(const Vec3& p) {
        min = glm::min(min, p);
        max = glm::max(max, p);
    }
    void expand(const AABB& b) {
        if (b.empty()) return;
        expand(b.min);
        expand(b.max);
    }
    Vec3 size() const { return empty() ? Vec3(0) : max - min; }
    Vec3 center() const { return (min + max) * 0.5f; }
    // The box of this box's eight corners after m.
    AABB transformed(const Mat4& m) const;
};

// Touching boxes overlap: a flat blade plane must still be able to hit.
bool overlaps(const AABB& a, const AABB& b);

// 0xRRGGBB to linear 0..1 components.
inline Vec3 rgb(uint32_t c) {
    return Vec3(((c >> 16) & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, (c & 0xFF) / 255.f);
}

// Local transform convention: T * Rz * Ry * Rx * S, angles in degrees.
Mat4 composeTransform(const Vec3& position, const Vec3& rotationDeg, const Vec3& scale);
// Inverse of composeTransform for matrices without shear.
void decomposeTransform(const Mat4& m, Vec3& position, Vec3& rotationDeg, Vec3& scale);

}  // namespace engine
