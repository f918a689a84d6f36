/*
 * Checks the headless device's frame timing on a manual clock, and the queue of alerts that a
 * script answers in place of a player.
 */
#include <gtest/gtest.h>

#include "backends/headless/headless.h"
#include "runtime/runtime.h"

namespace {

using namespace backends::headless;

TEST(Headless, FramesFallOnWholeMillisecondsAtTheDeviceRate) {
  for (int fps : {60, 30}) {
    runtime::ManualClock clock(0, 0);
    runtime::Runtime rt(clock);
    Device dev({});
    dev.setFrameRate(fps);
    FrameDriver d(clock, rt, dev);
    std::vector<int64_t> at;
    int id = rt.frameEvent().add([&] { at.push_back(clock.nowMs()); });
    d.wait(1000);
    rt.frameEvent().remove(id);
    EXPECT_EQ(static_cast<int>(at.size()), fps);
    EXPECT_EQ(at.back(), 1000);
    EXPECT_EQ(clock.nowMs(), 1000);
    // A second rarely divides evenly, so steps mix two lengths: 16 and 17 ms at 60 fps, 33 and 34
    // at 30.
    for (size_t i = 1; i < at.size(); ++i) {
      int64_t dt = at[i] - at[i - 1];
      EXPECT_TRUE(dt == 1000 / fps || dt == 1000 / fps + 1) << dt;
    }
  }
}

TEST(Headless, AlertsAnswerByCaptionOrNumber) {
  Alerts a;
  std::vector<int> got;
  a.show({"t", "m", {"Yes", "No"}}, [&](int b) { got.push_back(b); });
  a.show({"t2", "m2", {"OK"}}, [&](int b) { got.push_back(10 + b); });
  EXPECT_FALSE(a.press("Maybe"));
  EXPECT_TRUE(a.press("No"));
  EXPECT_EQ(a.current()->title, "t2");
  // Numbers count from 1 but the callback gets an index from 0, so "1" picks OK and records 10 +
  // 0.
  EXPECT_TRUE(a.press("1"));
  EXPECT_FALSE(a.hasOpen());
  EXPECT_FALSE(a.press("OK"));
  EXPECT_EQ(got, (std::vector<int>{1, 10}));
}

}  // namespace
