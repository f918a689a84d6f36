/*
 * Drives a Runtime by hand: the tests move a ManualClock forward and call step(), so ticks land at
 * known milliseconds without real waiting. They cover repeating timers, one-off delayed calls, the
 * order of work inside one step, and handlers that change the object calling them. One large jump
 * followed by a single step stands for a late frame.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"

using namespace runtime;

namespace {
struct Frames : ::testing::Test {
  ManualClock clock;
  Runtime rt{clock};
  // Overshoots when ms is not a multiple of step: run(25, 10) advances 30 ms.
  void run(int ms, int step = 1) {
    for (int t = 0; t < ms; t += step) {
      clock.advance(step);
      rt.step();
    }
  }
};
}  // namespace

TEST_F(Frames, RepeatingTimerTicksItsCountThenCompletes) {
  auto t = rt.createTimer(67, 5);
  std::vector<std::pair<int, int64_t>> ticks;
  int completes = 0;
  t->onTick([&](int n) { ticks.push_back({n, clock.nowMs()}); });
  t->onComplete([&] { ++completes; });
  t->start();
  run(400);
  ASSERT_EQ(ticks.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ticks[i].first, i + 1);
    // The ticks land at 67, 134, 201, 268 and 335 ms; the rest of the 400 ms must not bring a
    // sixth.
    EXPECT_EQ(ticks[i].second, 67 * (i + 1));
  }
  EXPECT_EQ(completes, 1);
  EXPECT_FALSE(t->running());
  t->start();  // finished: stays finished until reset
  run(200);
  EXPECT_EQ(ticks.size(), 5u);
  t->reset();
  EXPECT_EQ(t->currentCount(), 0);
  t->start();
  run(67);
  EXPECT_EQ(t->currentCount(), 1);
}

TEST_F(Frames, StopAndStartKeepTheCountAndWaitAFullPeriod) {
  auto t = rt.createTimer(1000, 10);
  t->start();
  run(2500, 10);
  EXPECT_EQ(t->currentCount(), 2);
  t->stop();
  run(5000, 10);
  EXPECT_EQ(t->currentCount(), 2);
  t->start();
  // The first 2500 ms gave ticks at 1000 and 2000. The half period left over is lost on stop(), so
  // the third tick needs a full 1000 ms from start().
  run(990, 10);
  EXPECT_EQ(t->currentCount(), 2);
  run(10, 10);
  EXPECT_EQ(t->currentCount(), 3);
}

TEST_F(Frames, LateFramesCatchUpTicksAndHandlersMayEndTheirTimer) {
  auto t = rt.createTimer(10);
  int ticks = 0;
  t->onTick([&](int) { ++ticks; });
  t->start();
  clock.advance(55);
  rt.step();
  EXPECT_EQ(ticks, 5);

  // A handler that destroys its own timer, and one that resets it, stop cleanly.
  auto doomed = rt.createTimer(10, 3);
  int doomedTicks = 0, doomedCompletes = 0;
  doomed->onTick([&](int) { ++doomedTicks; doomed.reset(); });
  doomed->onComplete([&] { ++doomedCompletes; });
  doomed->start();
  auto shaker = rt.createTimer(10, 2);
  int shakerCompletes = 0;
  shaker->onTick([&](int n) { if (n == 2) shaker->reset(); });
  shaker->onComplete([&] { ++shakerCompletes; });
  shaker->start();
  // One step now covers ten periods, so more ticks are still due when doomed destroys itself on
  // tick 1 and when shaker resets on its last tick, 2.
  clock.advance(100);
  rt.step();
  EXPECT_EQ(doomedTicks, 1);
  EXPECT_EQ(doomedCompletes, 0);
  EXPECT_EQ(shaker->currentCount(), 0);
  EXPECT_EQ(shakerCompletes, 0) << "a timer reset by its last tick does not complete";
}

TEST_F(Frames, DelayedCallsRunInTimeOrderAndCanBeCancelled) {
  std::string order;
  rt.callLater(30, [&] { order += 'c'; });
  rt.callLater(10, [&] {
    order += 'a';
    rt.callLater(0, [&] { order += 'n'; });  // made while running: next frame
  });
  auto b = rt.callLater(20, [&] { order += 'b'; });
  auto x = rt.callLater(15, [&] { order += 'x'; });
  rt.scheduler().cancel(x);
  // The three remaining calls are overdue in the same step, so their due times (10, 20, 30)
  // decide, not the order of creation.
  clock.advance(40);
  rt.step();
  EXPECT_EQ(order, "abc");
  EXPECT_FALSE(rt.scheduler().pending(b));
  rt.step();
  EXPECT_EQ(order, "abcn");
}

TEST_F(Frames, FrameStepOrderIsQueueTimersTweensListeners) {
  std::string order;
  struct Probe : Tweenable {
    std::string* out;
    bool getTweenProperty(std::string_view, double& v) const override { v = 0; return true; }
    bool setTweenProperty(std::string_view, double) override { *out += 'w'; return true; }
  };
  auto probe = std::make_shared<Probe>();
  probe->out = &order;
  rt.tweens().to(probe, 10, {{"v", 1}});
  rt.callLater(0, [&] { order += 't'; });
  auto id = rt.frameEvent().add([&] { order += 'f'; });
  rt.completions().post([&] { order += 'q'; });
  clock.advance(16);
  rt.step();
  EXPECT_EQ(order, "qtwf");

  // Listeners may remove themselves and others during the dispatch, and add new ones.
  order.clear();
  // Declared before the listeners because the first one captures it by reference; it is read only
  // during a step, when it holds the second listener's id.
  FrameEvent::Id second = 0;
  rt.frameEvent().remove(id);
  rt.frameEvent().add([&] {
    order += '1';
    rt.frameEvent().remove(second);
    rt.frameEvent().add([&] { order += '3'; });
  });
  second = rt.frameEvent().add([&] { order += '2'; });
  rt.tweens().abortAll();
  rt.step();
  // The first step gives "1": listener 2 is removed before its turn and 3 is too new to run. This
  // one gives "13".
  rt.step();
  EXPECT_EQ(order, "113");
}
