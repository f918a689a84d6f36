#pragma once
// Data-driven particle effects. A ParticleSystem is a scene object: attach it to any group,
// start it, stop it (it freezes where it is), play it at a speed. Particles live in the
// system's own space, so an effect on a blade moves with the blade. None casts shadows.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/object3d.h"

namespace engine {

enum class EmitterShape { Point, Box, Sphere };

struct ParticleDesc {
    int maxParticles = 64;
    float emitRate = 30;             // particles per second
    float lifetimeMinMs = 500, lifetimeMaxMs = 1000;
    EmitterShape shape = EmitterShape::Point;
    Vec3 emitterSize{0};             // box extents (full size) or sphere radius in x
    Vec3 velocityMin{0}, velocityMax{0};  // units per second
    Vec3 acceleration{0};            // units per second squared
    float sizeStart = 1, sizeEnd = 1;
    Vec4 colorStart{1}, colorEnd{1, 1, 1, 0};
    bool billboard = true;           // face the camera; otherwise a streak along the velocity
    float stretch = 0;               // streak length per unit of speed (non-billboard)
    bool additive = false;           // additive or alpha blending
    // Deterministic: the same seed gives the same particles.
    uint32_t seed = 1;
};

// Reads a description from custom parameters; missing fields keep their defaults.
ParticleDesc particleDescFromJson(const nlohmann::json& j);
nlohmann::json particleDescToJson(const ParticleDesc& d);

struct Particle {
    Vec3 position{0};
    Vec3 velocity{0};
    float ageMs = 0;
    float lifeMs = 0;    // 0 = slot free
};

class ParticleSystem : public Object3D {
public:
    explicit ParticleSystem(ParticleDesc desc = {}, std::string systemName = {});
    ~ParticleSystem() override;
    AssetKind assetKind() const override { return AssetKind::ParticleSystem; }

    const ParticleDesc& desc() const { return desc_; }
    void setDesc(const ParticleDesc& d);

    void start();
    void stop();
    bool running() const { return running_; }
    // Removes every live particle.
    void reset();
    // Emits this many particles at once (a burst); they live and move while the system runs.
    void burst(int count);
    void setSpeed(float s) { speed_ = s; }
    float speed() const { return speed_; }

    // Advance by elapsedMs of real time (times the speed). Running systems are also advanced
    // by the engine's frame step.
    void advance(float elapsedMs);
    void update(int64_t nowMs);

    const std::vector<Particle>& particles() const { return particles_; }
    size_t liveCount() const;
    // Size and colour of a particle at its age.
    float sizeOf(const Particle& p) const;
    Vec4 colorOf(const Particle& p) const;

    // A stopped, empty copy with the same description (and the same children).
    Object3DPtr clone() const override;

protected:
    void addOwnWorldBounds(const Mat4& world, AABB& box) const override;

private:
    friend void stepParticles(int64_t nowMs);
    float random01();
    void emitOne();

    ParticleDesc desc_;
    std::vector<Particle> particles_;
    uint32_t rng_ = 1;
    float emitCarry_ = 0;
    float speed_ = 1;
    bool running_ = false;
    int64_t lastNow_ = 0;
    bool haveLastNow_ = false;
    ParticleSystem* prevLive_ = nullptr;
    ParticleSystem* nextLive_ = nullptr;
};
using ParticleSystemPtr = std::shared_ptr<ParticleSystem>;

// Advances every running particle system to nowMs. Called once per frame.
void stepParticles(int64_t nowMs);

}  // namespace engine
