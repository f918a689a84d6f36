// The 3D view's resolution follows how long frames take: down when they come late, back up
// when there is room, never out of its range, and a failed step up waits longer next time.
#include <gtest/gtest.h>

#include "render/resolution.h"

namespace {

constexpr double kPeriod = 1000.0 / 30;

// Frames of the given work time until the scale changes (or the limit).
int framesUntilChange(render::ResolutionGovernor& g, double workMs, int limit = 2000) {
  for (int i = 1; i <= limit; ++i)
    if (g.frame(workMs, kPeriod)) return i;
  return -1;
}

TEST(ResolutionGovernor, LateFramesLowerItAndRoomRaisesItWithinItsRange) {
  render::ResolutionGovernor g;
  EXPECT_FLOAT_EQ(g.scale(), 1.f);
  EXPECT_EQ(framesUntilChange(g, kPeriod * 0.5, 300), -1) << "at full resolution there is nothing to raise";
  EXPECT_EQ(framesUntilChange(g, kPeriod * 0.9, 300), -1) << "frames in time keep it";
  EXPECT_EQ(framesUntilChange(g, kPeriod * 1.5), 3) << "three late frames in a row take a step down";
  EXPECT_LT(g.scale(), 1.f);
  for (int i = 0; i < 40; ++i) framesUntilChange(g, kPeriod * 3);
  EXPECT_FLOAT_EQ(g.scale(), render::ResolutionGovernor::kMin) << "never below its floor";
  // Plenty of room: back up step by step to full.
  for (int i = 0; i < 40 && g.scale() < 1.f; ++i) framesUntilChange(g, kPeriod * 0.3);
  EXPECT_FLOAT_EQ(g.scale(), 1.f);
  // Nonsense times change nothing.
  EXPECT_FALSE(g.frame(-1, kPeriod));
  EXPECT_FALSE(g.frame(50, 0));
}

TEST(ResolutionGovernor, AStepUpThatMakesFramesLateWaitsLongerBeforeTheNext) {
  render::ResolutionGovernor g;
  framesUntilChange(g, kPeriod * 2);  // one step down
  const float low = g.scale();
  // Where the display's wait hides the room (work near the period), it still tries a step up.
  const int first = framesUntilChange(g, kPeriod * 0.95);
  ASSERT_GT(first, 0);
  EXPECT_GT(g.scale(), low);
  framesUntilChange(g, kPeriod * 2);  // the step up was too much: down again at once
  const int second = framesUntilChange(g, kPeriod * 0.95);
  EXPECT_GT(second, first * 3 / 2) << "the next try waits longer";
}

}  // namespace
