/*
 * Checks the easing curves by themselves, then tweens run through a Runtime on a manual clock. The
 * fixture's frames() advances the clock and steps the runtime, so a position after n frames can be
 * worked out exactly: 25 frames of 10 ms are a quarter of a one-second tween. The tests follow a
 * tween from its creation, through delay, pause and time scale, to its end, which may be natural,
 * forced, aborted, overwritten or caused by the release of its target.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/runtime.h"

using namespace runtime;

namespace {

struct Point3 : Tweenable {
  double x = 0, y = 0;
  bool getTweenProperty(std::string_view n, double& v) const override {
    if (n == "x") { v = x; return true; }
    if (n == "y") { v = y; return true; }
    return false;
  }
  bool setTweenProperty(std::string_view n, double v) override {
    if (n == "x") { x = v; return true; }
    if (n == "y") { y = v; return true; }
    return false;
  }
};

struct TweenFixture : ::testing::Test {
  ManualClock clock;
  Runtime rt{clock};
  // The order of these members matters: the runtime is built on the clock, and this reference is
  // taken from the runtime, so each must come after the one it uses.
  Tweener& tw = rt.tweens();
  void frames(int n, int ms = 10) {
    for (int i = 0; i < n; ++i) {
      clock.advance(ms);
      rt.step();
    }
  }
};

}  // namespace

TEST(Ease, StandardCurvesAtKnownPoints) {
  struct Case { Ease e; double t, want; };
  // The sine of 45 degrees, which is where a quarter-wave sine curve stands at half time.
  const double s = std::sqrt(0.5);
  const Case cases[] = {
      {Ease::Linear, 0.3, 0.3},
      {Ease::SineIn, 0.5, 1 - s}, {Ease::SineOut, 0.5, s}, {Ease::SineInOut, 0.25, (1 - s) / 2},
      {Ease::QuadIn, 0.5, 0.25}, {Ease::QuadOut, 0.5, 0.75}, {Ease::QuadInOut, 0.25, 0.125},
      {Ease::CubicIn, 0.5, 0.125}, {Ease::CubicOut, 0.5, 0.875}, {Ease::CubicInOut, 0.75, 0.9375},
      {Ease::QuartIn, 0.5, 0.0625}, {Ease::QuartOut, 0.5, 0.9375}, {Ease::QuartInOut, 0.25, 0.03125},
      {Ease::QuintIn, 0.5, 0.03125}, {Ease::QuintOut, 0.5, 0.96875}, {Ease::QuintInOut, 0.25, 0.015625},
      {Ease::BounceOut, 0.5, 0.765625}, {Ease::BounceIn, 0.5, 0.234375}, {Ease::BounceInOut, 0.25, 0.1171875},
      {Ease::ElasticOut, 0.1, 1.25}, {Ease::ElasticIn, 0.9, -0.25}, {Ease::ElasticInOut, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ease(c.e, c.t), c.want, 1e-9) << static_cast<int>(c.e) << " at " << c.t;
  }
  // Every curve starts at 0, ends at 1 and is symmetric between in and out.
  for (int e = 0; e <= static_cast<int>(Ease::BounceInOut); ++e) {
    EXPECT_DOUBLE_EQ(ease(static_cast<Ease>(e), 0), 0);
    EXPECT_DOUBLE_EQ(ease(static_cast<Ease>(e), 1), 1);
  }
  // An "in" curve is its "out" curve turned by half a circle: in(t) = 1 - out(1 - t), hence 0.3
  // against 0.7.
  for (auto [in, out] : {std::pair{Ease::SineIn, Ease::SineOut}, {Ease::CubicIn, Ease::CubicOut},
                         {Ease::ElasticIn, Ease::ElasticOut}, {Ease::BounceIn, Ease::BounceOut}}) {
    EXPECT_NEAR(ease(in, 0.3), 1 - ease(out, 0.7), 1e-9);
  }
}

TEST_F(TweenFixture, RunsOverItsDurationAndCallsTheEndOnce) {
  auto p = std::make_shared<Point3>();
  int ends = 0;
  std::vector<int> params;
  TweenOptions o;
  o.onComplete = [&, n = 7] { ++ends; params.push_back(n); };
  // x is given only an end value and starts from its current 0; y is given both, 50 then 150.
  // After 0.25 s they stand at 25 and 50 + 100 * 0.25 = 75.
  tw.to(p, 1.0, {{"x", 100}, {"y", 50, 150}}, std::move(o));
  EXPECT_DOUBLE_EQ(p->y, 50) << "a given start value shows at once";
  frames(25, 10);
  EXPECT_NEAR(p->x, 25, 1e-9);
  EXPECT_NEAR(p->y, 75, 1e-9);
  // This makes 99 frames, or 0.99 s, so the end call is still one frame away.
  frames(74, 10);
  EXPECT_EQ(ends, 0);
  frames(1, 10);
  EXPECT_DOUBLE_EQ(p->x, 100);
  EXPECT_DOUBLE_EQ(p->y, 150);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(params, std::vector<int>{7});
  frames(10);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(tw.count(), 0u);
}

TEST_F(TweenFixture, StartValuesAreTakenWhenTheDelayEnds) {
  auto p = std::make_shared<Point3>();
  TweenOptions o;
  o.delay = 0.5;
  tw.to(p, 1.0, {{"x", 100}}, std::move(o));
  frames(25, 10);
  EXPECT_DOUBLE_EQ(p->x, 0);
  p->x = 40;  // moved during the delay: the tween starts from here
  // The first 25 of these frames use up the delay and the other 50 cover half of the tween, from
  // 40 to 40 + 60 * 0.5 = 70.
  frames(75, 10);
  EXPECT_NEAR(p->x, 40 + 60 * 0.5, 1e-9);
}

TEST_F(TweenFixture, DelaysPauseResumeAndTimeScale) {
  int fired = 0;
  tw.delay(1.0, [&] { ++fired; });
  frames(50, 10);  // 0.5 s
  tw.pauseAll();
  frames(500, 10);  // paused time does not count
  EXPECT_EQ(fired, 0);
  tw.resumeAll();
  // Half a second of the delay is left, which takes 100 frames of 10 ms at half speed.
  tw.setTimeScale(0.5);
  frames(99, 10);  // 0.495 s of game time
  EXPECT_EQ(fired, 0);
  frames(1, 10);
  EXPECT_EQ(fired, 1);

  // Tweens created while others are paused run normally.
  auto p = std::make_shared<Point3>();
  tw.setTimeScale(1);
  tw.delay(10, [] {});
  tw.pauseAll();
  tw.to(p, 0.1, {{"x", 1}});
  frames(10, 10);
  EXPECT_DOUBLE_EQ(p->x, 1);
}

TEST_F(TweenFixture, CompleteJumpsToTheEndAndAbortSkipsEndCalls) {
  auto a = std::make_shared<Point3>();
  auto b = std::make_shared<Point3>();
  int endA = 0, endB = 0, endLater = 0;
  TweenOptions oa;
  oa.onComplete = [&] {
    ++endA;
    tw.delay(1, [&] { ++endLater; });  // created by an end call: not completed by this pass
  };
  tw.to(a, 2, {{"x", 10}}, std::move(oa));
  TweenOptions ob;
  ob.delay = 1;
  ob.onComplete = [&] { ++endB; };
  tw.to(b, 2, {{"y", -5}}, std::move(ob));
  frames(10);
  // Only 0.1 s has passed, so b is still inside its one-second delay; completing skips the delay
  // too, writes the end value and makes the end call.
  tw.completeAll();
  EXPECT_DOUBLE_EQ(a->x, 10);
  EXPECT_DOUBLE_EQ(b->y, -5);
  EXPECT_EQ(endA, 1);
  EXPECT_EQ(endB, 1);
  EXPECT_EQ(tw.count(), 1u);

  tw.abortAll();
  frames(200);
  EXPECT_EQ(endLater, 0);

  int endOne = 0, endOther = 0;
  auto id = tw.delay(0.1, [&] { ++endOne; });
  tw.delay(0.1, [&] { ++endOther; });
  tw.abort(id);
  tw.abort(id);    // twice is harmless
  tw.abort(9999);  // unknown too
  frames(20);
  EXPECT_EQ(endOne, 0);
  EXPECT_EQ(endOther, 1);
}

TEST_F(TweenFixture, ReleasedTargetEndsQuietlyAndSlotsAreReused) {
  auto p = std::make_shared<Point3>();
  int ends = 0;
  TweenOptions o;
  o.onComplete = [&] { ++ends; };
  tw.to(p, 1, {{"x", 1}}, std::move(o));
  frames(10);
  // Drops the test's only reference. The tween must not keep the target alive, or it would run on
  // and make its end call.
  p.reset();
  frames(200);
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(tw.count(), 0u);

  // A tween aborting another from its end call, and one restarting itself, keep the pool sane.
  auto q = std::make_shared<Point3>();
  Tweener::Id other = tw.to(q, 5, {{"y", 1}});
  std::function<void()> again;
  int loops = 0;
  again = [&] {
    tw.abort(other);
    // Each end call starts the next tween, with targets 1, 2, 3 and 4; the fifth call starts none,
    // so x rests at 4. The abort above is repeated with the same id each round, and must not hit a
    // newer tween that took over the slot.
    if (++loops < 5) tw.to(q, 0.05, {{"x", double(loops)}}, TweenOptions{Ease::Linear, 0, again, {}});
  };
  tw.to(q, 0.05, {{"x", 0}}, TweenOptions{Ease::Linear, 0, again, {}});
  frames(100);
  EXPECT_EQ(loops, 5);
  EXPECT_DOUBLE_EQ(q->x, 4);
  EXPECT_EQ(tw.count(), 0u);
  EXPECT_FALSE(tw.isTweening(q.get()));
}

TEST_F(TweenFixture, DisplayItemsAreTweenable) {
  auto c = Container::create("box");
  tw.to(c, 0.5, {{"alpha", 0}, {"x", 30}, {"rotation", 270}}, TweenOptions{Ease::QuadOut, 0, {}, {}});
  frames(25, 10);
  // Alpha goes from 1 to 0. At half time QuadOut has already covered 0.75 of the way, so 0.25 is
  // left.
  EXPECT_NEAR(c->alpha(), 1 - ease(Ease::QuadOut, 0.5), 1e-9);
  frames(25, 10);
  EXPECT_DOUBLE_EQ(c->alpha(), 0);
  EXPECT_DOUBLE_EQ(c->x(), 30);
  EXPECT_DOUBLE_EQ(c->rotation(), 270) << "a tweened turn is not wrapped mid-way";
  tw.to(c, 0.1, {{"x", 0}});
  // Aborting leaves properties where they are, so x stays at 30 instead of jumping to the tween's
  // end.
  tw.abortTweensOf(c.get());
  frames(20);
  EXPECT_DOUBLE_EQ(c->x(), 30);
}

TEST_F(TweenFixture, OverwriteTakesPropertiesFromOlderTweens) {
  auto p = std::make_shared<Point3>();
  int oldEnds = 0, bothEnds = 0;
  TweenOptions fading;
  fading.onComplete = [&] { ++oldEnds; };
  tw.to(p, 1, {{"x", 100}}, std::move(fading));
  TweenOptions shared;
  shared.onComplete = [&] { ++bothEnds; };
  tw.to(p, 1, {{"x", 100}, {"y", 100}}, std::move(shared));
  TweenOptions o;
  o.overwrite = true;
  // Takes x from both tweens above. The first has no property left and ends without its call; the
  // second keeps y and finishes after its full second.
  tw.to(p, 0.5, {{"x", -50}}, std::move(o));
  frames(100, 10);
  EXPECT_DOUBLE_EQ(p->x, -50) << "no older tween pulls x back";
  EXPECT_DOUBLE_EQ(p->y, 100) << "untouched properties keep running";
  EXPECT_EQ(oldEnds, 0) << "a tween left with nothing ends silently";
  EXPECT_EQ(bothEnds, 1);
}
