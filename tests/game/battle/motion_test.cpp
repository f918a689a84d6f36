// The battle's own moves and its kept inputs, without a game: plain values, in milliseconds.
#include <gtest/gtest.h>

#include <random>

#include "engine/object3d.h"
#include "game/battle/motion.h"
#include "game/replay/replay.h"
#include "runtime/clock.h"
#include "runtime/tween.h"

namespace {

// A move the battle steps lands on exactly the floats a tween of the same properties gave, at
// every step, so that matches play as they did when tweens carried the fighters.
TEST(BattleMotion, StepsAsATweenOfTheSameProperties) {
    struct Case {
        runtime::Ease ease;
        double seconds, scale;
        int fps;
    } cases[] = {{runtime::Ease::QuintOut, 1.0, 1, 60},  // knock-back
                 {runtime::Ease::QuintOut, 0.2, 0.1, 60},  // a lunge in slow motion
                 {runtime::Ease::QuartOut, 0.5, 1, 30},  // victory jump
                 {runtime::Ease::Linear, 2.0, 0.05, 60}};  // falling away in the victory shot
    for (const auto& c : cases) {
        runtime::ManualClock clock;
        runtime::Tweener tweens(clock);
        tweens.setTimeScale(c.scale);
        auto byTween = std::make_shared<engine::Object3D>("a");
        engine::Object3D byMotion("b");
        for (engine::Object3D* o : {byTween.get(), &byMotion}) {
            o->x = 123.25f;
            o->z = -987.5f;
            o->rotationY = 33.3f;
        }
        runtime::TweenOptions eased;
        eased.ease = c.ease;
        tweens.to(byTween, c.seconds, {{"x", 423.25}, {"z", -687.5}, {"rotationY", -146.7}}, eased);
        game::Motion m;
        game::startMotion(m, game::MotionKind::KnockBack, &byMotion, c.seconds, c.ease,
                          {423.25, game::NaN, -687.5, game::NaN, -146.7, game::NaN});
        bool done = false;
        for (int k = 1; !done; ++k) {
            const int64_t dt = k * 1000 / c.fps - (k - 1) * 1000 / c.fps;
            clock.advance(dt);
            tweens.step();
            done = game::advanceMotion(m, &byMotion, static_cast<double>(dt) * c.scale);
            ASSERT_EQ(byMotion.x, byTween->x) << "step " << k;
            ASSERT_EQ(byMotion.z, byTween->z) << "step " << k;
            ASSERT_EQ(byMotion.rotationY, byTween->rotationY) << "step " << k;
            ASSERT_EQ(done, tweens.count() == 0) << "step " << k;
            ASSERT_LT(k, 100000);
        }
        EXPECT_EQ(byMotion.x, 423.25f);
    }
}

TEST(BattleInput, DirectionsWrapAndKeepTheirStep) {
    using game::BattleInput;
    for (double deg : {0.0, 90.0, 359.99, -90.0, 720.0 + 45.0, -0.001}) {
        BattleInput in;
        in.angle = BattleInput::packAngle(deg);
        double back = std::fmod(deg, 360.0);
        if (back < 0) back += 360.0;
        const double diff = std::remainder(in.angleDegrees() - back, 360.0);
        EXPECT_LE(std::abs(diff), 360.0 / 65536) << deg;
    }
}

// Any run of inputs survives the file; a file of another game or a damaged one is refused.
TEST(ReplayFile, InputsSurviveTheFileAndDamageIsTold) {
    std::mt19937 rng(7);
    game::Replay r;
    r.duel = true;
    r.slots = 2;
    r.stage = 3;
    r.rules = game::kBattleRules;
    r.seed = 0xfedcba9876543210ull;
    r.fighters = {{"3", "2", "Player A", -600, 0, -90}, {"5", "7", "Player B", 600, 0, 90}};
    r.frames = 3000;
    for (int f = 0; f < r.frames * r.slots; ++f) {
        game::BattleInput in;
        if (rng() % 4) {  // long steady stretches, some noise
            in.flags = game::BattleInput::kTouching | (rng() % 50 == 0 ? game::BattleInput::kReleased : 0);
            in.angle = static_cast<uint16_t>(f / 7 * 911);
            in.radius = static_cast<uint8_t>(rng() % 121);
        }
        r.inputs.push_back(in);
    }
    for (int k = 0; k < r.frames / game::Replay::kChecksumEvery; ++k) r.checksums.push_back(rng() * 1000003ull + k);
    r.finalChecksum = 42;
    r.result = "winnerA";
    const std::string text = game::encodeReplay(r);
    game::Replay back;
    std::string why;
    ASSERT_TRUE(game::decodeReplay(text, back, why)) << why;
    EXPECT_EQ(back.inputs, r.inputs);
    EXPECT_EQ(back.checksums, r.checksums);
    EXPECT_EQ(back.seed, r.seed);
    EXPECT_EQ(back.result, "winnerA");
    EXPECT_EQ(back.fighters[1].nickname, "Player B");
    for (size_t cut : {size_t(0), text.size() / 3, text.size() - 3}) {
        game::Replay x;
        EXPECT_FALSE(game::decodeReplay(text.substr(0, cut), x, why)) << cut;
    }
    std::string fewer = text;
    fewer.replace(fewer.find("\"frames\":3000"), 13, "\"frames\":2999");
    EXPECT_FALSE(game::decodeReplay(fewer, back, why));
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
}

}  // namespace
