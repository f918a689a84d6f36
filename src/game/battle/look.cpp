// How a fight looks: team rings, name plates that stay readable and apart, fighters that fade
// out of the way of the player's own. Reads the battle state after the rules have run and
// touches only what is drawn, so results are the same with or without it.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/particles.h"
#include "engine/scene.h"
#include "engine/view.h"
#include "game/app/game.h"
#include "runtime/display.h"

namespace game {

namespace {

constexpr int kRingSegments = 40;
constexpr float kLabelRefDepth = 2300;   // plates shrink no further than at this distance
constexpr float kLabelMaxScale = 2.4f;
constexpr float kOccludedAlpha = 0.28f;
constexpr float kBodyRadius = 110;       // world units round a fighter's axis that hide what is behind
constexpr float kBodyTop = 520;
constexpr float kNearCamera = 300;       // closer to the camera than this, a fighter is a ghost
constexpr float kNearAlpha = 0.15f;
constexpr float kPlateTop = 9.5f;        // label units from the plate's origin up to the badge's top
constexpr float kPlateBottom = 6;        // label units from the plate's origin down to the name's foot

// A flat ring in the x-z plane, facing up.
engine::GeometryPtr makeRing(float inner, float outer) {
    auto g = std::make_shared<engine::Geometry>();
    for (int i = 0; i <= kRingSegments; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / kRingSegments;
        const float c = std::cos(a), s = std::sin(a);
        g->positions.push_back({inner * c, 0, inner * s});
        g->positions.push_back({outer * c, 0, outer * s});
        g->normals.push_back({0, 1, 0});
        g->normals.push_back({0, 1, 0});
        g->uvs.push_back({static_cast<float>(i) / kRingSegments, 0});
        g->uvs.push_back({static_cast<float>(i) / kRingSegments, 1});
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(kRingSegments); ++i) {
        const uint32_t b = i * 2;
        g->indices.insert(g->indices.end(), {b, b + 1, b + 3, b, b + 3, b + 2});
    }
    return g;
}

void setAlpha(const MeshPtr& m, float a) {
    if (m && m->material) m->material->alpha = a;
}

// Whether the segment from a to b passes through the box (slab test), away from its ends.
bool segmentHitsBox(const Vec3& a, const Vec3& b, const engine::AABB& box) {
    float t0 = 0.02f, t1 = 0.97f;
    for (int k = 0; k < 3; ++k) {
        const float d = b[k] - a[k];
        if (std::abs(d) < 1e-6f) {
            if (a[k] < box.min[k] || a[k] > box.max[k]) return false;
            continue;
        }
        float u = (box.min[k] - a[k]) / d, v = (box.max[k] - a[k]) / d;
        if (u > v) std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        if (t0 > t1) return false;
    }
    return true;
}

constexpr int kTrailSamples = 12;
constexpr float kTrailLifeMs = 170;
constexpr int kSparkPool = 4;
constexpr float kSlashLifeMs = 170;

// A soft white picture from a function of (u, v) in 0..1: alpha only, premultiplied later.
template <class F>
engine::TexturePtr softTexture(int w, int h, F alphaAt) {
    auto t = std::make_shared<engine::Texture>();
    t->width = w;
    t->height = h;
    t->rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float a = std::clamp(alphaAt((x + 0.5f) / w, (y + 0.5f) / h), 0.f, 1.f);
            t->rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = static_cast<uint8_t>(std::lround(a * 255));
        }
    return t;
}

MaterialPtr glowMaterial(const engine::TexturePtr& tex) {
    auto m = engine::makeTextureMaterial(tex, true, false, false);
    m->lit = false;
    m->blendMode = engine::BlendMode::Add;
    return m;
}

// Blade trail tint by weapon: steel white, the glowing saber cyan, black blade violet, fire orange.
engine::Vec3 trailTint(const std::string& weaponID) {
    if (weaponID == "3") return {0.45f, 0.95f, 1.f};
    if (weaponID == "4") return {0.7f, 0.45f, 1.f};
    if (weaponID == "6") return {1.f, 0.55f, 0.15f};
    if (weaponID == "5") return {0.55f, 0.8f, 1.f};
    return {0.95f, 0.97f, 1.f};
}

}  // namespace

struct Game::BattleLook {
    struct PerFighter {
        std::weak_ptr<engine::Object3D> group;  // the fighter this entry was dressed for
        MeshPtr ring;
        float fade = 1;       // 1 drawn as is, lower while in front of the player's fighter
        float plateWidth = 12;  // label units
        float plateAlpha = 1;
        MeshPtr hpBack;
        // The blade's trail: the latest blade positions, newest first, with their ages.
        MeshPtr trail;
        std::array<Vec3, kTrailSamples> base{}, tip{};
        std::array<float, kTrailSamples> age{};
        int samples = 0;
    };
    std::array<PerFighter, kMaxFighters> f;
    engine::GeometryPtr ring, ownRing;
    // Effects that follow the battle, at the scene's root.
    ObjectPtr root;
    engine::TexturePtr trailTex, slashTex;
    std::array<std::shared_ptr<engine::ParticleSystem>, kSparkPool> sparks{}, flashes{};
    std::array<MeshPtr, kSparkPool> slashes{};
    std::array<MeshPtr, kMaxFighters> trails{};
    std::array<float, kSparkPool> slashAge{};
    std::array<float, kSparkPool> slashTurn{};
    int nextFx = 0;
    unsigned hitCount = 0;
    uint64_t nextEvent = 0;  // the battle's next event to read
    // The camera's shake after a hit.
    float shakeAmp = 0, shakeAgeMs = 1e9f;
    unsigned shakeSeed = 0;
    // The player's hit points, large, between the kill and hit counters.
    std::shared_ptr<runtime::Container> hud;
    std::shared_ptr<runtime::Bitmap> hudFill[3];  // plenty, low, critical
    std::shared_ptr<runtime::TextField> hudValue;
    int hudShown = -1;

    void buildEffects(engine::Object3D& scene);
};

void Game::BattleLook::buildEffects(engine::Object3D& scene) {
    root = std::make_shared<engine::Object3D>("battleFx");
    scene.addChild(root);
    // Along the trail (u: new to old) it fades out; across (v: hilt to tip) it grows stronger.
    trailTex = softTexture(32, 8, [](float u, float v) { return std::pow(1 - u, 1.6f) * (0.25f + 0.75f * v); });
    // A slash: a thin bright streak with tapered ends.
    slashTex = softTexture(128, 32, [](float u, float v) {
        const float across = 1 - std::abs(v * 2 - 1), along = std::sin(u * 3.14159265f);
        return std::pow(across, 3.f) * std::pow(along, 0.7f) * 1.2f;
    });
    engine::ParticleDesc spark;
    spark.maxParticles = 28;
    spark.emitRate = 0;
    spark.lifetimeMinMs = 140;
    spark.lifetimeMaxMs = 320;
    spark.shape = engine::EmitterShape::Sphere;
    spark.emitterSize = Vec3(12, 0, 0);
    spark.velocityMin = Vec3(-1300, -500, -1300);
    spark.velocityMax = Vec3(1300, 1500, 1300);
    spark.acceleration = Vec3(0, -3200, 0);
    spark.sizeStart = 22;
    spark.sizeEnd = 5;
    spark.colorStart = engine::Vec4(1, 0.95f, 0.7f, 1);
    spark.colorEnd = engine::Vec4(1, 0.4f, 0.08f, 0);
    spark.billboard = false;
    spark.stretch = 0.03f;
    spark.additive = true;
    engine::ParticleDesc flash;
    flash.maxParticles = 2;
    flash.emitRate = 0;
    flash.lifetimeMinMs = flash.lifetimeMaxMs = 110;
    flash.sizeStart = 260;
    flash.sizeEnd = 60;
    flash.colorStart = engine::Vec4(1, 1, 0.9f, 0.95f);
    flash.colorEnd = engine::Vec4(1, 0.7f, 0.3f, 0);
    flash.additive = true;
    for (int i = 0; i < kSparkPool; ++i) {
        spark.seed = static_cast<uint32_t>(17 + i * 31);
        sparks[static_cast<size_t>(i)] = std::make_shared<engine::ParticleSystem>(spark, "hitSpark");
        flashes[static_cast<size_t>(i)] = std::make_shared<engine::ParticleSystem>(flash, "hitFlash");
        auto slash = std::make_shared<engine::Mesh>(engine::makePlane(1, 1, true), glowMaterial(slashTex), "hitSlash");
        slash->castsShadows = false;
        slash->visible = false;
        slashes[static_cast<size_t>(i)] = slash;
        slashAge[static_cast<size_t>(i)] = 1e9f;
        root->addChild(sparks[static_cast<size_t>(i)]);
        root->addChild(flashes[static_cast<size_t>(i)]);
        root->addChild(slash);
        sparks[static_cast<size_t>(i)]->start();
        flashes[static_cast<size_t>(i)]->start();
    }
    for (auto& trail : trails) {
        auto g = std::make_shared<engine::Geometry>();
        g->positions.assign(kTrailSamples * 2, Vec3(0));
        g->normals.assign(kTrailSamples * 2, Vec3(0, 1, 0));
        g->uvs.assign(kTrailSamples * 2, engine::Vec2(0));
        for (uint32_t k = 0; k + 1 < static_cast<uint32_t>(kTrailSamples); ++k) {
            const uint32_t b = k * 2;
            g->indices.insert(g->indices.end(), {b, b + 1, b + 3, b, b + 3, b + 2});
        }
        auto m = glowMaterial(trailTex);
        m->colorTransform = std::make_shared<engine::ColorTransform>();
        trail = std::make_shared<engine::Mesh>(g, m, "bladeTrail");
        trail->castsShadows = false;
        trail->visible = false;
        root->addChild(trail);
    }
}

namespace {
uint32_t ringColour(const Game& g, const Fighter& f) {
    constexpr uint32_t kOwn = 0xFFD23A, kFriend = 0x3D8BFF, kFoe = 0xFF3B3B;
    // Two players in the colours of their panels: A red, B blue.
    if (g._isMultiplayMode) return &f == g._charaA.get() ? kFoe : kFriend;
    if (&f == g._chara.get()) return kOwn;
    const int stage = static_cast<int>(g._currentStage);
    if ((stage == 1 || stage == 2) && g._chara && f.team == g._chara->team) return kFriend;
    if (stage == 2) {
        static constexpr uint32_t kTeams[4] = {kFriend, kFoe, 0xFF5CD6, 0xFF9A1F};
        return kTeams[std::clamp(f.team, 0, 3)];
    }
    return kFoe;
}
}  // namespace

void Game::updateBattleLook() {
    if (!_look) {
        _look = std::make_shared<BattleLook>();
        _look->ring = makeRing(5.6f, 8.2f);
        _look->ownRing = makeRing(5.4f, 9.4f);
    }
    BattleLook& L = *_look;
    const bool own2p = _isMultiplayMode;
    if (!L.root || L.root->parent() != battleScene()) {
        if (L.root) L.root->removeFromParent();
        if (auto* scene = battleScene()) L.buildEffects(*scene);
        for (auto& e : L.f) e.group.reset();  // trails belong to the new effects group
    }
    // Effects age in game time, so slow motion slows them too.
    const float dtMs = static_cast<float>(1000.0 / _targetFrameRate * _timeScale);

    // Dress every fighter once: a ring at its feet in its side's colour.
    for (auto& fp : _players) {
        Fighter& f = *fp;
        auto& e = L.f[static_cast<size_t>(f.number)];
        if (e.group.lock() == f.group) continue;
        e = {};
        e.group = f.group;
        const bool own = &f == _chara.get() && !own2p;
        auto mat = engine::makeColorMaterial(ringColour(*this, f), own ? 0.95f : 0.85f);
        mat->lit = false;
        mat->blendMode = engine::BlendMode::Alpha;
        e.ring = std::make_shared<engine::Mesh>(own ? L.ownRing : L.ring, mat, "ring");
        e.ring->castsShadows = false;
        e.ring->y = 0.4f;
        if (f.group) f.group->addChild(e.ring);
        if (f.nameLabel && f.nameLabel->geometry) {
            const Box b = f.nameLabel->geometry->bounds();
            if (!b.empty()) e.plateWidth = std::max(12.f, b.max.x - b.min.x);
        }
        if (f.hpGauge && f.hpGauge->numChildren() >= 3) e.hpBack = std::dynamic_pointer_cast<engine::Mesh>(f.hpGauge->childAt(2));
        // Each slot keeps its trail for the app's life; it takes the new blade's colour.
        e.trail = L.trails[static_cast<size_t>(f.number)];
        if (e.trail) {
            const Vec3 tint = trailTint(f.weaponID);
            auto& ct = *e.trail->material->colorTransform;
            ct.redMultiplier = tint.x;
            ct.greenMultiplier = tint.y;
            ct.blueMultiplier = tint.z;
            e.trail->visible = false;
        }
    }

    auto cam = battleCamera();
    const Vec3 eye = cam ? cam->scenePosition() : Vec3(0);
    const float focal = cam ? cam->focalLength() : 1.7f;
    const float halfH = _view ? _view->height() * 0.5f : 568;

    // Rings: hidden with the fighter, the player's own breathing a little.
    const float pulse = 1 + 0.05f * static_cast<float>(std::sin(static_cast<double>(_currentFrame) / _targetFrameRate * 5.0));
    for (auto& fp : _players) {
        Fighter& f = *fp;
        auto& e = L.f[static_cast<size_t>(f.number)];
        if (!e.ring) continue;
        e.ring->visible = !f.dead;
        if (&f == _chara.get() && !own2p) e.ring->scaleX = e.ring->scaleZ = pulse;
    }

    // Whoever stands between the camera and the player's fighter fades out of the way: a
    // fighter is an upright column, tested against the lines of sight to the player's legs,
    // chest and head.
    Fighter* me = own2p ? nullptr : _chara.get();
    for (auto& fp : _players) {
        Fighter& f = *fp;
        auto& e = L.f[static_cast<size_t>(f.number)];
        float want = 1;
        // A scripted shot swinging round the player may pass through a bystander: the camera
        // then sees it as a ghost instead of a wall.
        if (cam && !f.dead && &f != me) {
            const float dx = eye.x - static_cast<float>(f.x()), dz = eye.z - static_cast<float>(f.z());
            if (dx * dx + dz * dz < kNearCamera * kNearCamera && eye.y < static_cast<float>(f.y()) + kBodyTop + 150)
                want = kNearAlpha;
        }
        if (me && &f != me && cam && !f.dead && want == 1) {
            for (const float h : {120.f, 300.f, 450.f}) {
                const Vec3 target(me->x(), me->y() + h, me->z());
                const float sx = target.x - eye.x, sz = target.z - eye.z;
                const float len2 = sx * sx + sz * sz;
                if (len2 <= 0) continue;
                const float t = ((static_cast<float>(f.x()) - eye.x) * sx + (static_cast<float>(f.z()) - eye.z) * sz) / len2;
                if (t < 0.02f || t > 0.97f) continue;
                const float gx = eye.x + sx * t - static_cast<float>(f.x()), gz = eye.z + sz * t - static_cast<float>(f.z());
                const float sightY = eye.y + (target.y - eye.y) * t - static_cast<float>(f.y());
                if (gx * gx + gz * gz < kBodyRadius * kBodyRadius && sightY > 0 && sightY < kBodyTop) want = kOccludedAlpha;
            }
        }
        e.fade += (want - e.fade) * 0.3f;
        if (std::abs(e.fade - want) < 0.01f) e.fade = want;
        setAlpha(f.mesh, e.fade);
        setAlpha(f.weaponMesh, e.fade);
    }

    // The player's own fighter (both players in a duel) hidden behind an obstacle shows through
    // it in its ring's colour; only while hidden, since it costs two more draws a mesh.
    for (Fighter* f : {own2p ? _charaA.get() : _chara.get(), own2p ? _charaB.get() : nullptr}) {
        if (!f) continue;
        bool hidden = false;
        for (const Obstacle& o : _obstacles) {
            if (!cam || f->dead || hidden || !o.group || !o.group->visible) continue;
            const engine::AABB box = o.group->worldBounds();
            if (box.empty()) continue;
            for (const float h : {60.f, 250.f, 450.f})
                hidden = hidden || segmentHitsBox(eye, Vec3(f->x(), f->y() + h, f->z()), box);
        }
        for (const MeshPtr& m : {f->mesh, f->weaponMesh}) {
            if (!m) continue;
            m->silhouetteAlpha = hidden ? 0.6f : 0.f;
            m->silhouetteColor = ringColour(*this, *f);
        }
    }

    // What the battle did this frame.
    if (L.nextEvent > _battleEvents.next) L.nextEvent = 0;  // a new match numbers from 0 again
    L.nextEvent = _battleEvents.readFrom(L.nextEvent, [this](const BattleEvent& e) {
        if (e.kind != BattleEventKind::BlowLanded) return;
        Fighter *a = nullptr, *v = nullptr;
        for (auto& fp : _players) {
            if (fp->number == e.fighter) a = fp.get();
            if (fp->number == e.other) v = fp.get();
        }
        if (a && v) lookOnHit(*a, *v, Vec3(e.x, e.y, e.z));
    });
    updateBladeTrails(dtMs);
    if (!_aiDrivesPlayer) updateHpHud();  // nobody watches a simulated match

    // Hit flashes and the camera's shake.
    for (int i = 0; i < kSparkPool; ++i) {
        auto& slash = L.slashes[static_cast<size_t>(i)];
        float& age = L.slashAge[static_cast<size_t>(i)];
        L.sparks[static_cast<size_t>(i)]->setSpeed(static_cast<float>(_timeScale));
        L.flashes[static_cast<size_t>(i)]->setSpeed(static_cast<float>(_timeScale));
        if (!slash || age >= kSlashLifeMs) {
            if (slash) slash->visible = false;
            continue;
        }
        age += dtMs;
        const float t = std::min(age / kSlashLifeMs, 1.f);
        slash->visible = t < 1;
        // Faces the camera, drawn along the blow; it opens fast and thins as it fades.
        if (_cameraController) {
            slash->rotationX = _cameraController->tiltAngle();
            slash->rotationY = _cameraController->panAngle() - 180;
        }
        slash->rotationZ = L.slashTurn[static_cast<size_t>(i)];
        const float open = 1 - std::pow(1 - t, 3.f);
        slash->scaleX = 120 + 520 * open;
        slash->scaleY = 70 * (1 - t) + 8;
        slash->scaleZ = 1;
        setAlpha(slash, 1 - t * t);
    }
    if (cam) {
        L.shakeAgeMs += 1000.f / static_cast<float>(_targetFrameRate);
        const float k = L.shakeAmp * std::exp(-L.shakeAgeMs / 70.f);
        if (k > 0.3f) {
            const float a = L.shakeAgeMs * 0.09f + static_cast<float>(L.shakeSeed);
            cam->shake = Vec3(std::sin(a * 1.7f), std::cos(a * 2.3f) * 0.8f, std::sin(a * 1.1f + 1.f) * 0.5f) * k;
        } else {
            cam->shake = Vec3(0);
        }
    }

    // Name plates: never smaller than at a middle distance, the nearest on its fighter, the
    // others lifted clear of it; one that would have to climb too far fades instead.
    struct Plate {
        Fighter* f;
        float x, halfW, top, bottom, depth, lift;
    };
    std::array<Plate, kMaxFighters> plates{};
    int n = 0;
    for (auto& fp : _players) {
        Fighter& f = *fp;
        if (!f.statusLabel || !f.statusLabel->visible || f.dead || !_view || !cam) continue;
        const Vec3 anchor = Vec3(f.group->worldMatrix() * engine::Vec4(f.statusLabel->position(), 1));
        const Vec3 p = _view->project(anchor);
        if (p.z <= 1) continue;
        auto& e = L.f[static_cast<size_t>(f.number)];
        float s = std::clamp(p.z / kLabelRefDepth, 1.f, kLabelMaxScale);
        if (&f == me) s *= 1.15f;
        f.statusLabel->setScale(s);
        const float ppu = focal * halfH / p.z * 10;  // pixels per label unit at scale 1
        // A bigger plate grows round its middle: its foot stays where the small one's was.
        const float foot = p.y + kPlateBottom * ppu;
        plates[static_cast<size_t>(n++)] = {&f, p.x, e.plateWidth * 0.5f * s * ppu,
                                            foot - (kPlateBottom + kPlateTop) * s * ppu, foot, p.z, 0};
    }
    // The player's own plate first, then nearest first.
    auto before = [me](const Plate& a, const Plate& b) {
        if ((a.f == me) != (b.f == me)) return a.f == me;
        return a.depth < b.depth;
    };
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && before(plates[static_cast<size_t>(j)], plates[static_cast<size_t>(j - 1)]); --j)
            std::swap(plates[static_cast<size_t>(j)], plates[static_cast<size_t>(j - 1)]);
    for (int i = 0; i < n; ++i) {
        Plate& a = plates[static_cast<size_t>(i)];
        const float h = a.bottom - a.top;
        for (int pass = 0; pass < kMaxFighters; ++pass) {
            bool moved = false;
            for (int j = 0; j < i; ++j) {
                const Plate& b = plates[static_cast<size_t>(j)];
                if (std::abs(a.x - b.x) >= a.halfW + b.halfW) continue;
                if (a.bottom - a.lift <= b.top - b.lift || a.top - a.lift >= b.bottom - b.lift) continue;
                a.lift = a.bottom - (b.top - b.lift) + 2;  // up past the other plate's top
                moved = true;
            }
            if (!moved) break;
        }
        const bool crowded = a.lift > h * 2.2f;
        auto& e = L.f[static_cast<size_t>(a.f->number)];
        const float wantAlpha = crowded ? 0.3f : 1.f;
        e.plateAlpha += (wantAlpha - e.plateAlpha) * 0.3f;
        if (std::abs(e.plateAlpha - wantAlpha) < 0.01f) e.plateAlpha = wantAlpha;
        if (crowded) a.lift = 0;  // faded where it belongs rather than far from its fighter
        const float ppu = focal * halfH / a.depth * 10;
        a.f->statusLabel->y += a.lift / ppu + kPlateBottom * (a.f->statusLabel->scaleY - 1);
        setAlpha(a.f->nameLabel, e.plateAlpha);
        setAlpha(a.f->hpGreen, e.plateAlpha);
        setAlpha(a.f->hpRed, e.plateAlpha);
        setAlpha(e.hpBack, e.plateAlpha);
        // A bar wholly behind the green one costs a draw for nothing: the red trail once it has
        // caught up, the empty gauge while the fighter is unhurt.
        if (a.f->hpRed && a.f->hpGreen) a.f->hpRed->visible = a.f->hpRed->scaleX > a.f->hpGreen->scaleX + 1e-3f;
        if (e.hpBack && a.f->hpGreen) e.hpBack->visible = a.f->hpGreen->scaleX < 1 - 1e-3f;
    }
}

void Game::updateHpHud() {
    BattleLook& L = *_look;
    constexpr double kX = 192, kY = 14, kW = 256, kBarW = 228;
    if (!L.hud) {
        L.hud = runtime::Container::create("mc_hpFrame");
        L.hud->setPosition(kX, kY);
        L.hud->addChild(runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(256, 92, 0x9922223B)));
        auto track = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(232, 30, 0xFF1B1B2F));
        track->setPosition(12, 52);
        L.hud->addChild(track);
        const uint32_t fills[3] = {0xFF2ECC71, 0xFFF6C744, 0xFFE53935};
        for (int i = 0; i < 3; ++i) {
            auto& f = L.hudFill[i];
            f = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(228, 26, fills[i]));
            f->setPosition(14, 54);
            L.hud->addChild(f);
        }
        runtime::TextOutline outline;
        outline.enabled = true;
        outline.color = 0x1B1B2F;
        outline.thickness = 3;
        auto title = runtime::TextField::create("tf_hpTitle", "HP");
        runtime::TextFormat tf;
        tf.size = 24;
        tf.bold = true;
        tf.color = 0xF6C744;
        title->setFormat(tf);
        title->setOutline(outline);
        title->setBox(80, 34);
        title->setPosition(12, 8);
        L.hud->addChild(title);
        L.hudValue = runtime::TextField::create("tf_hp", "300");
        tf.size = 34;
        tf.color = 0xFFFFFF;
        tf.align = runtime::TextAlign::Right;
        L.hudValue->setFormat(tf);
        L.hudValue->setOutline(outline);
        L.hudValue->setBox(150, 44);
        L.hudValue->setPosition(kW - 12 - 150, 2);
        L.hud->addChild(L.hudValue);
        root().addChild(L.hud);
        // Shown and hidden with the rest of the match's interface.
        _gameUI.push_back(L.hud);
        auto kills = item("mc_killsFrame");
        L.hud->setVisible(kills && kills->visible());
    }
    if (_isMultiplayMode || !_chara) {
        L.hud->setVisible(false);
        return;
    }
    const int hp = static_cast<int>(std::lround(std::max(0.0, _chara->hp)));
    if (hp == L.hudShown) return;
    L.hudShown = hp;
    const double q = std::clamp(hp / INITIAL_HP, 0.0, 1.0);
    const int band = q > 0.5 ? 0 : q > 0.25 ? 1 : 2;
    for (int i = 0; i < 3; ++i) {
        L.hudFill[i]->setVisible(i == band && q > 0);
        L.hudFill[i]->setScaleX(q);
    }
    (void)kBarW;
    L.hudValue->setText(std::to_string(hp));
}

void Game::updateBladeTrails(float dtMs) {
    BattleLook& L = *_look;
    for (auto& fp : _players) {
        Fighter& f = *fp;
        auto& e = L.f[static_cast<size_t>(f.number)];
        if (!e.trail) continue;
        for (int k = 0; k < e.samples; ++k) e.age[static_cast<size_t>(k)] += dtMs;
        while (e.samples > 0 && e.age[static_cast<size_t>(e.samples - 1)] > kTrailLifeMs) --e.samples;
        // The blade leaves a trail from just before its window opens until just after it closes.
        bool cutting = false;
        if (f.state == clip::attack && !f.down && f.weaponCollider) {
            const double c = animClock(f);
            if (!std::isnan(f.attackOnTime)) cutting = c >= f.attackOnTime - 140;
            else cutting = !std::isnan(f.attackOffTime) || f.attacking;
        }
        if (cutting) {
            const engine::Mat4 w = f.weaponCollider->worldMatrix();
            const float y = (f.bladeLocal.min.y + f.bladeLocal.max.y) * 0.5f;
            for (int k = std::min(e.samples, kTrailSamples - 1); k > 0; --k) {
                e.base[static_cast<size_t>(k)] = e.base[static_cast<size_t>(k - 1)];
                e.tip[static_cast<size_t>(k)] = e.tip[static_cast<size_t>(k - 1)];
                e.age[static_cast<size_t>(k)] = e.age[static_cast<size_t>(k - 1)];
            }
            e.base[0] = Vec3(w * engine::Vec4(f.bladeLocal.min.x + 4, y, 0, 1));
            e.tip[0] = Vec3(w * engine::Vec4(f.bladeLocal.max.x + 4, y, 0, 1));
            e.age[0] = 0;
            e.samples = std::min(e.samples + 1, kTrailSamples);
        }
        e.trail->visible = e.samples >= 2 && !f.dead;
        if (!e.trail->visible) continue;
        auto& g = *e.trail->geometry;
        for (int k = 0; k < kTrailSamples; ++k) {
            const int src = std::min(k, e.samples - 1);  // the unused end folds onto the oldest
            const float u = std::min(e.age[static_cast<size_t>(src)] / kTrailLifeMs, 1.f);
            g.positions[static_cast<size_t>(k * 2)] = e.base[static_cast<size_t>(src)];
            g.positions[static_cast<size_t>(k * 2 + 1)] = e.tip[static_cast<size_t>(src)];
            g.uvs[static_cast<size_t>(k * 2)] = engine::Vec2(u, 0.02f);
            g.uvs[static_cast<size_t>(k * 2 + 1)] = engine::Vec2(u, 0.98f);
        }
        ++g.revision;
    }
}

void Game::lookOnHit(Fighter& attacker, Fighter& victim, const Vec3& contact) {
    if (!_look || !_look->root) return;
    BattleLook& L = *_look;
    ++L.hitCount;
    // At the height where blade met body, on the side of the body facing the attacker (the
    // boxes' overlap lies inside it).
    Vec3 at = contact;
    const Vec3 toward = Vec3(attacker.x() - victim.x(), 0, attacker.z() - victim.z());
    const float len = glm::length(toward);
    if (len > 1) at = Vec3(victim.x(), contact.y, victim.z()) + toward / len * 55.f;
    const size_t i = static_cast<size_t>(L.nextFx);
    L.nextFx = (L.nextFx + 1) % kSparkPool;
    const bool own = &attacker == _chara.get() || &victim == _chara.get() || _isMultiplayMode;
    auto& spark = *L.sparks[i];
    spark.reset();
    spark.setPosition(at);
    spark.burst(own ? 26 : 16);
    auto& flash = *L.flashes[i];
    flash.reset();
    flash.setPosition(at);
    flash.burst(1);
    auto& slash = *L.slashes[i];
    slash.setPosition(at);
    L.slashAge[i] = 0;
    // Along the swing: a downward diagonal, mirrored on alternate blows so no two look alike.
    L.slashTurn[i] = (L.hitCount % 2 ? -1.f : 1.f) * (28.f + static_cast<float>(L.hitCount * 37 % 25));
    slash.visible = true;

    // Shake: grows with the attacker's level, weaker for a blow the player is not part of.
    float amp = 5.f + 2.6f * static_cast<float>(attacker.lv);
    if (!own) {
        const double d = _chara ? std::hypot(victim.x() - _chara->x(), victim.z() - _chara->z()) : 1e9;
        amp *= d < 1500 ? 0.35f * static_cast<float>(1 - d / 1500) : 0.f;
    }
    if (amp > L.shakeAmp * std::exp(-L.shakeAgeMs / 70.f)) {
        L.shakeAmp = amp;
        L.shakeAgeMs = 0;
        L.shakeSeed = L.hitCount * 7;
    }
    // The stop: a few drawn frames hold on the moment of contact.
    if (own && _view) _view->holdFrames = std::max(_view->holdFrames, _targetFrameRate >= 60 ? 4 : 2);
}

double Game::hitPitch() {
    // Each blow a little different from the last.
    static constexpr double kSteps[5] = {1.0, 0.93, 1.07, 0.97, 1.04};
    const unsigned n = _look ? _look->hitCount : 0;
    return kSteps[n % 5];
}

}  // namespace game
