// How a fight looks: plates on the fighters they name on every screen shape, apart from each
// other in a crowd, rings in the sides' colours, and fighters fading out of the player's way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "world.h"

namespace {

struct Rect {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    bool overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The plate as drawn: every corner of its planes on the screen.
Rect plateRect(game::Game& g, game::Fighter& f) {
    Rect r;
    std::function<void(const engine::Object3D&)> walk = [&](const engine::Object3D& o) {
        if (auto* m = dynamic_cast<const engine::Mesh*>(&o); m && m->geometry) {
            const engine::Mat4 w = m->worldMatrix();
            for (const auto& p : m->geometry->positions) {
                const engine::Vec3 s = g._view->project(engine::Vec3(w * engine::Vec4(p, 1)));
                r.x0 = std::min(r.x0, s.x), r.x1 = std::max(r.x1, s.x);
                r.y0 = std::min(r.y0, s.y), r.y1 = std::max(r.y1, s.y);
            }
        }
        for (const auto& c : o.children()) walk(*c);
    };
    walk(*f.statusLabel);
    return r;
}

engine::Vec3 headOnScreen(game::Game& g, game::Fighter& f) {
    engine::Mat4 m;
    EXPECT_TRUE(f.animator->jointPose(f.headIndex, m));
    return g._view->project(engine::Vec3(f.group->worldMatrix() * m[3]));
}

// The frame as the window would draw it: camera placed, then the plates laid out for it.
void settleView(bt::World& w) {
    auto& g = w.g();
    g._cameraController->update(false);
    w.settle();
    g.updateBattleLook();
}

engine::Mesh* ringOf(game::Fighter& f) {
    for (const auto& c : f.group->children())
        if (c->name == "ring") return dynamic_cast<engine::Mesh*>(c.get());
    return nullptr;
}

struct Device {
    const char* name;
    int w, h;
};

TEST(BattleLook, OwnPlateStaysOnItsFighterOnEveryScreen) {
    auto& w = bt::World::get();
    auto& g = w.g();
    const double keepW = g._w, keepH = g._h;
    const std::string keepMode = g._stageMode;
    for (const Device d : {Device{"phone", 1080, 1920}, Device{"phone-x", 1125, 2436}, Device{"phone-tall", 1080, 2340},
                           Device{"tablet", 1536, 2048}, Device{"tablet-11", 1668, 2388}}) {
        g._w = d.w;
        g._h = d.h;
        g._stageMode = g.getStageMode();
        g.initScreen();
        w.match(0, 8, 60);
        w.frames(20);
        settleView(w);
        for (auto& fp : g._players) {
            auto& f = *fp;
            const Rect plate = plateRect(g, f);
            const engine::Vec3 head = headOnScreen(g, f), feet = g._view->project(f.group->scenePosition());
            const float body = feet.y - head.y;
            ASSERT_GT(body, 10) << d.name << " " << f.name;
            if (&f != g._chara.get()) continue;
            // Centred over the head, its foot just above it: not the plate of someone behind.
            EXPECT_LT(std::abs((plate.x0 + plate.x1) / 2 - head.x), body * 0.2f) << d.name;
            EXPECT_LT(plate.y1, head.y) << d.name;
            EXPECT_LT(head.y - plate.y1, body * 0.35f) << d.name << ": the plate floats " << head.y - plate.y1
                                                       << " px over a body of " << body;
        }
    }
    g._w = keepW;
    g._h = keepH;
    g._stageMode = keepMode;
    g.initScreen();
}

TEST(BattleLook, PlatesInACrowdNeverCoverEachOther) {
    auto& w = bt::World::get();
    auto& g = w.g();
    w.match(0, 8, 60);
    // Everybody in one file behind the player, straight away from the camera.
    for (int i = 0; i < 8; ++i) {
        w.p(i).setX(40.0 * (i % 2));
        w.p(i).setZ(160.0 * i);
    }
    g._focus->x = 0;
    g._focus->z = 0;
    g._cameraController->setPanAngle(180);
    g._cameraController->setTiltAngle(30);
    for (int k = 0; k < 20; ++k) settleView(w);  // fades settle over a few frames
    std::vector<std::pair<std::string, Rect>> shown;
    for (auto& fp : g._players)
        if (fp->nameLabel->material->alpha > 0.5f) shown.push_back({fp->name, plateRect(g, *fp)});
    EXPECT_GE(shown.size(), 3u) << "the nearest plates stay readable";
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i].second.overlaps(shown[j].second)) << shown[i].first << " and " << shown[j].first;
    EXPECT_GT(g._chara->nameLabel->material->alpha, 0.9f) << "the player's own plate is never the one that fades";
    // Readable at a distance: the farthest plate is no smaller on screen than the nearest one's half.
    const Rect near = plateRect(g, w.p(0)), far = plateRect(g, w.p(7));
    EXPECT_GT(far.y1 - far.y0, (near.y1 - near.y0) * 0.5f);
}

TEST(BattleLook, RingsInTheSidesColours) {
    auto& w = bt::World::get();
    struct Case {
        int stage;
        std::array<uint32_t, 8> colours;
    };
    const uint32_t own = 0xFFD23A, ally = 0x3D8BFF, foe = 0xFF3B3B;
    for (const Case& c : {Case{0, {own, foe, foe, foe, foe, foe, foe, foe}},
                          Case{1, {own, ally, ally, ally, foe, foe, foe, foe}},
                          Case{2, {own, ally, foe, foe, 0xFF5CD6, 0xFF5CD6, 0xFF9A1F, 0xFF9A1F}}}) {
        auto& g = w.match(c.stage, 8, 60);
        w.frame();
        for (int i = 0; i < 8; ++i) {
            auto* ring = ringOf(w.p(i));
            ASSERT_NE(ring, nullptr) << c.stage << " p" << i;
            EXPECT_EQ(ring->material->color, c.colours[static_cast<size_t>(i)]) << "stage " << c.stage << " p" << i;
            EXPECT_TRUE(ring->visible);
        }
        // Out of the match, out of sight.
        w.p(3).dead = true;
        w.frame();
        EXPECT_FALSE(ringOf(w.p(3))->visible);
        (void)g;
    }
}

TEST(BattleLook, WhoeverStandsBeforeThePlayerFades) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3, 60);
    w.p(0).setX(0), w.p(0).setZ(0);
    w.p(1).setX(0), w.p(1).setZ(-500);   // between the camera and the player
    w.p(2).setX(900), w.p(2).setZ(-500); // off to the side
    g._focus->x = 0;
    g._focus->z = 0;
    g._cameraController->setPanAngle(180);
    for (int k = 0; k < 20; ++k) settleView(w);
    EXPECT_LT(w.p(1).mesh->material->alpha, 0.5f);
    EXPECT_LT(w.p(1).weaponMesh->material->alpha, 0.5f);
    EXPECT_FLOAT_EQ(w.p(2).mesh->material->alpha, 1.f);
    EXPECT_FLOAT_EQ(w.p(0).mesh->material->alpha, 1.f);
    // Stepping aside brings it back.
    w.p(1).setX(900), w.p(1).setZ(600);
    for (int k = 0; k < 20; ++k) settleView(w);
    EXPECT_FLOAT_EQ(w.p(1).mesh->material->alpha, 1.f);
}

TEST(BattleLook, APlayerBehindAnObstacleShowsThroughItInItsOwnColour) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3, 60);
    // The meadow's boulder stands at (-1050, 250); the camera looks along +z from behind.
    w.p(0).setX(-1050), w.p(0).setZ(520);
    w.p(1).setX(600), w.p(1).setZ(-600);
    w.p(2).setX(900), w.p(2).setZ(600);
    g._focus->x = -1050;
    g._focus->z = 520;
    g._cameraController->setPanAngle(180);
    for (int k = 0; k < 3; ++k) settleView(w);
    EXPECT_GT(w.p(0).mesh->silhouetteAlpha, 0.3f);
    EXPECT_GT(w.p(0).weaponMesh->silhouetteAlpha, 0.3f);
    EXPECT_EQ(w.p(0).mesh->silhouetteColor, ringOf(w.p(0))->material->color) << "in the colour of its ring";
    EXPECT_EQ(w.p(1).mesh->silhouetteAlpha, 0.f) << "only the player's own fighter";
    // In the open, nothing extra is drawn.
    w.p(0).setX(-400), w.p(0).setZ(0);
    g._focus->x = -400;
    g._focus->z = 0;
    for (int k = 0; k < 3; ++k) settleView(w);
    EXPECT_EQ(w.p(0).mesh->silhouetteAlpha, 0.f);
}

}  // namespace

namespace {

engine::Object3D* fxNamed(game::Game& g, const std::string& name, int which = 0) {
    auto fx = g.battleScene()->getChildByName("battleFx");
    if (!fx) return nullptr;
    for (const auto& c : fx->children())
        if (c->name == name && which-- == 0) return c.get();
    return nullptr;
}

TEST(BattleLook, SwingLeavesATrailAndABlowFlashesWhereItLands) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 2, 60);
    w.p(0).setX(0), w.p(0).setZ(0), w.p(0).setRotationY(game::headingFacing(0, 1));
    w.p(1).setX(0), w.p(1).setZ(300), w.p(1).setRotationY(game::headingFacing(0, -1));
    w.frame();
    auto* trail = dynamic_cast<engine::Mesh*>(fxNamed(g, "bladeTrail"));
    ASSERT_NE(trail, nullptr);
    EXPECT_FALSE(trail->visible) << "no trail while standing";
    g.playAttack(w.p(0));
    float longest = 0;
    bool landed = false;
    for (int k = 0; k < 60 && !landed; ++k) {
        w.frame();
        landed = w.p(1).down;
        if (trail->visible) {
            engine::AABB b;
            for (const auto& p : trail->geometry->positions) b.expand(p);
            longest = std::max(longest, glm::length(b.size()));
        }
    }
    ASSERT_TRUE(landed) << w.p(0).state << " " << w.p(1).state << " " << w.p(1).safeTime << " " << w.p(1).down << " lv " << w.p(0).lv
                        << " at " << w.p(0).x() << "," << w.p(0).z() << " / " << w.p(1).x() << "," << w.p(1).z();
    EXPECT_GT(longest, 200) << "the trail spans the blade's sweep";
    // The contact: a burst of sparks and a slash at the victim's side facing the attacker.
    // The effects come from small pools: take the burst that is alive and the slash on show.
    engine::ParticleSystem* spark = nullptr;
    engine::Mesh* slash = nullptr;
    for (int i = 0; auto* o = fxNamed(g, "hitSpark", i); ++i)
        if (auto* ps = dynamic_cast<engine::ParticleSystem*>(o); ps && (!spark || ps->liveCount() > spark->liveCount())) spark = ps;
    for (int i = 0; auto* o = fxNamed(g, "hitSlash", i); ++i)
        if (o->visible) slash = dynamic_cast<engine::Mesh*>(o);
    ASSERT_TRUE(spark && slash);
    EXPECT_GT(spark->liveCount(), 10u);
    EXPECT_TRUE(slash->visible);
    const engine::Vec3 at = spark->position();
    EXPECT_GT(at.z, 150) << "in front of the victim, not inside it or in the air by the attacker";
    EXPECT_LT(at.z, 300);
    EXPECT_GT(at.y, 100);
    EXPECT_LT(at.y, 500);
    // The player's own blow holds the picture a moment and shakes the camera.
    EXPECT_GT(g._view->holdFrames, 0);
    w.frame();
    EXPECT_GT(glm::length(g.battleCamera()->shake), 1.f);
    w.frames(200);  // past the slow motion of the player's hit shot
    EXPECT_FLOAT_EQ(glm::length(g.battleCamera()->shake), 0.f) << "the shake dies away";
    EXPECT_FALSE(slash->visible);
}

}  // namespace
