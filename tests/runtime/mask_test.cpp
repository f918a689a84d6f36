// Clipping masks in the display tree: where a masked list can be touched, and what a removed
// or destroyed mask leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "runtime/display.h"

using namespace runtime;

namespace {

std::shared_ptr<Bitmap> box(const std::string& name, int w, int h, double x = 0, double y = 0) {
  auto b = Bitmap::create(std::make_shared<BitmapData>(w, h, 0xFF336699), name);
  b->setPosition(x, y);
  return b;
}

// A scrolled list as the leaderboard builds it: a window at (30, 240) of 540 x 300 and a list of
// ten touchable 60-unit rows laid over it, scrolled up by `scroll`.
struct ScrolledList {
  std::shared_ptr<Stage> stage = Stage::create();
  std::shared_ptr<Container> panel = Container::create("mc_ranking");
  std::shared_ptr<Bitmap> window = box("mc_mask", 540, 300, 10, 240);
  std::shared_ptr<Container> list = Container::create("mc_list");
  std::vector<std::shared_ptr<Bitmap>> rows;

  explicit ScrolledList(double scroll) {
    panel->setX(20);
    stage->addChild(panel);
    panel->addChild(window);
    panel->addChild(list);
    list->setPosition(10, 240 - scroll);
    for (int i = 0; i < 10; ++i) {
      rows.push_back(box("row" + std::to_string(i), 540, 60, 0, 60.0 * i));
      rows.back()->addEventListener(EventType::Click, [](const Event&) {});
      list->addChild(rows.back());
    }
    list->setMask(window);
  }
  // The row touched at a canvas height in the middle of the window's width.
  std::string rowAt(double y) const {
    DisplayObject* hit = stage->hitTest(300, y);
    return hit == stage.get() ? "-" : hit->name();
  }
};

}  // namespace

TEST(Mask, RegionIsTheMasksBoundsOnTheCanvas) {
  auto stage = Stage::create();
  auto holder = Container::create("holder");
  holder->setPosition(100, 50);
  holder->setScale(2);
  auto window = box("window", 40, 30, 5, 10);  // canvas (110, 70) .. (190, 130)
  stage->addChild(holder);
  holder->addChild(window);
  auto item = box("item", 500, 500);
  stage->addChild(item);

  Point q[4];
  EXPECT_FALSE(item->maskQuad(q)) << "no mask yet";
  EXPECT_TRUE(item->insideMask({1000, 1000}));
  item->setMask(window);
  EXPECT_EQ(item->mask(), window);
  EXPECT_TRUE(window->isMask());
  ASSERT_TRUE(item->maskQuad(q));
  EXPECT_NEAR(q[0].x, 110, 1e-9);
  EXPECT_NEAR(q[0].y, 70, 1e-9);
  EXPECT_NEAR(q[2].x, 190, 1e-9);
  EXPECT_NEAR(q[2].y, 130, 1e-9);
  EXPECT_EQ(item->width(), 500) << "a mask clips what shows, not the item's size";

  struct Case {
    Point p;
    bool inside;
  } cases[] = {{{110, 70}, true}, {{189.9, 129.9}, true}, {{190, 100}, false}, {{150, 69}, false}, {{100, 100}, false}};
  for (const auto& c : cases) EXPECT_EQ(item->insideMask(c.p), c.inside) << c.p.x << "," << c.p.y;

  // A turned mask clips to its turned rectangle, not to the box around it.
  window->setRotation(45);
  const Point corner = window->localToGlobal({0, 0});
  EXPECT_FALSE(item->insideMask({corner.x + 40, corner.y + 2})) << "inside the box around it, outside the mask";
  EXPECT_TRUE(item->insideMask(window->localToGlobal({20, 15})));

  item->setMask(item);  // refused
  EXPECT_EQ(item->mask(), window);
}

TEST(Mask, TouchesReachOnlyTheRowsInsideTheWindow) {
  struct Case {
    double scroll, y;
    std::string row;
  } cases[] = {
      {0, 250, "row0"},   {0, 535, "row4"},    {0, 545, "-"},  // the fifth row ends at the window's bottom
      {0, 600, "-"},      {0, 235, "-"},                       // below and above the window
      {200, 245, "row3"}, {200, 230, "-"},                     // scrolled: row 3 at the top, rows 0-2 hidden
      {200, 300, "row4"},
  };
  for (const auto& c : cases) {
    ScrolledList s(c.scroll);
    EXPECT_EQ(s.rowAt(c.y), c.row) << "scroll " << c.scroll << ", y " << c.y;
  }

  // The masked list's art does not reach outside either, nor does the mask itself.
  ScrolledList s(200);
  EXPECT_FALSE(s.list->hitsShape({300, 230}));
  EXPECT_TRUE(s.list->hitsShape({300, 300}));
  EXPECT_FALSE(s.window->hitsShape({300, 300})) << "a mask is not there to touch";
  EXPECT_FALSE(s.panel->hitsShape({300, 230})) << "the panel's art is the window and the masked list";

  // Touch events follow the hit test: a tap below the window reaches no row.
  int taps = 0;
  s.rows[9]->addEventListener(EventType::Click, [&](const Event&) { ++taps; });
  s.stage->touchDown(1, 300, 245 + 6 * 60);  // where row 9 lies, outside the window
  s.stage->touchUp(1, 300, 245 + 6 * 60);
  EXPECT_EQ(taps, 0);
  s.list->setY(240 - 9 * 60);
  s.stage->touchDown(1, 300, 250);
  s.stage->touchUp(1, 300, 250);
  EXPECT_EQ(taps, 1);
}

TEST(Mask, RemovedOrDestroyedMaskStopsClipping) {
  ScrolledList s(0);
  EXPECT_EQ(s.rowAt(600), "-");
  s.list->setMask(nullptr);
  EXPECT_EQ(s.rowAt(600), "row6") << "without its mask the whole list is there again";
  EXPECT_FALSE(s.window->isMask());

  // A mask used by an item that goes away is a plain item again.
  {
    auto other = box("other", 10, 10);
    other->setMask(s.window);
    EXPECT_TRUE(s.window->isMask());
  }
  EXPECT_FALSE(s.window->isMask());

  // Moving the mask to another item frees the first.
  s.list->setMask(s.window);
  auto window2 = box("window2", 10, 10);
  s.list->setMask(window2);
  EXPECT_FALSE(s.window->isMask());
  EXPECT_TRUE(window2->isMask());

  // A mask that is destroyed leaves the list unclipped rather than hidden.
  s.list->setMask(s.window);
  s.window->removeFromParent();
  s.window.reset();
  EXPECT_EQ(s.list->mask(), nullptr);
  EXPECT_EQ(s.rowAt(600), "row6");
}
