// Swing timing on the fighter's own clock: hit windows by level and frame rate, one event a frame.
#include <gtest/gtest.h>

#include "world.h"

namespace {

// Frames after playAttack until the window opens and until it closes again.
std::pair<int, int> windowFrames(bt::World& world, game::Fighter& f) {
    auto& g = world.g();
    g.playAttack(f);
    int open = -1, close = -1;
    for (int n = 1; n <= 200 && close < 0; ++n) {
        g.updateCharaState(f);
        if (open < 0 && f.attacking) open = n;
        if (open > 0 && !f.attacking && close < 0 && n > open) close = n;
    }
    return {open, close};
}

TEST(BattleTiming, HitWindowByLevelAndFrameRate) {
    struct Case {
        int fps, lv, open, close;
    } cases[] = {{60, 1, 33, 38}, {30, 1, 16, 19}, {60, 9, 19, 24}};
    auto& world = bt::World::get();
    for (const auto& c : cases) {
        world.match(0, 2, c.fps);
        auto& f = world.p(1);
        f.lv = c.lv;
        auto [open, close] = windowFrames(world, f);
        EXPECT_EQ(open, c.open) << c.fps << " fps, level " << c.lv;
        EXPECT_EQ(close, c.close) << c.fps << " fps, level " << c.lv;
    }
}

TEST(BattleTiming, TimeMagicSlowsOthersSwingOnly) {
    auto& world = bt::World::get();
    auto& g = world.match(0, 2);
    g._timeMagicOn = true;
    EXPECT_EQ(windowFrames(world, world.p(1)).first, 165);
    EXPECT_EQ(windowFrames(world, world.p(0)).first, 33);
}

TEST(BattleTiming, OneEventPerFrameAndKnockDownCancelsTheSwing) {
    auto& world = bt::World::get();
    auto& g = world.match(0, 2);
    auto& f = world.p(1);
    g.playAttack(f);
    // Every attack time is already due: still only the first fires this frame.
    const double c = f.animator->time();
    f.attackOnTime = f.attackOffTime = f.attackEndTime = c;
    g.updateCharaState(f);
    EXPECT_TRUE(f.attacking);
    EXPECT_FALSE(std::isnan(f.attackOffTime));
    g.updateCharaState(f);
    EXPECT_FALSE(f.attacking);
    EXPECT_TRUE(std::isnan(f.attackOffTime));
    EXPECT_EQ(std::string(f.state), "clip_attack");
    g.updateCharaState(f);
    EXPECT_EQ(std::string(f.state), "clip_idle");

    // Knocked down in the wind-up: the window never opens.
    g.playAttack(f);
    f.down = true;
    g.playDown(f);
    EXPECT_TRUE(std::isnan(f.attackOnTime) && std::isnan(f.attackOffTime) && std::isnan(f.attackEndTime));
    EXPECT_FALSE(std::isnan(f.downEndTime));
    // A pad release while down does not swing.
    g.playAttack(f);
    EXPECT_NE(std::string(f.state), "clip_attack");
}

TEST(BattleTiming, DownGetUpAndSafeTime) {
    auto& world = bt::World::get();
    auto& g = world.match(0, 2);
    auto& f = world.p(1);
    f.down = true;
    g.playDown(f);
    int frames = 0;
    while (f.down && frames < 2000) {
        world.frame();
        ++frames;
    }
    ASSERT_FALSE(f.down);
    EXPECT_TRUE(f.safeTime);
    EXPECT_EQ(std::string(f.state), "clip_idle");
    // Knock-down 2.4 x its clip plus get-up 1.2 x its clip of wall time: about 3.6-3.8 s.
    EXPECT_GT(frames, 60 * 3.4);
    EXPECT_LT(frames, 60 * 4.2);
    world.waitMs(600);
    EXPECT_FALSE(f.safeTime);
}

TEST(BattleTiming, LungeFromLevelFive) {
    struct Case {
        int lv;
        double reach;
    } cases[] = {{4, 0}, {5, 100}, {9, 140}};
    auto& world = bt::World::get();
    for (const auto& c : cases) {
        auto& g = world.match(0, 2);
        auto& f = world.p(1);
        f.lv = c.lv;
        f.setRotationY(-90);  // faces +x
        const double x0 = f.x(), z0 = f.z();
        g.playAttack(f);
        world.waitMs(400);
        EXPECT_NEAR(f.x() - x0, c.reach, 1.0) << "level " << c.lv;
        EXPECT_NEAR(f.z(), z0, 1.0);
    }
}

}  // namespace
