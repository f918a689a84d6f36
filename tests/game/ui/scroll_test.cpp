// Drag scrollers on the real runtime: a flick pages, an overdrag glides back, and coasting and
// settling take the same time at 30 and 60 frames per second.
#include <gtest/gtest.h>

#include <cmath>

#include "game/ui/scroll.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"

namespace {

struct Bench {
  explicit Bench(int fps) : fps(fps), clock(0, 0), rt(clock) {
    list = runtime::Container::create("list");
    list->setX(133);
    rt.stage().addChild(list);
  }
  void frame() {
    ++n;
    clock.setNow(static_cast<int64_t>(std::floor(n * 1000.0 / fps)));
    rt.step();
  }
  // Frames until the scroller rests; returns the virtual ms it took.
  int64_t settle(game::ScrollBase& s, int maxFrames = 2000) {
    const int64_t t0 = clock.nowMs();
    for (int i = 0; i < maxFrames && s.phase() != game::ScrollBase::Phase::Idle; ++i) frame();
    return clock.nowMs() - t0;
  }
  // A finger drag in `steps` pointer moves, one per frame.
  void drag(double x1, double y1, double x2, double y2, int steps) {
    rt.stage().touchDown(1, x1, y1);
    for (int i = 1; i <= steps; ++i) {
      rt.stage().touchMove(1, x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
      frame();
    }
    rt.stage().touchUp(1, x2, y2);
  }
  int fps;
  int n = 0;
  runtime::ManualClock clock;
  runtime::Runtime rt;
  std::shared_ptr<runtime::Container> list;
};

TEST(Scroll, FlickPagesAndOverdragGlidesBackAtBothFrameRates) {
  struct Case {
    const char* what;
    double fromX, toX;
    double startX, endX;
  };
  const Case cases[] = {
      {"short flick left advances one page", 400, 340, 133, 133 - 434},
      {"short flick right from page 1 goes back", 300, 360, 133 - 434, 133},
      {"drag past the first card glides back", 200, 500, 133, 133},
      {"drag past the last card glides back", 500, 100, 133 - 434 * 3, 133 - 434 * 3},
  };
  for (int fps : {30, 60}) {
    for (const auto& c : cases) {
      Bench b(fps);
      b.list->setX(c.startX);
      game::Scroll s(b.rt, nullptr, nullptr, b.list, false, 133 - 434 * 3, 133, fps, 1, 434);
      b.drag(c.fromX, 600, c.toX, 600, 3);
      b.settle(s);
      EXPECT_DOUBLE_EQ(b.list->x(), c.endX) << c.what << " at " << fps << " fps";
    }
  }
}

TEST(Scroll, ReleaseOnAPageBoundaryStaysAndZeroRangeReturnsHome) {
  Bench b(60);
  game::Scroll paged(b.rt, nullptr, nullptr, b.list, false, 133 - 434 * 3, 133, 60, 1, 434);
  b.rt.stage().touchDown(1, 300, 600);
  b.rt.stage().touchUp(1, 300, 600);
  b.settle(paged);
  EXPECT_DOUBLE_EQ(b.list->x(), 133);
  paged.dispose();

  // A short leaderboard: min == max, every drag glides back.
  auto rows = runtime::Container::create("rows");
  rows->setY(240);
  b.rt.stage().addChild(rows);
  game::Scroll flat(b.rt, b.rt.stagePtr(), nullptr, rows, true, 240, 240, 60, 1);
  b.drag(300, 700, 300, 500, 4);
  EXPECT_LT(rows->y(), 240);
  b.settle(flat);
  EXPECT_DOUBLE_EQ(rows->y(), 240);
}

TEST(Scroll, CoastAndSettleTakeTheSameTimeAt30And60Fps) {
  // The same finger speed at both rates: the glide covers the same ground in the same second,
  // and a settle back over 300 units takes the same time.
  double after1s[2], total[2];
  int64_t settleMs[2];
  int i = 0;
  for (int fps : {30, 60}) {
    Bench b(fps);
    b.list->setX(0);
    game::Scroll s(b.rt, nullptr, nullptr, b.list, false, -100000, 100000, fps, 1);
    const double step = 20.0 * 30 / fps;  // 600 units a second
    b.rt.stage().touchDown(1, 300, 600);
    b.rt.stage().touchMove(1, 300 - step, 600);
    b.rt.stage().touchUp(1, 300 - step, 600);
    const int64_t t0 = b.clock.nowMs();
    while (b.clock.nowMs() - t0 < 1000) b.frame();
    after1s[i] = b.list->x();
    b.settle(s);
    total[i] = b.list->x();
    s.dispose();

    game::Scroll edge(b.rt, nullptr, nullptr, b.list, false, b.list->x() + 300, b.list->x() + 300, fps, 1);
    b.rt.stage().touchDown(1, 300, 600);
    b.rt.stage().touchUp(1, 300, 600);
    settleMs[i] = b.settle(edge);
    ++i;
  }
  EXPECT_NEAR(after1s[0], after1s[1], std::abs(after1s[1]) * 0.05);
  EXPECT_NEAR(total[0], total[1], std::abs(total[1]) * 0.05);
  EXPECT_NEAR(settleMs[0], settleMs[1], 100);
}

TEST(Scroll, MaskBoundsDragsAndPauseStopsEverything) {
  Bench b(60);
  auto frame = runtime::Container::create("frame");
  auto pic = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(1, 1, 0xFFFFFFFFu), "bg");
  pic->setScaleX(400);
  pic->setScaleY(400);
  frame->addChild(pic);
  frame->setPosition(100, 100);
  auto mask = runtime::Container::create("mask");
  auto mpic = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(1, 1, 0xFFFFFFFFu), "m");
  mpic->setScaleX(400);
  mpic->setScaleY(200);
  mask->addChild(mpic);
  mask->setPosition(100, 100);
  b.rt.stage().addChild(frame);
  b.rt.stage().addChild(mask);
  auto rows = runtime::Container::create("rows");
  rows->setY(100);
  b.rt.stage().addChild(rows);
  game::Scroll s(b.rt, frame, mask, rows, true, -1000, 100, 60, 1);

  b.drag(200, 400, 200, 350, 3);  // starts inside the frame, outside the mask
  EXPECT_DOUBLE_EQ(rows->y(), 100);
  b.rt.stage().touchDown(1, 200, 250);
  b.rt.stage().touchMove(1, 200, 200);
  EXPECT_DOUBLE_EQ(rows->y(), 50);
  b.rt.stage().touchMove(1, 200, 350);  // leaves the mask: the drag ends and coasts
  EXPECT_EQ(s.phase(), game::ScrollBase::Phase::Coasting);
  b.rt.stage().touchUp(1, 200, 350);
  s.pause();
  const double y = rows->y();
  for (int k = 0; k < 10; ++k) b.frame();
  b.drag(200, 250, 200, 150, 3);
  EXPECT_DOUBLE_EQ(rows->y(), y);
  EXPECT_EQ(s.phase(), game::ScrollBase::Phase::Paused);
}

}  // namespace
