// Particle effect files: one particle-system node each, identified by the custom parameter
// "name". Weapon effects sit on the blade in the weapon mesh's units (the game scales the
// copy it attaches by 3.03, which cancels the mesh's 0.33).
#include "assetgen.h"
#include "builder.h"
#include "engine/particles.h"

namespace assetgen {

std::vector<uint8_t> buildParticles(const std::string& which) {
    engine::ParticleDesc d;
    std::string name;
    Vec3 pos(0);
    if (which == "rain") {
        // Streaks falling through a wide box around the camera's focus (world units).
        name = "rainParticle";
        d.maxParticles = 500;
        d.emitRate = 650;
        d.lifetimeMinMs = 600;
        d.lifetimeMaxMs = 750;
        d.shape = engine::EmitterShape::Box;
        d.emitterSize = {4200, 200, 4200};
        d.velocityMin = {-120, -3300, -60};
        d.velocityMax = {-60, -2900, 60};
        d.sizeStart = d.sizeEnd = 5;
        d.colorStart = {0.75f, 0.82f, 0.92f, 0.55f};
        d.colorEnd = {0.75f, 0.82f, 0.92f, 0.35f};
        d.billboard = false;
        d.stretch = 0.05f;
        d.additive = false;
        d.seed = 11;
        pos = {0, 1900, 0};
    } else if (which == "weapon5") {
        // Blue energy streaming off the blade.
        name = "weapon5Particle";
        d.maxParticles = 48;
        d.emitRate = 60;
        d.lifetimeMinMs = 350;
        d.lifetimeMaxMs = 700;
        d.shape = engine::EmitterShape::Box;
        d.emitterSize = {17, 0.8f, 0.3f};
        d.velocityMin = {-6, 1, -1.5f};
        d.velocityMax = {-2, 4, 1.5f};
        d.sizeStart = 1.6f;
        d.sizeEnd = 0.2f;
        d.colorStart = {0.55f, 0.85f, 1, 0.9f};
        d.colorEnd = {0.1f, 0.3f, 1, 0};
        d.additive = true;
        d.seed = 5;
        pos = {11.2f, 0.6f, 0};
    } else {
        // Flames licking up from the blade.
        name = "weapon6Particle";
        d.maxParticles = 64;
        d.emitRate = 90;
        d.lifetimeMinMs = 300;
        d.lifetimeMaxMs = 600;
        d.shape = engine::EmitterShape::Box;
        d.emitterSize = {16, 1.0f, 0.4f};
        d.velocityMin = {-1.5f, 5, -1};
        d.velocityMax = {1.5f, 11, 1};
        d.acceleration = {0, 6, 0};
        d.sizeStart = 2.0f;
        d.sizeEnd = 0.4f;
        d.colorStart = {1, 0.85f, 0.3f, 1};
        d.colorEnd = {0.9f, 0.15f, 0.05f, 0};
        d.additive = true;
        d.seed = 6;
        pos = {11, 1.2f, 0};
    }
    Glb glb;
    glb.addNode(name, -1, pos, Quat(1, 0, 0, 0), Vec3(1),
                {{"type", "ParticleSystem"}, {"name", name}, {"castsShadows", false}, {"particles", engine::particleDescToJson(d)}});
    return glb.serialize();
}

}  // namespace assetgen
