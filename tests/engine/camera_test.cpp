/*
 * Checks the orbit camera and the screen projection through a small fixture that ties a view to a
 * focus object. The tests change the focus or the wanted angles, advance the camera by calling
 * update or rendering a frame, then compare its position, shown angles or projected points with
 * values worked out by hand. A set angle and the shown angle are separate values: the shown one
 * closes in on the set one step by step.
 */
#include <gtest/gtest.h>

#include "engine/scene.h"

using namespace engine;

namespace {
struct Rig {
    View3D view;
    Object3DPtr focus = std::make_shared<Object3D>("focus");
    HoverCameraPtr hover;
    Rig(float pan, float tilt, float dist) {
        // This size puts the screen centre at (320, 568), which the projection tests rely on.
        view.setSize(640, 1136);
        view.scene()->addChild(focus);
        hover = HoverCamera::create(view.camera(), focus, pan, tilt, dist);
    }
};
}  // namespace

TEST(EngineHoverCamera, SitsOnTheOrbitAndLooksAtTheFocus) {
    struct Case { float pan, tilt, dist; Vec3 focus; };
    const Case cases[] = {{180, 30, 2200, {0, 200, 0}}, {0, 10, 1800, {0, 0, 0}}, {90, 80, 1000, {300, 0, -200}}, {215, -20, 500, {0, 0, 0}}};
    for (const auto& c : cases) {
        Rig r(c.pan, c.tilt, c.dist);
        r.focus->setPosition(c.focus);
        r.hover->update(false);
        const float p = c.pan * kDegToRad, t = c.tilt * kDegToRad;
        // Pan 180, tilt 30 and distance 2200 around (0, 200, 0) give (0, 1300, -1905): pan 0 lies
        // towards +z and a positive tilt raises the camera.
        const Vec3 want = c.focus + c.dist * Vec3(std::sin(p) * std::cos(t), std::sin(t), std::cos(p) * std::cos(t));
        const Vec3 got = r.view.camera()->scenePosition();
        EXPECT_NEAR(glm::distance(got, want), 0, 0.05f);
        const Vec3 toFocus = glm::normalize(c.focus - got);
        EXPECT_NEAR(glm::dot(r.view.camera()->forward(), toFocus), 1, 1e-4);
    }
}

TEST(EngineHoverCamera, PlusXIsOnTheRightWhenLookingAlongPlusZ) {
    Rig r(180, 0, 1000);
    r.hover->update(false);
    const Vec3 right = r.view.project({100, 0, 0});
    const Vec3 centre = r.view.project({0, 0, 0});
    EXPECT_NEAR(centre.x, 320, 1e-2);
    EXPECT_GT(right.x, 330);
    EXPECT_LT(r.view.project({0, 100, 0}).y, centre.y);  // up is up
}

TEST(EngineHoverCamera, SmoothsAnglesOverDrawnFramesButNotDistance) {
    Rig r(180, 30, 2200);
    r.hover->setTiltAngle(48);
    r.hover->setDistance(1500);
    r.view.render();
    // One drawn frame closes a ninth of the gap: 48 - 30 = 18, so the shown tilt becomes 32.
    EXPECT_NEAR(r.hover->currentTiltAngle(), 30 + 18.f / 9, 1e-4);
    EXPECT_EQ(r.hover->tiltAngle(), 48);
    EXPECT_NEAR(glm::distance(r.view.camera()->scenePosition(), r.focus->scenePosition()), 1500, 0.05f);
    for (int i = 0; i < 200; ++i) r.view.render();
    // Exact equality needs the shown angle to land on its target, not merely come close.
    EXPECT_EQ(r.hover->currentTiltAngle(), 48);
    EXPECT_EQ(r.view.drawCount(), 201u);
}

TEST(EngineHoverCamera, WrapsPanAndTurnsTheShortWay) {
    Rig r(10, 30, 1000);
    r.hover->setPanAngle(-10);  // set values wrap into [0, 360)
    EXPECT_EQ(r.hover->panAngle(), 350);
    r.hover->update();
    // From 10 the short way to 350 is down through 0, not up through 180.
    const float first = std::fmod(r.hover->currentPanAngle() + 720, 360.f);
    EXPECT_LT(first, 10);
    EXPECT_NEAR(first, 10 - 20.f / 9, 1e-3);

    Rig s(350, 30, 1000);
    s.hover->setPanAngle(350 + 160);  // the hit shot's turn
    EXPECT_NEAR(s.hover->panAngle(), 150, 1e-4);
    for (int i = 0; i < 300; ++i) s.hover->update();
    // The shown angle may lie outside [0, 360); adding 720 before the remainder also covers
    // negative values, and 510 becomes 150.
    const float shown = std::fmod(s.hover->currentPanAngle() + 720, 360.f);
    EXPECT_NEAR(shown, 150, 1e-3);
}

TEST(EngineHoverCamera, TiltIsLimitedAndTweensSeeSetValues) {
    Rig r(0, 0, 1000);
    runtime::Tweenable& t = *r.hover;
    EXPECT_TRUE(t.setTweenProperty("tiltAngle", 120));
    double v = 0;
    t.getTweenProperty("tiltAngle", v);
    EXPECT_EQ(v, 90);
    t.setTweenProperty("tiltAngle", -95);
    t.getTweenProperty("tiltAngle", v);
    EXPECT_EQ(v, -90);
    EXPECT_TRUE(t.setTweenProperty("distance", 2000));
    EXPECT_TRUE(t.getTweenProperty("panAngle", v));
}

TEST(EngineCamera, FocalLengthAndUnprojectionAtADepth) {
    Camera3D cam;
    cam.fieldOfView = 60;
    EXPECT_NEAR(cam.focalLength(), 1 / std::tan(30 * kDegToRad), 1e-5);
    // 1.732 * 1136 / 1386 is about 1.42; the shorter focal length widens the field of view to
    // about 70 degrees.
    cam.setFocalLength(cam.focalLength() * 1136.f / 1386.f);  // the tall-screen correction
    EXPECT_GT(cam.fieldOfView, 60);

    Rig r(180, 10, 1800);
    r.hover->update(false);
    // Points under the screen centre and corners, at the carousel's depth, project back.
    for (Vec2 px : {Vec2(320, 568), Vec2(0, 0), Vec2(640, 1136), Vec2(100, 900)}) {
        const Vec3 w = r.view.unproject(px.x, px.y, 850);
        const Vec3 back = r.view.project(w);
        EXPECT_NEAR(back.x, px.x, 0.05f);
        EXPECT_NEAR(back.y, px.y, 0.05f);
        EXPECT_NEAR(back.z, 850, 0.05f);
    }
    // Moving the pointer right moves the point along +x when the camera looks along +z.
    EXPECT_GT(r.view.unproject(400, 568, 850).x, r.view.unproject(300, 568, 850).x);
}
