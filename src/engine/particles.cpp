/*
 * Simulates particles in fixed-size pools and converts their descriptions to and from JSON. Each
 * system links itself into a global list on construction and leaves it on destruction;
 * stepParticles walks that list and calls update with the current time. update turns clock
 * readings into a step for advance, which ages, moves and retires particles before emitting new
 * ones. A lifeMs above 0 marks a slot as in use, and emission takes the first free one.
 */
#include "engine/particles.h"

#include <algorithm>

namespace engine {

namespace {
// Head of a doubly linked list threaded through the systems themselves. Nothing locks it, so
// create, destroy and step systems on one thread.
ParticleSystem* g_liveSystems = nullptr;

// One bad element rejects the whole vector; elements past the third are ignored.
Vec3 vec3(const nlohmann::json& j, const char* key, Vec3 fallback) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array() || it->size() < 3) return fallback;
    for (int i = 0; i < 3; ++i)
        if (!(*it)[static_cast<size_t>(i)].is_number()) return fallback;
    return {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
}
Vec4 vec4(const nlohmann::json& j, const char* key, Vec4 fallback) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array() || it->size() < 4) return fallback;
    for (int i = 0; i < 4; ++i)
        if (!(*it)[static_cast<size_t>(i)].is_number()) return fallback;
    return {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(), (*it)[3].get<float>()};
}
float num(const nlohmann::json& j, const char* key, float fallback) {
    auto it = j.find(key);
    return (it != j.end() && it->is_number()) ? it->get<float>() : fallback;
}
}  // namespace

ParticleDesc particleDescFromJson(const nlohmann::json& j) {
    ParticleDesc d;
    if (!j.is_object()) return d;
    // Bounded so that a hostile file cannot ask for a billion particles.
    d.maxParticles = static_cast<int>(std::clamp(num(j, "maxParticles", 64), 0.f, 4096.f));
    d.emitRate = std::clamp(num(j, "emitRate", d.emitRate), 0.f, 100000.f);
    // At least 1 ms, because a life of 0 would mark the slot as free.
    d.lifetimeMinMs = std::max(1.f, num(j, "lifetimeMinMs", d.lifetimeMinMs));
    // Uses the minimum just read: min 500 with max 200 gives 500 for both.
    d.lifetimeMaxMs = std::max(d.lifetimeMinMs, num(j, "lifetimeMaxMs", d.lifetimeMaxMs));
    const std::string shape = j.value("shape", std::string("point"));
    d.shape = shape == "box" ? EmitterShape::Box : shape == "sphere" ? EmitterShape::Sphere : EmitterShape::Point;
    d.emitterSize = vec3(j, "emitterSize", d.emitterSize);
    d.velocityMin = vec3(j, "velocityMin", d.velocityMin);
    d.velocityMax = vec3(j, "velocityMax", d.velocityMax);
    d.acceleration = vec3(j, "acceleration", d.acceleration);
    d.sizeStart = num(j, "sizeStart", d.sizeStart);
    d.sizeEnd = num(j, "sizeEnd", d.sizeEnd);
    d.colorStart = vec4(j, "colorStart", d.colorStart);
    d.colorEnd = vec4(j, "colorEnd", d.colorEnd);
    if (auto it = j.find("billboard"); it != j.end() && it->is_boolean()) d.billboard = it->get<bool>();
    d.stretch = num(j, "stretch", d.stretch);
    d.additive = j.value("blend", std::string("alpha")) == "add";
    // A zero state would make the generator return 0 for good.
    d.seed = static_cast<uint32_t>(std::max(1.f, num(j, "seed", 1)));
    return d;
}

// Keys and words must match those particleDescFromJson looks for, or a saved value reads back as
// its default.
nlohmann::json particleDescToJson(const ParticleDesc& d) {
    auto v3 = [](Vec3 v) { return nlohmann::json::array({v.x, v.y, v.z}); };
    auto v4 = [](Vec4 v) { return nlohmann::json::array({v.x, v.y, v.z, v.w}); };
    return {{"maxParticles", d.maxParticles},
            {"emitRate", d.emitRate},
            {"lifetimeMinMs", d.lifetimeMinMs},
            {"lifetimeMaxMs", d.lifetimeMaxMs},
            {"shape", d.shape == EmitterShape::Box ? "box" : d.shape == EmitterShape::Sphere ? "sphere" : "point"},
            {"emitterSize", v3(d.emitterSize)},
            {"velocityMin", v3(d.velocityMin)},
            {"velocityMax", v3(d.velocityMax)},
            {"acceleration", v3(d.acceleration)},
            {"sizeStart", d.sizeStart},
            {"sizeEnd", d.sizeEnd},
            {"colorStart", v4(d.colorStart)},
            {"colorEnd", v4(d.colorEnd)},
            {"billboard", d.billboard},
            {"stretch", d.stretch},
            {"blend", d.additive ? "add" : "alpha"},
            {"seed", d.seed}};
}

ParticleSystem::ParticleSystem(ParticleDesc desc, std::string systemName) : Object3D(std::move(systemName)) {
    castsShadows = false;
    setDesc(desc);
    nextLive_ = g_liveSystems;
    if (g_liveSystems) g_liveSystems->prevLive_ = this;
    g_liveSystems = this;
}

ParticleSystem::~ParticleSystem() {
    if (prevLive_) prevLive_->nextLive_ = nextLive_;
    else g_liveSystems = nextLive_;
    if (nextLive_) nextLive_->prevLive_ = prevLive_;
}

// Replaces the pool, so live particles are lost and the random sequence starts over; running state
// and speed are left alone.
void ParticleSystem::setDesc(const ParticleDesc& d) {
    desc_ = d;
    particles_.assign(static_cast<size_t>(std::max(0, d.maxParticles)), Particle{});
    rng_ = d.seed ? d.seed : 1;
    emitCarry_ = 0;
}

void ParticleSystem::start() {
    // Forgets the old time so that the stopped span isn't counted; starting a running system
    // changes nothing.
    if (!running_) haveLastNow_ = false;
    running_ = true;
}

// update() now returns early, so live particles freeze; a direct advance() would still age them
// without emitting.
void ParticleSystem::stop() { running_ = false; }

// Works on a stopped system as well; particles that find no free slot are dropped.
void ParticleSystem::burst(int count) {
    for (int i = 0; i < count; ++i) emitOne();
}

void ParticleSystem::reset() {
    for (auto& p : particles_) p = Particle{};
    emitCarry_ = 0;
}

float ParticleSystem::random01() {
    // xorshift32: cheap and the same on every platform.
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    // The top 24 bits fit a float exactly, so the result stays below 1: at most 16777215 /
    // 16777216.
    return static_cast<float>(rng_ >> 8) / 16777216.f;
}

void ParticleSystem::emitOne() {
    for (auto& p : particles_) {
        if (p.lifeMs > 0) continue;
        Vec3 pos(0);
        if (desc_.shape == EmitterShape::Box) {
            // Centred on the origin: an edge of 10 gives -5 to 5.
            pos = (Vec3(random01(), random01(), random01()) - 0.5f) * desc_.emitterSize;
        } else if (desc_.shape == EmitterShape::Sphere) {
            Vec3 d(random01() * 2 - 1, random01() * 2 - 1, random01() * 2 - 1);
            if (glm::length(d) > 1e-4f) d = glm::normalize(d);
            // The radius is evenly spread, so particles gather towards the centre; only
            // emitterSize.x counts.
            pos = d * desc_.emitterSize.x * random01();
        }
        p.position = pos;
        p.velocity = glm::mix(desc_.velocityMin, desc_.velocityMax, Vec3(random01(), random01(), random01()));
        p.ageMs = 0;
        p.lifeMs = desc_.lifetimeMinMs + (desc_.lifetimeMaxMs - desc_.lifetimeMinMs) * random01();
        return;
    }
}

void ParticleSystem::advance(float elapsedMs) {
    const float dt = elapsedMs * speed_;
    if (dt <= 0) return;
    const float sec = dt / 1000.f;
    for (auto& p : particles_) {
        if (p.lifeMs <= 0) continue;
        p.ageMs += dt;
        if (p.ageMs >= p.lifeMs) { p = Particle{}; continue; }
        p.velocity += desc_.acceleration * sec;
        p.position += p.velocity * sec;
    }
    if (running_) {
        // Fractions carry over: 50 per second at 16 ms adds 0.8, so the second step reaches 1.6,
        // emits one and keeps 0.6.
        emitCarry_ += desc_.emitRate * sec;
        // A long pause must not spray a burst; at most one full set per step.
        emitCarry_ = std::min(emitCarry_, static_cast<float>(particles_.size()));
        while (emitCarry_ >= 1.f) {
            emitOne();
            emitCarry_ -= 1.f;
        }
    }
}

void ParticleSystem::update(int64_t nowMs) {
    if (!running_) return;
    if (!haveLastNow_) {
        lastNow_ = nowMs;
        haveLastNow_ = true;
        return;
    }
    const int64_t dt = nowMs - lastNow_;
    // Stored even when time ran backwards, so the next step counts from the new reading.
    lastNow_ = nowMs;
    // Long gaps (the app in the background) are capped to a quarter second.
    if (dt > 0) advance(static_cast<float>(std::min<int64_t>(dt, 250)));
}

size_t ParticleSystem::liveCount() const {
    return static_cast<size_t>(std::count_if(particles_.begin(), particles_.end(), [](const Particle& p) { return p.lifeMs > 0; }));
}

float ParticleSystem::sizeOf(const Particle& p) const {
    // Age 250 of 1000 gives 0.25, so a size going from 10 to 2 is 8; an unused slot gives the end
    // size.
    const float t = p.lifeMs > 0 ? std::clamp(p.ageMs / p.lifeMs, 0.f, 1.f) : 1.f;
    return desc_.sizeStart + (desc_.sizeEnd - desc_.sizeStart) * t;
}

Vec4 ParticleSystem::colorOf(const Particle& p) const {
    const float t = p.lifeMs > 0 ? std::clamp(p.ageMs / p.lifeMs, 0.f, 1.f) : 1.f;
    return glm::mix(desc_.colorStart, desc_.colorEnd, t);
}

// The copy gets a fresh pool and starts its random sequence at the seed; live particles and the
// running state are not copied.
Object3DPtr ParticleSystem::clone() const {
    auto c = std::make_shared<ParticleSystem>(desc_);
    copyBaseInto(*c);
    c->speed_ = speed_;
    return c;
}

// Particles add nothing to worldBounds(), however far they fly.
void ParticleSystem::addOwnWorldBounds(const Mat4&, AABB&) const {}

// Reaches each living system, whether or not it hangs in a scene.
void stepParticles(int64_t nowMs) {
    for (ParticleSystem* s = g_liveSystems; s; s = s->nextLive_) s->update(nowMs);
}

}  // namespace engine
