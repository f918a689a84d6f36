#include <gtest/gtest.h>

#include <cstring>

#include "engine/scene.h"
#include "test_assets.h"

using namespace engine;

namespace {
AnimatorPtr fighterAnimator(int chara = 0) {
    const std::string n = std::to_string(chara);
    auto mesh = enginetest::libraryWith({"awd/chara" + n + ".awd"})->get<Mesh>("mesh_chara" + n);
    if (!mesh || !mesh->animator) return nullptr;
    return mesh->animator->clone();
}

float maxJointDelta(const std::vector<Mat4>& a, const std::vector<Mat4>& b) {
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, glm::distance(Vec3(a[i][3]), Vec3(b[i][3])));
    return d;
}

// The game's per-frame step of a manually driven swing: advance by the whole milliseconds of one
// frame, then fire at most one due event.
struct Swing {
    int openFrame = 0, closeFrame = 0, endFrame = 0;
};
Swing runSwing(Animator& a, const char* clip, float speed, int fps, float onMs, float offMs) {
    a.setAutoUpdate(false);
    a.setLooping(false);
    a.setPlaybackSpeed(speed);
    a.play(clip, 200);
    const double c = a.time();
    double on = c + onMs, off = c + offMs, end = c + a.currentClip()->durationMs;
    Swing s;
    const float step = static_cast<float>(1000 / fps);
    for (int frame = 1; frame < 2000 && !s.endFrame; ++frame) {
        a.step(step);
        if (on >= 0 && on <= a.time()) { on = -1; s.openFrame = frame; }
        else if (off >= 0 && off <= a.time()) { off = -1; s.closeFrame = frame; }
        else if (end <= a.time()) { s.endFrame = frame; }
    }
    return s;
}
}  // namespace

TEST(EngineAnimation, ClipLengthsAndLooping) {
    auto a = fighterAnimator();
    ASSERT_NE(a, nullptr);
    const std::pair<const char*, float> lengths[] = {
        {"clip_idle", 2000}, {"clip_walk", 1000}, {"clip_run", 700}, {"clip_attack1", 1000}, {"clip_attack2", 950},
        {"clip_attack3", 900}, {"clip_attack4", 1100}, {"clip_attack5", 1500}, {"clip_down1", 1000},
        {"clip_down2", 1100}, {"clip_getUp", 1000}};
    for (const auto& [name, ms] : lengths) {
        ASSERT_TRUE(a->hasClip(name)) << name;
        EXPECT_NEAR(a->clip(name)->durationMs, ms, 0.5f) << name;
    }
    EXPECT_FALSE(a->play("clip_missing"));
    a->setAutoUpdate(false);
    a->setLooping(true);
    a->play("clip_run");
    a->step(850);
    EXPECT_NEAR(a->clipTime(), 150, 1e-3);
    a->setLooping(false);
    a->play("clip_down1");
    a->step(1500);
    EXPECT_NEAR(a->clipTime(), 1000, 1e-3);
    EXPECT_TRUE(a->clipEnded());
}

TEST(EngineAnimation, CrossFadeBlendsFromTheShownPose) {
    auto a = fighterAnimator();
    auto b = fighterAnimator();
    ASSERT_TRUE(a && b);
    a->setAutoUpdate(false);
    b->setAutoUpdate(false);
    a->play("clip_idle");
    a->step(500);
    const auto before = a->globalPose();
    a->play("clip_down1", 200);
    // At the start of the fade nothing jumps.
    EXPECT_LT(maxJointDelta(before, a->globalPose()), 1e-3f);
    a->step(100);
    b->play("clip_down1");
    b->step(100);
    EXPECT_GT(maxJointDelta(a->globalPose(), b->globalPose()), 0.05f);  // still blending
    a->step(150);
    b->step(150);
    EXPECT_LT(maxJointDelta(a->globalPose(), b->globalPose()), 1e-3f);  // fade over after 200 ms
}

TEST(EngineAnimation, ManualSteppingSpeedPauseAndWallClock) {
    stepFrame(10000);
    auto a = fighterAnimator();  // counts from the frame it was made in
    ASSERT_NE(a, nullptr);
    a->play("clip_walk");
    a->setPlaybackSpeed(0.75f);
    stepFrame(10100);
    EXPECT_NEAR(a->time(), 75, 1e-6);

    a->setAutoUpdate(false);  // manual: the frame step leaves it alone
    stepFrame(10200);
    EXPECT_NEAR(a->time(), 75, 1e-6);
    a->setPlaybackSpeed(1.8f);
    a->step(16);
    EXPECT_NEAR(a->time(), 75 + 28.8, 1e-4);

    a->setAutoUpdate(true);  // back on the wall clock, counting from now
    stepFrame(10300);
    EXPECT_NEAR(a->time(), 75 + 28.8 + 180, 1e-4);
    a->setPlaybackSpeed(0);  // paused
    stepFrame(20000);
    EXPECT_NEAR(a->time(), 75 + 28.8 + 180, 1e-4);
    a->setPlaybackSpeed(1);
    a->stop();
    stepFrame(20100);
    EXPECT_NEAR(a->time(), 75 + 28.8 + 180, 1e-4);
}

TEST(EngineAnimation, SwingTimingMatchesTheGameExamples) {
    auto a = fighterAnimator();
    ASSERT_NE(a, nullptr);
    struct Case { const char* clip; float speed; int fps; float on, off; int open, close; };
    const Case cases[] = {
        {"clip_attack1", 1.0f, 60, 525, 600, 33, 38},
        {"clip_attack1", 1.0f, 30, 525, 600, 16, 19},
        {"clip_attack4", 1.8f, 60, 525, 675, 19, 24},
        {"clip_attack1", 0.2f, 60, 525, 600, 165, 188},  // an opponent under time magic
    };
    for (const auto& c : cases) {
        const Swing s = runSwing(*a, c.clip, c.speed, c.fps, c.on, c.off);
        EXPECT_EQ(s.openFrame, c.open) << c.clip << " @" << c.fps << " x" << c.speed;
        EXPECT_EQ(s.closeFrame, c.close) << c.clip << " @" << c.fps << " x" << c.speed;
        EXPECT_GT(s.endFrame, s.closeFrame);
    }
    // A knock-down lasts 1.2 x its clip of animation time: 2.4 x its length in wall time at speed 0.5.
    a->setAutoUpdate(true);
    a->setPlaybackSpeed(0.5f);
    stepFrame(50000);
    a->play("clip_down1", 200);
    const double end = a->time() + a->clip("clip_down1")->durationMs * 1.2;
    stepFrame(50000 + 2399);
    EXPECT_LT(a->time(), end);
    stepFrame(50000 + 2400);
    EXPECT_GE(a->time(), end);
}

TEST(EngineAnimation, JointPosesAndClones) {
    auto a = fighterAnimator(4);
    ASSERT_NE(a, nullptr);
    const int head = a->jointIndex("mixamorig_Head"), hand = a->jointIndex("mixamorig_RightHand");
    ASSERT_GE(head, 0);
    ASSERT_GE(hand, 0);
    EXPECT_EQ(a->jointIndex("mixamorig:Head"), head);  // exporters that keep the colon still match
    EXPECT_EQ(a->jointIndex("nope"), -1);
    Mat4 m;
    EXPECT_FALSE(a->jointPose(999, m));
    a->setAutoUpdate(false);
    a->play("clip_idle");
    ASSERT_TRUE(a->jointPose(head, m));
    EXPECT_NEAR(m[3].y, 44, 2.5f);  // head joint near 44
    ASSERT_TRUE(a->jointPose(hand, m));
    EXPECT_LT(m[3].x, 0);  // the right hand is on the fighter's right (-x)

    auto b = a->clone();  // independent clock and pose
    b->setAutoUpdate(false);
    b->play("clip_down2");
    b->step(900);
    a->step(900);
    EXPECT_GT(maxJointDelta(a->globalPose(), b->globalPose()), 5.f);
    EXPECT_EQ(a->currentClipName(), "clip_idle");
}

namespace {
bool samePose(const std::vector<Mat4>& a, const std::vector<Mat4>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Mat4)) == 0;
}
}  // namespace

// A pose is worked out when it is read. Read after every step or only now and then, it must be
// the very same pose, through clip changes, fades and a looping change that a pending pose spans.
TEST(EngineAnimation, PoseReadLateIsThePoseReadAtOnce) {
    auto eager = fighterAnimator(), lazy = fighterAnimator();
    ASSERT_TRUE(eager && lazy);
    for (auto* a : {eager.get(), lazy.get()}) {
        a->setAutoUpdate(false);
        a->setLooping(true);
        a->play("clip_run", 200);
    }
    struct Step {
        float ms;
        const char* play;  // a clip to start after the step, or null
        bool loop;
    } steps[] = {{16, nullptr, true},         {16, nullptr, true},          {700, nullptr, true},
                 {16, "clip_attack1", false}, {33, nullptr, false},         {16, nullptr, false},
                 {1200, "clip_idle", true},   {16, nullptr, true},          {120, "clip_down2", false},
                 {2000, "clip_getUp", false}, {16, nullptr, false},         {16, "clip_walk", true}};
    int n = 0;
    for (const auto& s : steps) {
        eager->step(s.ms);
        lazy->step(s.ms);
        (void)eager->globalPose();  // read at once, as the window does every frame
        if (s.play) {
            for (auto* a : {eager.get(), lazy.get()}) {
                a->setLooping(s.loop);
                a->play(s.play, 200);
            }
        }
        if (++n % 3 == 0) {
            EXPECT_TRUE(samePose(eager->globalPose(), lazy->globalPose())) << "step " << n;
        }
    }
    EXPECT_TRUE(samePose(eager->globalPose(), lazy->globalPose()));
    EXPECT_TRUE(samePose(eager->skinningMatrices(), lazy->skinningMatrices()));
}

// Loaded clips keep what their rotation blends share; sampling with it gives exactly what
// blending the keys afresh gives.
TEST(EngineAnimation, PreparedClipSamplesAsTheKeysBlend) {
    auto a = fighterAnimator();
    ASSERT_TRUE(a);
    for (const char* name : {"clip_attack3", "clip_run", "clip_down2"}) {
        const AnimationClip* prepared = a->clip(name);
        ASSERT_NE(prepared, nullptr);
        AnimationClip plain = *prepared;
        for (auto& tk : plain.tracks) {
            tk.turns.clear();
            tk.tGroup = tk.rGroup = tk.sGroup = -1;
        }
        const size_t n = a->skeleton().joints.size();
        std::vector<Vec3> t1(n), s1(n), t2(n), s2(n);
        std::vector<Quat> r1(n), r2(n);
        for (float ms = 0; ms <= prepared->durationMs + 50; ms += 7.3f) {
            prepared->sample(ms, t1.data(), r1.data(), s1.data());
            plain.sample(ms, t2.data(), r2.data(), s2.data());
            ASSERT_EQ(std::memcmp(r1.data(), r2.data(), n * sizeof(Quat)), 0) << name << " at " << ms;
            ASSERT_EQ(std::memcmp(t1.data(), t2.data(), n * sizeof(Vec3)), 0) << name << " at " << ms;
        }
    }
}
