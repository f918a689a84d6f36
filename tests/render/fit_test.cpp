/*
 * Checks the arithmetic that scales one rectangle into another without cropping or distortion,
 * using hand-computed expectations. The fits come from plain sizes, so no graphics context is
 * needed. Each fit is then queried for its visible source area, chained with a second fit, or
 * inverted.
 */
#include "render/fit.h"

#include <gtest/gtest.h>

namespace {

struct FitCase {
  float targetW, targetH;
  // Scale is the smaller of the two side ratios; the leftover on the other axis is halved into an
  // offset. For 1536 x 2048 that is 2048/1136 = 1.803, leaving about 191 pixels on each side.
  float scale, offX, offY;
  float visibleW, visibleH;
};

// The design canvas on the screens the game is tuned for.
TEST(ShowAll, CanvasOnScreens) {
  const FitCase cases[] = {
      {640, 1136, 1, 0, 0, 640, 1136},
      {1080, 1920, 1080.f / 640, 0, (1920 - 1136 * 1080.f / 640) / 2, 640, 1920 / (1080.f / 640)},
      {1536, 2048, 2048.f / 1136, (1536 - 640 * 2048.f / 1136) / 2, 0, 1536 / (2048.f / 1136), 1136},
      {1125, 2436, 1125.f / 640, 0, (2436 - 1136 * 1125.f / 640) / 2, 640, 2436 / (1125.f / 640)},
  };
  for (const auto& c : cases) {
    render::Fit f = render::showAll(640, 1136, c.targetW, c.targetH);
    EXPECT_FLOAT_EQ(f.scale, c.scale) << c.targetW << "x" << c.targetH;
    EXPECT_NEAR(f.offsetX, c.offX, 1e-3);
    EXPECT_NEAR(f.offsetY, c.offY, 1e-3);
    render::Rect v = render::visibleSource(f, c.targetW, c.targetH);
    EXPECT_NEAR(v.w, c.visibleW, 0.01);
    EXPECT_NEAR(v.h, c.visibleH, 0.01);
  }
}

TEST(ShowAll, VisibleAreaOfTheTuningScreens) {
  // 4:3 shows 852 units across; a 1125 x 2436 phone 1386 units high.
  EXPECT_NEAR(render::visibleSource(render::showAll(640, 1136, 1536, 2048), 1536, 2048).w, 852, 0.5);
  render::Rect tall = render::visibleSource(render::showAll(640, 1136, 1125, 2436), 1125, 2436);
  EXPECT_NEAR(tall.h, 1386, 0.5);
  // Negative because the visible area starts above the canvas: the 219.6 pixel offset divided by
  // the scale 1.758 is about 125 units.
  EXPECT_NEAR(tall.y, -125, 0.5);
}

TEST(ShowAll, ComposesAndInverts) {
  // Canvas onto a 1080 x 1920 device, the device onto a half-size window with side bars.
  render::Fit dev = render::showAll(640, 1136, 1080, 1920);
  render::Fit win = render::showAll(1080, 1920, 700, 960);
  // The receiver applies first, then the argument: canvas y 568 becomes 960 on the device, then
  // 480 in the window.
  render::Fit both = dev.then(win);
  for (float u : {0.f, 320.f, 640.f}) {
    float direct = win.toTargetX(dev.toTargetX(u));
    EXPECT_NEAR(both.toTargetX(u), direct, 1e-3);
    EXPECT_NEAR(both.toSourceX(both.toTargetX(u)), u, 1e-3);
  }
  EXPECT_NEAR(both.toTargetY(568), 480, 1e-3);  // canvas centre lands on the window centre
}

TEST(ShowAll, DegenerateSizesDoNotDivideByZero) {
  render::Fit f = render::showAll(640, 1136, 0, 500);
  EXPECT_EQ(f.scale, 0);
  // A zero scale must yield an empty area, since dividing by it would give infinity or NaN.
  EXPECT_EQ(render::visibleSource(f, 0, 500).w, 0);
}

TEST(FitWindow, KeepsAspectAndNeverUpscales) {
  struct {
    // Device size, maximum size, expected size. A maximum of 0 x 0 leaves the size unchanged, and
    // an empty device side gives 1 x 1.
    int dw, dh, mw, mh, w, h;
  } cases[] = {
      {1080, 1920, 1280, 1024, 576, 1024},
      {720, 1280, 3000, 3000, 720, 1280},
      {1920, 1080, 1280, 1024, 1280, 720},
      {1080, 1920, 0, 0, 1080, 1920},
      {0, 100, 100, 100, 1, 1},
  };
  for (const auto& c : cases) {
    render::Size s = render::fitWindow(c.dw, c.dh, c.mw, c.mh);
    EXPECT_EQ(s.w, c.w) << c.dw << "x" << c.dh << " in " << c.mw << "x" << c.mh;
    EXPECT_EQ(s.h, c.h);
  }
}

}  // namespace
