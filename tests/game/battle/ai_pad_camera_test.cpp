// Decisions, pad steering and the camera's follow and shots.
#include <gtest/gtest.h>

#include "world.h"

namespace {

void place(bt::World& w, int i, double x, double z, double h) {
    auto& f = w.p(i);
    f.setX(x);
    f.setZ(z);
    f.setRotationY(h);
    f.targetRY = h;
}

TEST(BattleAI, DecisionIntervalFollowsFrameRate) {
    auto& w = bt::World::get();
    for (int fps : {60, 30}) {
        auto& g = w.match(0, 8, fps, true);
        g._actionInterval = 24;
        auto& f = w.p(3);
        EXPECT_EQ(f.selectActionFrame, 3);
        w.frames(4);
        EXPECT_DOUBLE_EQ(f.selectActionFrame, 3 + 24 * fps / 60.0) << fps;
    }
}

TEST(BattleAI, StrikesWhenFacingEvadesSwingersIdlesAlone) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3);
    g._currentFrame = 100;
    // Victim straight at heading 3 while we face 355: within the 10 degree window.
    auto& f = w.p(1);
    place(w, 1, 0, 0, 355);
    const double a = -(3 + 90) * M_PI / 180;
    place(w, 2, std::cos(a) * 400, std::sin(a) * 400, 0);
    place(w, 0, 1500, 0, 0);
    g.manageCollision();
    g.selectAction(f);
    EXPECT_EQ(std::string(f.state), "clip_attack");
    EXPECT_EQ(f.target, &w.p(2));

    // A swinging enemy in reach is backed away from, at a walk for slow settings and a run for fast.
    for (double interval : {32.0, 24.0}) {
        auto& g2 = w.match(0, 3);
        g2._actionInterval = interval;
        g2._currentFrame = 100;
        place(w, 1, 0, 0, 0);
        place(w, 2, 400, 0, 0);
        place(w, 0, 0, 300, 0);
        g2.manageCollision();
        w.p(2).attackOffTime = 1e9;
        g2.selectAction(w.p(1));
        EXPECT_EQ(w.p(1).target, &w.p(2));
        EXPECT_NEAR(std::hypot(w.p(1).accelX, w.p(1).accelZ), interval >= 32 ? 60 : 120, 1e-6);
        EXPECT_LT(w.p(1).accelX, 0);  // away from the swinger at +x
    }

    // No candidate: stand and idle, heading kept.
    auto& g3 = w.match(1, 8);
    for (int i = 4; i < 8; ++i) w.p(i).down = true;
    auto& lone = w.p(1);
    lone.accelX = 60;
    g3.selectAction(lone);
    EXPECT_EQ(lone.accelX, 0);
    EXPECT_NEAR(lone.targetRY, lone.rotationY(), 1e-4);
}

TEST(BattleAI, EdgeEscapeExceptOnTheWalledStage) {
    auto& w = bt::World::get();
    for (int stage : {1, 2}) {
        auto& g = w.match(stage, 8);
        place(w, 5, 1200, 1200, 0);  // 1697 out
        g.updateDistanceFromCenter(w.p(5));
        g.selectAction(w.p(5));
        const bool inward = w.p(5).accelX < 0 && w.p(5).accelZ < 0 &&
                            std::abs(std::hypot(w.p(5).accelX, w.p(5).accelZ) - 120) < 1e-6;
        EXPECT_EQ(inward, stage != 2) << "stage " << stage;
    }
}

TEST(BattleAI, NearestTieKeepsTheEarlierFighterForThePlayer) {
    auto& w = bt::World::get();
    auto& g = w.match(0, 3);
    place(w, 0, 0, 0, 0);
    place(w, 1, 500, 0, 0);
    place(w, 2, -500, 0, 0);
    g.manageCollision();
    g.selectAction(w.p(0));
    EXPECT_EQ(w.p(0).target, &w.p(1));
    EXPECT_EQ(w.p(0).accelX, 0);  // the player's fighter never moves by itself
}

// A rock between the last opponent and a player who stands still used to stall the match for
// good: the opponent ran into the rock every frame. It now goes round and lands a blow.
TEST(BattleAI, GoesRoundARockToReachItsTarget) {
    auto& w = bt::World::get();
    for (int fps : {60, 30}) {
        auto& g = w.match(0, 2, fps, true);
        bool rock = false;
        for (const auto& o : g._obstacles)
            rock = rock || (std::abs(o.group->x + 1050) < 1 && std::abs(o.group->z - 250) < 1);
        ASSERT_TRUE(rock) << "the stage-0 rock at (-1050, 250) is gone";
        place(w, 0, -1640, 192, 90);
        place(w, 1, -760, 190, 90);
        w.p(0).hp = 70;
        int frames = 0;
        const int limit = 20 * fps;
        while (!w.p(0).down && frames < limit) {
            w.frame();
            ++frames;
        }
        EXPECT_TRUE(w.p(0).down) << fps << " fps: still at (" << w.p(1).x() << ", " << w.p(1).z() << ")";
        EXPECT_EQ(w.p(0).lastAttacker, &w.p(1));
        EXPECT_LT(frames, 10 * fps) << fps << " fps";
    }
}

// The pad as it stands now, taken as this frame's input and applied as a step would.
void applyPad(game::Game& g) {
    const auto in = g.takeLocalInputs();
    g.applyBattleInputs(in.data(), game::kMaxInputs);
}

TEST(BattlePad, SteeringRule) {
    struct Case {
        double drag;
        const char* state;
        double accel;
        double knob;
    } cases[] = {{20, "clip_idle", 0, 20}, {50, "clip_walk", 60, 50}, {100, "clip_run", 120, 100}, {300, "clip_run", 120, 120}};
    auto& w = bt::World::get();
    for (const auto& c : cases) {
        auto& g = w.match(0, 2);
        place(w, 1, 1500, 1500, 0);  // far: faces the way it moves
        g.onTouchBegin(320, 600);
        g._pointer = {320 + c.drag, 600};  // drag to the right on screen
        applyPad(g);
        auto& f = w.p(0);
        EXPECT_EQ(std::string(f.state), c.state) << c.drag;
        EXPECT_NEAR(std::hypot(f.accelX, f.accelZ), c.accel, 1e-6) << c.drag;
        if (auto stick = g.item("mc_pad.mc_stick")) {
            EXPECT_NEAR(stick->x(), c.knob, 1e-6);
        }
        if (c.accel > 0) {
            // m = 180 - 0 - pan; with the pan behind the fighter, a right drag moves to screen right.
            const double m = (180 - g._cameraController->panAngle()) * M_PI / 180;
            // The input carries the direction in 65536 steps a turn.
            EXPECT_NEAR(f.accelX, std::cos(m) * c.accel, 0.02);
            EXPECT_NEAR(game::normalizeRotation(f.targetRY),
                        game::normalizeRotation(-(180 - g._cameraController->panAngle()) - 90), 0.01);
        }
        g.onTouchEnd();
        applyPad(g);
        EXPECT_EQ(std::string(f.state), "clip_attack");  // release swings
    }
}

TEST(BattlePad, FacesANearTargetWhileMoving) {
    auto& w = bt::World::get();
    for (double gap : {900.0, 1100.0}) {
        auto& g = w.match(0, 2);
        place(w, 0, 0, 0, 0);
        place(w, 1, gap, 0, 0);
        g.manageCollision();
        auto& f = w.p(0);
        f.target = &w.p(1);
        g.onTouchBegin(320, 600);
        g._pointer = {320, 700};
        applyPad(g);
        if (gap < 1000) {
            EXPECT_NEAR(f.targetRY, -90, 1e-6);
        } else {
            EXPECT_NEAR(game::normalizeRotation(f.targetRY),
                        game::normalizeRotation(-(180 - 90 - g._cameraController->panAngle()) - 90), 0.01);
        }
        g.onTouchEnd();
        applyPad(g);
    }
    // Not during the intro: the knob follows, the fighter does not.
    auto& g = w.match(0, 2);
    g._duringGame = false;
    g.onTouchBegin(320, 600);
    g._pointer = {420, 600};
    applyPad(g);
    EXPECT_EQ(w.p(0).accelX, 0);
    g.onTouchEnd();
    applyPad(g);
    EXPECT_NE(std::string(w.p(0).state), "clip_attack");
}

TEST(BattleCamera, FollowTiltsNearTheEdge) {
    struct Case {
        double d, tilt;
    } cases[] = {{1000, 30}, {1500, 54}, {1900, 80}};
    auto& w = bt::World::get();
    for (const auto& c : cases) {
        auto& g = w.match(3, 2);
        place(w, 0, c.d, 0, 0);
        g.updateDistanceFromCenter(w.p(0));
        g.manageCamera();
        EXPECT_NEAR(g._cameraController->tiltAngle(), c.tilt, 1e-4) << c.d;
    }
    // The focus closes 10 % of the gap per frame at 60 fps and 20 % at 30.
    for (int fps : {60, 30}) {
        auto& g = w.match(3, 2, fps);
        g._focus->x = 0;
        place(w, 0, 100, 0, 0);
        g.manageCamera();
        EXPECT_NEAR(g._focus->x, fps == 60 ? 10 : 20, 1e-4);
    }
}

TEST(BattleCamera, HitShotSwingsAndSlowsTime) {
    struct Case {
        int stage;
        double panTurn;
    } cases[] = {{0, 160}, {3, 0}};
    auto& w = bt::World::get();
    for (const auto& c : cases) {
        auto& g = w.match(c.stage, 2);
        place(w, 0, 0, 0, 0);  // inside the edge: the follow keeps the tilt at 30
        const double pan0 = g._cameraController->panAngle();
        g.moveCameraForAttack();
        EXPECT_DOUBLE_EQ(g._timeScale, 0.1);
        EXPECT_TRUE(g._isCameraFree);
        w.waitMs(2200);
        EXPECT_DOUBLE_EQ(g._timeScale, 1);
        EXPECT_FALSE(g._isCameraFree);
        EXPECT_NEAR(game::normalizeRotation(g._cameraController->panAngle() - pan0), c.panTurn, 0.5) << c.stage;
        EXPECT_NEAR(g._cameraController->tiltAngle(), 30, 0.01);
        EXPECT_NEAR(g._cameraController->distance(), 2200, 0.5);
    }
}

TEST(BattleCamera, VictoryShotTurnsTheShortWay) {
    struct Case {
        double rot, pan, end;
    } cases[] = {{350, 10, 170}, {90, 0, 270}};
    auto& w = bt::World::get();
    for (const auto& c : cases) {
        auto& g = w.match(0, 2);
        w.p(0).setRotationY(c.rot);
        g._cameraController->setPanAngle(static_cast<float>(c.pan));
        g.moveCameraForVictory();
        w.waitMs(2500);
        EXPECT_NEAR(game::normalizeRotation(g._cameraController->panAngle()), c.end, 0.5);
        EXPECT_NEAR(g._cameraController->distance(), 1800, 0.5);
        EXPECT_DOUBLE_EQ(g._timeScale, 1);
    }
}

TEST(BattleCamera, SetUpsPerScreen) {
    auto& w = bt::World::get();
    auto& g = w.match(2, 8);
    g.setupGameCamera();
    EXPECT_NEAR(g._cameraController->panAngle(), 180, 1e-4);
    EXPECT_NEAR(g._cameraController->tiltAngle(), 30, 1e-4);
    EXPECT_NEAR(g._cameraController->distance(), 5000, 1e-4);
    EXPECT_NEAR(g._focus->y, 200, 1e-4);
    g.setupHomeCamera();
    EXPECT_NEAR(g._cameraController->tiltAngle(), 10, 1e-4);
    EXPECT_NEAR(g._cameraController->distance(), 1800, 1e-4);
    g.setupMultiplayGameCamera();
    EXPECT_NEAR(g._cameraController->distance(), 3000, 1e-4);
}

}  // namespace
