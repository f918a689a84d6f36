// Drag scrollers on the real runtime: a flick pages, an overdrag glides back, and coasting and
// settling take the same time at 30 and 60 frames per second.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/camera.h"
#include "engine/object3d.h"
#include "engine/view.h"
#include "game/ui/scroll.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"

namespace {

// A runtime on a hand-driven clock with one list on its stage. The clock is declared before the
// runtime because members are built in declaration order and the runtime takes the clock.
struct Bench {
  explicit Bench(int fps) : fps(fps), clock(0, 0), rt(clock) {
    list = runtime::Container::create("list");
    list->setX(133);
    rt.stage().addChild(list);
  }
  void frame() {
    ++n;
    // The time is computed from the frame count instead of adding a rounded step, so rounding
    // never builds up: at 60 fps the frames fall at 16, 33 and 50 ms.
    clock.setNow(static_cast<int64_t>(std::floor(n * 1000.0 / fps)));
    rt.step();
  }
  // Frames until the scroller rests; returns the virtual ms it took.
  int64_t settle(game::ScrollBase& s, int maxFrames = 2000) {
    const int64_t t0 = clock.nowMs();
    // The frame limit keeps a scroller that never rests from hanging the test. Reaching it is not
    // reported here, so callers check the final position or time themselves.
    for (int i = 0; i < maxFrames && s.phase() != game::ScrollBase::Phase::Idle; ++i) frame();
    return clock.nowMs() - t0;
  }
  // A finger drag in `steps` pointer moves, one per frame.
  void drag(double x1, double y1, double x2, double y2, int steps) {
    // Moves are evenly spaced and the last one lands on the end point: 400 to 340 in 3 steps gives
    // 380, 360, 340. The release follows without another frame, so no idle time dilutes the flick.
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
  // Page n rests at 133 - 434n, so the four pages lie at 133, -301, -735 and -1169. The first
  // flick moves the list only 60 units, far less than half a page, and must still reach -301.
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
      // The flag false scrolls along x, and true, used further down, along y. The lowest and
      // highest positions follow, and the last argument is the page length; leaving it out gives
      // free coasting.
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
  // The first scroller is finished with before a second one is set up on the same stage.
  paged.dispose();

  // A short leaderboard: min == max, every drag glides back.
  auto rows = runtime::Container::create("rows");
  rows->setY(240);
  b.rt.stage().addChild(rows);
  game::Scroll flat(b.rt, b.rt.stagePtr(), nullptr, rows, true, 240, 240, 60, 1);
  b.drag(300, 700, 300, 500, 4);
  // Checked before settling, since a list that never moved would also pass the final comparison
  // with 240.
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
    // One move is 20 units at 30 fps and 10 at 60, so the distance per second matches. The limits
    // are far enough away that the coast does not meet an edge.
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

    // Both limits sit 300 units right of where the list rests, so a touch without any movement is
    // enough to start a settle of exactly that length.
    game::Scroll edge(b.rt, nullptr, nullptr, b.list, false, b.list->x() + 300, b.list->x() + 300, fps, 1);
    b.rt.stage().touchDown(1, 300, 600);
    b.rt.stage().touchUp(1, 300, 600);
    settleMs[i] = b.settle(edge);
    ++i;
  }
  EXPECT_NEAR(after1s[0], after1s[1], std::abs(after1s[1]) * 0.05);
  EXPECT_NEAR(total[0], total[1], std::abs(total[1]) * 0.05);
  // The tolerance is about three frames at 30 fps, since a settle can only be seen to end on a
  // frame.
  EXPECT_NEAR(settleMs[0], settleMs[1], 100);
}

TEST(Scroll, MaskBoundsDragsAndPauseStopsEverything) {
  Bench b(60);
  auto frame = runtime::Container::create("frame");
  // A single pixel scaled up gives a touch area of known size: the frame spans 100 to 500 both
  // ways, while the mask below covers only 100 to 300 vertically.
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
  // This drag starts and ends inside the mask, so only the pause can explain why the rows stay
  // put.
  b.drag(200, 250, 200, 150, 3);
  EXPECT_DOUBLE_EQ(rows->y(), y);
  EXPECT_EQ(s.phase(), game::ScrollBase::Phase::Paused);
}

// A closet-like carousel: a container 1000 units in front of the camera, 13 pages of 600.
struct Carousel {
  // The camera looks at the origin from 1000 units away, and the box starts there. That distance
  // must agree with the depth of 1000 handed to each Scroll3D, or finger and box would move by
  // different amounts.
  explicit Carousel(int fps) : b(fps), view(std::make_shared<engine::View3D>()) {
    view->camera()->z = -1000;
    view->camera()->lookAt(engine::Vec3(0));
    box = std::make_shared<engine::Object3D>("scrollContainer");
    view->scene()->addChild(box);
  }
  // The same finger speed at every rate: one pointer move per frame for `ms`.
  void drag(double x1, double x2, int ms) {
    // 100 ms gives 3 moves at 30 fps and 6 at 60. At least one move is sent, however short the
    // time.
    const int steps = std::max(1, ms * b.fps / 1000);
    b.drag(x1, 500, x2, 500, steps);
  }
  Bench b;
  std::shared_ptr<engine::View3D> view;
  std::shared_ptr<engine::Object3D> box;
};

TEST(Scroll3D, PagesLandAndSettleAlikeAt30And60Fps) {
  struct Case {
    const char* what;
    double startX;
    double fromX, toX;  // canvas units
    int ms;
    double endX;
  };
  // One canvas unit is about 1.016 world units at this depth. The slow drag of 250 thus covers
  // some 254 of a 600-unit page, under half, and the quick flick of 490 about 498; both must end
  // exactly one page on.
  const Case cases[] = {
      {"a short flick left advances one page", 0, 400, 300, 100, -600},
      {"a short flick right goes back a page", -1200, 300, 400, 100, -600},
      {"a quick flick nearly a page long still advances one page", 0, 520, 30, 130, -600},
      {"a slow drag of less than half a page still moves on a page", -600, 500, 250, 600, -1200},
      {"past the first page glides back", 0, 200, 500, 200, 0},
      {"past the last page glides back", -7200, 500, 100, 200, -7200},
      {"a touch without a move stays on its page", -1800, 300, 300, 0, -1800},
  };
  for (const auto& c : cases) {
    double end[2];
    int64_t ms[2];
    int i = 0;
    for (int fps : {30, 60}) {
      Carousel k(fps);
      k.box->x = static_cast<float>(c.startX);
      game::Scroll3D s(k.b.rt, k.view, nullptr, k.box, "x", -600 * 12, 0, fps, 1000, 600);
      // A duration of 0 bypasses drag(), which would send one move even then.
      if (c.ms > 0) k.drag(c.fromX, c.toX, c.ms);
      else {
        k.b.rt.stage().touchDown(1, c.fromX, 500);
        k.b.rt.stage().touchUp(1, c.fromX, 500);
      }
      ms[i] = k.b.settle(s);
      end[i] = k.box->x;
      EXPECT_DOUBLE_EQ(end[i], c.endX) << c.what << " at " << fps << " fps";
      ++i;
    }
    EXPECT_NEAR(ms[0], ms[1], 70) << c.what << ": settling takes the same time";
  }
}

TEST(Scroll3D, CoastWithoutPagesCoversTheSameGroundInTheSameTime) {
  double far[2];
  int64_t ms[2];
  int i = 0;
  for (int fps : {30, 60}) {
    Carousel k(fps);
    game::Scroll3D s(k.b.rt, k.view, nullptr, k.box, "x", -100000, 100000, fps, 1000);
    k.drag(400, 300, 100);
    ms[i] = k.b.settle(s);
    far[i] = k.box->x;
    ++i;
  }
  // The finger itself accounts for only about 100 units, so passing -200 proves that the box
  // coasted on after the release.
  EXPECT_LT(far[1], -200);
  EXPECT_NEAR(far[0], far[1], std::abs(far[1]) * 0.05);
  EXPECT_NEAR(ms[0], ms[1], 70);
}

TEST(Scroll3D, FollowsTheFingerAlongItsAxisOnly) {
  Carousel k(60);
  k.box->y = 65;
  game::Scroll3D s(k.b.rt, k.view, nullptr, k.box, "x", -100000, 100000, 60, 1000);
  auto& st = k.b.rt.stage();
  st.touchDown(1, 300, 500);
  st.touchMove(1, 400, 400);
  // 100 canvas units to the right at 1000 units deep: about 100 world units, and no rise.
  EXPECT_NEAR(k.box->x, 100 * 2 * std::tan(30 * M_PI / 180) * 1000 / 1136, 2);
  // The finger also rose by 100 units, but the height set at the start must remain.
  EXPECT_EQ(k.box->y, 65);
  // Coasting stops on the scrolled axis alone: the vertical move is ignored.
  st.touchMove(1, 400.5, 300);
  st.touchUp(1, 400.5, 300);
  k.b.frame();
  // The last move was half a unit along x and 100 along y. Had the vertical part counted as speed,
  // the box would still be coasting after one frame.
  EXPECT_EQ(s.phase(), game::ScrollBase::Phase::Idle);
}

TEST(Scroll3D, KeepsTheGrabbedPointUnderTheFingerOnAWideView) {
  // A tall phone: the view spans 840 canvas units from x -100, at 1.6875 pixels a unit.
  struct Case {
    const char* what;
    float width, height, x, y;
  };
  const Case cases[] = {
      {"the canvas itself", 640, 1136, 0, 0},
      {"phone, wider than the canvas", 840 * 1.6875f, 1920, -100, 0},
      {"tablet", 1052 * 1.8f, 1136 * 1.8f, -206, 0},
  };
  for (const auto& c : cases) {
    Carousel k(60);
    k.view->setSize(c.width, c.height);
    k.view->x = c.x;
    k.view->y = c.y;
    game::Scroll3D s(k.b.rt, k.view, nullptr, k.box, "x", -100000, 100000, 60, 1000);
    // Pixels per canvas unit, with the view's extra width split evenly over both sides: the phone
    // gives 1417.5 / 840 = 1.6875.
    const double perUnit = c.width / (640 - 2 * c.x);
    auto underFinger = [&](double cx, double cy) {
      return k.view->unproject(static_cast<float>((cx - c.x) * perUnit), static_cast<float>((cy - c.y) * perUnit), 1000);
    };
    const engine::Vec3 grabbed = underFinger(250, 500);
    auto& st = k.b.rt.stage();
    st.touchDown(1, 250, 500);
    st.touchMove(1, 450, 500);
    // The box started at x 0, so its present x is how far the grabbed point has travelled.
    // Projecting that point back must give the finger's position, and this is done before the
    // release so that no coasting interferes.
    const engine::Vec3 nowAt = k.view->project(grabbed + engine::Vec3(k.box->x, 0, 0));
    EXPECT_NEAR(nowAt.x / perUnit + c.x, 450, 1) << c.what;
    st.touchUp(1, 450, 500);
  }
}

}  // namespace
