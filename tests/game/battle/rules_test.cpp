// Catalogue lookups, heading arithmetic and the per-frame movement rule on real fighters.
#include <gtest/gtest.h>

#include "world.h"

namespace {

using game::normalizeRotation;

TEST(BattleCatalogue, PageLookupsAndFighterSums) {
    struct Case {
        int page;
        const char* chara;
        const char* weapon;
    } cases[] = {{4, "11", "4"}, {5, "4", "7"}, {12, "12", ""}, {13, "", ""}, {-1, "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(game::getCharaIDFromPageNum(c.page), c.chara) << c.page;
        EXPECT_EQ(game::getWeaponIDFromPageNum(c.page), c.weapon) << c.page;
    }
    // Ids from other players beyond our tables stand in as "7" and "4".
    EXPECT_EQ(game::sanitizeCharaID("13"), "7");
    EXPECT_EQ(game::sanitizeWeaponID("99"), "4");
    EXPECT_EQ(game::sanitizeWeaponID("8"), "8");

    struct Sum {
        const char *c, *w;
        double strength, speed;
    } sums[] = {{"0", "0", 85, 80}, {"12", "6", 170, 100}, {"0", "6", 130, 70}};
    auto& world = bt::World::get();
    for (const auto& s : sums) {
        auto& g = world.match(0, 2, 60, false, s.c, s.w);
        EXPECT_EQ(g._players[0]->strength, s.strength) << s.c << "/" << s.w;
        EXPECT_EQ(g._players[0]->speed, s.speed) << s.c << "/" << s.w;
    }
}

TEST(BattleRules, NormalizeAndHeading) {
    EXPECT_EQ(normalizeRotation(-90), 270);
    EXPECT_EQ(normalizeRotation(720), 0);
    EXPECT_EQ(normalizeRotation(-360), 0);
    EXPECT_FALSE(std::signbit(normalizeRotation(-360)));
    EXPECT_DOUBLE_EQ(normalizeRotation(359.5), 359.5);
    // Facing +x gives -90; heading 0 faces -z.
    EXPECT_DOUBLE_EQ(bt::heading(1, 0), -90);
    EXPECT_DOUBLE_EQ(normalizeRotation(bt::heading(0, -1)), 0);
}

TEST(BattleRules, FreshFighterHasNoPendingEvents) {
    auto& world = bt::World::get();
    auto& g = world.match(0, 2);
    auto& f = world.p(0);
    EXPECT_FALSE(f.down || f.dead || f.safeTime || f.attacking);
    EXPECT_TRUE(std::isnan(f.attackOnTime) && std::isnan(f.downEndTime) && std::isnan(f.getUpEndTime));
    EXPECT_TRUE(std::isnan(f.distanceTo[1]));
    world.frame();
    EXPECT_FALSE(std::isnan(f.distanceTo[1]));  // measured by the first pair pass
    EXPECT_EQ(std::string(f.state), "clip_idle");
    EXPECT_EQ(g._currentFrame, 1);
}

// Running at speed 100 covers 12 per frame at 60 fps and 24 at 30; time magic slows others to 0.2.
TEST(BattleMovement, DisplacementPerFrame) {
    struct Case {
        int fps;
        bool magic;
        int who;
        double step;
    } cases[] = {{60, false, 1, 12}, {30, false, 1, 24}, {60, true, 1, 2.4}, {60, true, 0, 12}};
    auto& world = bt::World::get();
    for (const auto& c : cases) {
        auto& g = world.match(0, 2, c.fps);
        auto& f = world.p(c.who);
        f.speed = 100;
        g._timeMagicOn = c.magic;
        f.accelX = 120;
        f.accelZ = 0;
        const double x0 = f.x();
        g.moveChara(f);
        EXPECT_NEAR(f.x() - x0, c.step, 1e-3) << c.fps << " magic " << c.magic << " p" << c.who;
        EXPECT_NEAR(f.lastMoveX, c.step, 1e-3);
    }
}

TEST(BattleMovement, TurningSeamsAndStandingStill) {
    auto& world = bt::World::get();
    auto& g = world.match(0, 2);
    auto& f = world.p(1);
    f.speed = 100;  // turning rate 0.2 per frame at 60 fps
    struct Case {
        double from, target, after;
    } cases[] = {
        {350, 20, -10 + (20 - -10) * 0.2},   // wraps through 0
        {200, 10, 200 + (10 - 200) * 0.2},   // long way, through 180
        {10, 300, 370 + (300 - 370) * 0.2},  // wraps the other way
    };
    for (const auto& c : cases) {
        f.setRotationY(c.from);
        f.targetRY = c.target;
        f.accelX = 60;
        f.accelZ = 0;
        g.moveChara(f);
        EXPECT_NEAR(f.rotationY(), c.after, 1e-3) << c.from << " -> " << c.target;
    }
    // Standing: no turn, and the last move is cleared.
    f.setRotationY(100);
    f.targetRY = 10;
    f.accelX = f.accelZ = 0;
    g.moveChara(f);
    EXPECT_NEAR(f.rotationY(), 100, 1e-4);
    EXPECT_EQ(f.lastMoveX, 0);
    // Swinging or down: nothing changes, not even the last move.
    f.accelX = 120;
    g.moveChara(f);
    const double lm = f.lastMoveX, x = f.x();
    f.down = true;
    g.moveChara(f);
    EXPECT_EQ(f.lastMoveX, lm);
    EXPECT_EQ(f.x(), x);
}

}  // namespace
