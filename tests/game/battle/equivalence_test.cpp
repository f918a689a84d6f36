// A scripted match plays the same at 30 and at 60 frames per second.
#include <gtest/gtest.h>

#include "world.h"

namespace {

struct Outcome {
    double x0, z0, r0, x1, z1, hp1;
    int hits;
};

Outcome scripted(int fps) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 2, fps);
    auto& a = w.p(0);
    auto& b = w.p(1);
    a.setX(-600);
    a.setZ(0);
    a.setRotationY(0);
    b.setX(200);
    b.setZ(0);
    b.setRotationY(90);
    b.targetRY = 90;
    // Run at b for 1 s turning to face it, then swing.
    a.targetRY = -90;
    a.accelX = 120;
    a.accelZ = 0;
    g.playRun(a);
    w.waitMs(1000);
    a.accelX = 0;
    g.playAttack(a);
    w.waitMs(2400);
    return {a.x(), a.z(), a.rotationY(), b.x(), b.z(), b.hp, a.hits};
}

TEST(BattleEquivalence, ThirtyAndSixtyFramesPerSecond) {
    const Outcome s = scripted(60), t = scripted(30);
    EXPECT_EQ(s.hits, 1);
    EXPECT_EQ(t.hits, s.hits);
    EXPECT_EQ(t.hp1, s.hp1);
    EXPECT_NEAR(t.x0, s.x0, 30);  // one 30 fps frame of running at most
    EXPECT_NEAR(t.z0, s.z0, 1);
    EXPECT_NEAR(t.r0, s.r0, 1);
    EXPECT_NEAR(t.x1, s.x1, 30);
    EXPECT_NEAR(t.z1, s.z1, 1);
}

}  // namespace
