// Blows, the pair pass, push-apart, knock-back, falls and the end of a match, per stage.
#include <gtest/gtest.h>

#include "world.h"

namespace {

// Puts fighter i at (x, z) facing heading h and poses its parts there.
void place(bt::World& w, int i, double x, double z, double h) {
    auto& f = w.p(i);
    f.setX(x);
    f.setZ(z);
    f.setRotationY(h);
    f.targetRY = h;
    w.settle();
}

// Swings p0 at p1 standing `gap` in front and plays the whole swing out.
bool swingLands(bt::World& w, int fps, double gap) {
    auto& g = w.match(0, 2, fps);
    place(w, 0, 0, 0, 0);       // faces -z
    place(w, 1, 0, -gap, 180);  // faces p0
    g.playAttack(w.p(0));
    for (int n = 0; n < 2 * fps && !w.p(1).down; ++n) w.frame();
    return w.p(1).down;
}

TEST(BattleCombat, LevelOneReachAtBothFrameRates) {
    auto& w = bt::World::get();
    for (int fps : {60, 30}) {
        EXPECT_TRUE(swingLands(w, fps, 300)) << fps << " fps";
        EXPECT_FALSE(swingLands(w, fps, 600)) << fps << " fps";
    }
}

TEST(BattleCombat, LandedBlowScoresAndKnocksBack) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3);
    // A computer attacker: the player's own blows would start the slow-motion shot.
    place(w, 2, 0, 0, 0);
    place(w, 1, 0, -300, 180);
    auto& a = w.p(2);
    auto& v = w.p(1);
    v.hp = 30;
    g.letAttackHit(a, v);
    EXPECT_EQ(v.hp, 0);
    EXPECT_EQ(a.kills, 1);  // credited at the blow, out only when the down time ends
    EXPECT_EQ(a.hits, 1);
    EXPECT_EQ(a.lv, 2);
    EXPECT_TRUE(v.down);
    EXPECT_FALSE(v.dead);
    EXPECT_EQ(v.lastAttacker, &a);
    w.waitMs(1100);
    EXPECT_NEAR(v.z(), -600, 1);  // 300 straight away from the attacker
    EXPECT_NEAR(v.rotationY(), 180, 1e-3);
    w.waitMs(4000);
    EXPECT_TRUE(v.dead);
    ASSERT_EQ(g._deadPlayers.size(), 1u);
    EXPECT_EQ(a.kills, 1);

    // Level 9 stays 9.
    a.lv = 9;
    auto& v2 = w.p(0);
    v2.down = false;
    g.letAttackHit(a, v2);
    EXPECT_EQ(a.lv, 9);
}

TEST(BattleCombat, KnockBackNearTheRimTurnsTheVictim) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3);
    place(w, 2, 1000, 0, 90);
    place(w, 1, 1300, 0, 0);
    g.letAttackHit(w.p(2), w.p(1));
    w.waitMs(1100);
    EXPECT_NEAR(w.p(1).x(), 1600, 1);
    // Landing 1600 out: turned to 180 - 180 = 0 (side-on to the centre).
    EXPECT_NEAR(w.p(1).rotationY(), 180 - 180, 1e-3);
}

TEST(BattleCombat, OneSwingHitsTheLowestIndexOnly) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3);
    place(w, 2, 0, 0, 0);
    place(w, 0, -10, -300, 180);
    place(w, 1, 10, -300, 180);
    auto& a = w.p(2);
    g.playAttack(a);
    for (int n = 0; n < 120 && !(w.p(0).down || w.p(1).down); ++n) w.frame();
    EXPECT_TRUE(w.p(0).down);
    EXPECT_FALSE(w.p(1).down);
    EXPECT_EQ(a.hits, 1);
}

TEST(BattleCombat, TeamMatesNeverHitButStillPush) {
    auto& w = bt::World::get();
    auto& g = w.match(1, 8);
    place(w, 0, 0, 0, 0);
    place(w, 1, 0, -300, 180);
    g.playAttack(w.p(0));
    for (int n = 0; n < 90; ++n) w.frame();
    EXPECT_FALSE(w.p(1).down);
    place(w, 0, 0, 0, 0);
    place(w, 1, 5, 0, 0);
    const double gap0 = std::abs(w.p(1).x() - w.p(0).x());
    w.frame();
    EXPECT_GT(std::abs(w.p(1).x() - w.p(0).x()), gap0 + 20);
}

TEST(BattleCombat, PushApartAndDistanceRecords) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 2);
    place(w, 0, 0, 0, 0);
    place(w, 1, 600, 0, 0);
    w.frame();
    EXPECT_NEAR(w.p(0).distanceTo[1], 600, 1e-3);
    EXPECT_NEAR(w.p(1).distanceTo[0], 600, 1e-3);
    EXPECT_NEAR(w.p(0).x(), 0, 1e-3);
    // Overlapping bodies: each moves 13 apart along the line between them.
    place(w, 0, 0, 0, 0);
    place(w, 1, 20, 0, 0);
    g.manageCollision();
    EXPECT_NEAR(w.p(0).x(), -13, 0.5);
    EXPECT_NEAR(w.p(1).x(), 33, 0.5);
}

TEST(BattleCombat, BoundaryRulePerStage) {
    struct Case {
        int stage;
        double x, z;
        bool falls;
        double heldX;
    } cases[] = {
        {0, 1700, 1700, true, 0}, {1, 1700, 1700, false, 0}, {1, 1850, 0, true, 0},
        {3, 1790, 0, false, 0},   {2, 1700, 100, false, 1650},
    };
    auto& w = bt::World::get();
    for (const auto& c : cases) {
        auto& g = w.match(c.stage, 8);
        auto& f = w.p(5);
        place(w, 5, c.x, c.z, 0);
        f.accelX = 60;
        f.accelZ = 30;
        g.updateDistanceFromCenter(f);
        g.testFallOutside(f);
        EXPECT_EQ(f.dead, c.falls) << "stage " << c.stage << " at " << c.x << "," << c.z;
        if (c.stage == 2) {
            EXPECT_EQ(f.x(), c.heldX);
            EXPECT_EQ(f.accelX, 0);
            EXPECT_EQ(f.accelZ, 30);
        }
    }
    // Outside a running match nobody falls.
    auto& g = w.match(0, 2);
    g._duringGame = false;
    place(w, 1, 2500, 0, 0);
    g.updateDistanceFromCenter(w.p(1));
    g.testFallOutside(w.p(1));
    EXPECT_FALSE(w.p(1).dead);
}

TEST(BattleCombat, FallCreditsTheLastAttackerOnce) {
    auto& w = bt::World::get();
    for (double hp : {200.0, 0.0}) {
        auto& g = w.match(0, 8);
        auto& a = w.p(2);
        auto& v = w.p(3);
        v.lastAttacker = &a;
        v.hp = hp;
        place(w, 3, 1900, 0, 0);
        g.updateDistanceFromCenter(v);
        g.testFallOutside(v);
        EXPECT_TRUE(v.dead && v.down && v.fell);
        EXPECT_EQ(a.kills, hp > 0 ? 1 : 0) << hp;
        w.waitMs(2300);
        EXPECT_LT(v.y(), -8000);
        EXPECT_FALSE(v.group->visible);
    }
}

TEST(BattleCombat, EndConditionsPerStage) {
    struct Case {
        int stage;
        std::vector<int> out;
        const char* result;  // "" = still running
    } cases[] = {
        {0, {1, 2, 3, 4, 5, 6}, ""},
        {0, {1, 2, 3, 4, 5, 6, 7}, "win"},
        {1, {4, 5, 6}, ""},
        {1, {1, 2, 3, 4, 5, 6, 7}, "win"},
        {2, {2, 3, 4, 5, 6}, ""},
        {2, {1, 2, 3, 4, 5, 6, 7}, "win"},  // the partner's fall does not matter
        {3, {1, 2, 3, 4, 5, 6}, ""},
        {3, {1, 2, 3, 4, 5, 6, 7}, "win"},
    };
    auto& w = bt::World::get();
    for (const auto& c : cases) {
        auto& g = w.match(c.stage, 8);
        for (int i : c.out) {
            w.p(i).dead = w.p(i).down = true;
            g._deadPlayers.push_back(&w.p(i));
        }
        g.testEndGame();
        g.settleBattleStep();  // the step's end hands a decided match to the results
        EXPECT_EQ(g._lastEndResult, c.result) << "stage " << c.stage << " with " << c.out.size() << " out";
    }
    // The tutorial's free-for-all never ends by knock-outs.
    auto& g = w.match(0, 4);
    g._tutorialDone = false;
    for (int i = 1; i < 4; ++i) {
        w.p(i).dead = true;
        g._deadPlayers.push_back(&w.p(i));
    }
    g.testEndGame();
    EXPECT_EQ(g._lastEndResult, "");
}

TEST(BattleCombat, StaticObstacleStopsAKnockBack) {
    auto& w = bt::World::get();
    for (int stage = 0; stage < 4; ++stage) {
        auto& g = w.match(stage, 2);
        game::Obstacle* o = nullptr;
        for (auto& ob : g._obstacles)
            if (ob.isStatic) o = &ob;
        if (!o) continue;
        const double ox = o->group->scenePosition().x, oz = o->group->scenePosition().z;
        // The knock-back would end 50 past the obstacle's centre.
        place(w, 0, ox - 550, oz, -90);
        place(w, 1, ox - 250, oz, 90);
        g.letAttackHit(w.p(0), w.p(1));
        w.waitMs(1200);
        EXPECT_LT(w.p(1).x(), ox - 20) << "stage " << stage;
        EXPECT_FALSE(w.p(1).job.active()) << "the slide was cut";
        return;
    }
    GTEST_SKIP() << "no stage has a static obstacle";
}

}  // namespace

namespace {

using K = game::BattleEventKind;

std::vector<game::BattleEvent> eventsSince(const game::Game& g, uint64_t& from) {
    std::vector<game::BattleEvent> out;
    from = g._battleEvents.readFrom(from, [&](const game::BattleEvent& e) { out.push_back(e); });
    return out;
}

// The presentation reads what happened from the event ring: a swing, the blow with the point
// where blade met body, the knock-down, getting up, and a fall that puts a fighter out.
TEST(BattleEvents, SwingBlowDownGetUpAndFall) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3);
    place(w, 0, 0, 0, 0);
    place(w, 1, 0, -300, 180);
    uint64_t from = 0;
    g.playAttack(w.p(0));
    auto ev = eventsSince(g, from);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, K::SwingStarted);
    EXPECT_EQ(ev[0].fighter, 0);
    for (int n = 0; n < 120 && !w.p(1).down; ++n) w.frame();
    ev = eventsSince(g, from);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, K::BlowLanded);
    EXPECT_EQ(ev[0].fighter, 0);
    EXPECT_EQ(ev[0].other, 1);
    EXPECT_NEAR(ev[0].z, -300, 120);  // on the victim's body
    EXPECT_GT(ev[0].y, 100);
    EXPECT_EQ(ev[0].frame, g._currentFrame - 1);
    EXPECT_EQ(ev[1].kind, K::KnockedDown);
    EXPECT_EQ(ev[1].fighter, 1);
    EXPECT_EQ(ev[1].other, 0);
    for (int n = 0; n < 600 && w.p(1).down; ++n) w.frame();
    ev = eventsSince(g, from);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().kind, K::GotUp);
    EXPECT_EQ(ev.back().fighter, 1);

    w.p(2).lastAttacker = &w.p(0);
    place(w, 2, 1900, 0, 0);
    w.frame();
    ev = eventsSince(g, from);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, K::FellOff);
    EXPECT_EQ(ev[1].kind, K::KnockedOut);
    EXPECT_EQ(ev[1].fighter, 2);
    EXPECT_EQ(ev[1].other, 0);

    // A reader that fell behind the ring resumes at the oldest event still held.
    game::BattleEvents ring;
    for (int i = 0; i < game::BattleEvents::kCapacity + 5; ++i) ring.push({K::GotUp, 1, -1, i, 0, 0, 0});
    int seen = 0;
    int64_t first = -1;
    EXPECT_EQ(ring.readFrom(0, [&](const game::BattleEvent& e) {
        if (first < 0) first = e.frame;
        ++seen;
    }), ring.next);
    EXPECT_EQ(seen, game::BattleEvents::kCapacity);
    EXPECT_EQ(first, 5);
}

}  // namespace
