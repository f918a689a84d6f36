// The leaderboard panel of the real game on the embedded cloud: its list, scrolled by a drag,
// is drawn and touched only inside its window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "render/canvas2d.h"
#include "render/paint.h"
#include "render/text.h"
#include "rig.h"

namespace {

constexpr int kW = 270, kH = 480;  // the 640 x 1136 canvas at 0.42 pixels a unit

render::Image picture(const runtime::DisplayObject& root) {
  render::Canvas2D canvas(render::sharedText());
  canvas.build(root, render::showAll(640, 1136, kW, kH));
  render::Image img;
  img.width = kW;
  img.height = kH;
  img.rgba.assign(size_t(kW) * kH * 4, 0);
  render::composeCanvas(canvas, img);
  return img;
}

TEST(RankingPanel, TheListShowsAndTakesTouchesOnlyInsideItsWindow) {
  ft::Rig r({.cloud = true, .profile = {{"_tutorialDone", true}, {"_playCount", 4}, {"_sumKills", 9}}});
  ASSERT_TRUE(r.until([&] { return r.visible("mc_home.btn_ranking") && r.g().onScreen(game::Screen::Home); }, 30000));
  r.wait(1000);
  r.tap("mc_home.btn_ranking");
  r.wait(500);
  r.tap("mc_ranking.tf_allTime");  // every ghost's all-time kills: a list far longer than its window
  r.wait(300);
  auto list = std::dynamic_pointer_cast<runtime::Container>(r.item("mc_ranking.mc_list"));
  auto window = r.item("mc_ranking.mc_mask");
  ASSERT_TRUE(list && window);
  ASSERT_TRUE(r.visible("mc_ranking.mc_list"));
  EXPECT_EQ(list->mask(), window) << "the scroller installs its window as the list's mask";
  const runtime::Rect w = window->boundsIn(nullptr);
  ASSERT_GT(list->height(), w.height + 200);

  // Drag the list up through its frame, as a finger would, and let it coast.
  runtime::Stage& stage = r.rt().stage();
  const double x = w.x + w.width / 2;
  stage.touchDown(1, x, w.bottom() - 20);
  for (int i = 1; i <= 10; ++i) {
    stage.touchMove(1, x, w.bottom() - 20 - 40 * i);
    r.frames(1);
  }
  stage.touchUp(1, x, w.y + 40);
  r.wait(2000);
  ASSERT_LT(list->y(), w.y - 200) << "the list scrolled";

  // Drawn: with and without the list, the pictures differ only inside the window.
  render::Image with = picture(stage);
  list->setVisible(false);
  render::Image without = picture(stage);
  list->setVisible(true);
  const render::Fit fit = render::showAll(640, 1136, kW, kH);
  const int x0 = int(fit.toTargetX(float(w.x))), x1 = int(std::ceil(fit.toTargetX(float(w.right()))));
  const int y0 = int(fit.toTargetY(float(w.y))), y1 = int(std::ceil(fit.toTargetY(float(w.bottom()))));
  int inside = 0, outside = 0;
  for (int py = 0; py < kH; ++py)
    for (int px = 0; px < kW; ++px) {
      const size_t i = (size_t(py) * kW + px) * 4;
      const bool differs = std::abs(with.rgba[i] - without.rgba[i]) + std::abs(with.rgba[i + 1] - without.rgba[i + 1]) +
                               std::abs(with.rgba[i + 2] - without.rgba[i + 2]) > 6;
      if (!differs) continue;
      (px >= x0 && px < x1 && py >= y0 && py < y1 ? inside : outside) += 1;
    }
  EXPECT_GT(inside, 1000) << "rows inside the window";
  EXPECT_EQ(outside, 0) << "no row drawn outside it";

  // Touched: a row scrolled above the window is not there to tap; one inside it is.
  auto first = list->child("mc_frame0");
  runtime::DisplayPtr shown;
  for (int i = 1; !shown && list->child("mc_frame" + std::to_string(i)); ++i) {
    auto row = list->child("mc_frame" + std::to_string(i));
    const runtime::Rect b = row->boundsIn(nullptr);
    if (w.contains(b.x + b.width / 2, b.y + b.height / 2)) shown = row;
  }
  ASSERT_TRUE(first && shown);
  // Handlers registered as the game registers them: the ancestors pass touches down.
  for (auto* p = list.get(); p; p = p->parent()) p->setTouchChildren(true);
  int taps = 0;
  first->addEventListener(runtime::EventType::Click, [&](const runtime::Event&) { ++taps; });
  shown->addEventListener(runtime::EventType::Click, [&](const runtime::Event&) { taps += 100; });
  const runtime::Rect hidden = first->boundsIn(nullptr), seen = shown->boundsIn(nullptr);
  ASSERT_LT(hidden.bottom(), w.y) << "row 1 is above the window";
  EXPECT_NE(stage.hitTest(x, hidden.y + hidden.height / 2), first.get());
  EXPECT_EQ(stage.hitTest(x, seen.y + seen.height / 2), shown.get());
  r.tapItem(first);
  r.tapItem(shown);
  EXPECT_EQ(taps, 100);
}

}  // namespace
