// How a fight looks: team rings, name plates that stay readable and apart, fighters that fade
// out of the way of the player's own. Reads the battle state after the rules have run and
// touches only what is drawn, so results are the same with or without it.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/scene.h"
#include "game/app/game.h"

namespace game {

namespace {

constexpr int kRingSegments = 40;
constexpr float kLabelRefDepth = 2300;   // plates shrink no further than at this distance
constexpr float kLabelMaxScale = 2.4f;
constexpr float kOccludedAlpha = 0.28f;
constexpr float kBodyRadius = 110;       // world units round a fighter's axis that hide what is behind
constexpr float kBodyTop = 520;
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

}  // namespace

struct Game::BattleLook {
    struct PerFighter {
        std::weak_ptr<engine::Object3D> group;  // the fighter this entry was dressed for
        MeshPtr ring;
        float fade = 1;       // 1 drawn as is, lower while in front of the player's fighter
        float plateWidth = 12;  // label units
        float plateAlpha = 1;
        MeshPtr hpBack;
    };
    std::array<PerFighter, kMaxFighters> f;
    engine::GeometryPtr ring, ownRing;
};

namespace {
uint32_t ringColour(const Game& g, const Fighter& f) {
    constexpr uint32_t kOwn = 0xFFD23A, kFriend = 0x3D8BFF, kFoe = 0xFF3B3B;
    if (g._isMultiplayMode) return &f == g._charaA.get() ? kFriend : kFoe;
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
        if (me && &f != me && cam && !f.dead) {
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
    }
}

void Game::lookOnHit(Fighter&, Fighter&) {}

}  // namespace game
