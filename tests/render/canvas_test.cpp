// The 2D pass without GL: masks cut the quads, filters paint a cached layer under their item,
// and the software compositor shows what the GL pass would.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "canvas_scenes.h"
#include "render/canvas2d.h"
#include "render/paint.h"

namespace {

using scenes::at;
using scenes::isGrey;
using scenes::Rgb;

render::Image draw(render::Canvas2D& canvas, const runtime::DisplayObject& root) {
  canvas.build(root, scenes::fit());
  render::Image img;
  img.width = scenes::kW;
  img.height = scenes::kH;
  img.rgba.assign(size_t(img.width) * img.height * 4, 0);
  render::composeCanvas(canvas, img);
  return img;
}

bool isRed(Rgb c) { return c.r > 200 && c.g < 40 && c.b < 40; }
bool isBlue(Rgb c) { return c.b > 200 && c.r < 40 && c.g < 40; }

TEST(CanvasMask, AMaskedListShowsOnlyItsWindow) {
  scenes::MaskedList s;
  render::Canvas2D canvas(render::sharedText());
  render::Image img = draw(canvas, *s.stage);

  struct Case {
    double x, y;
    const char* what;
  } cases[] = {
      {300, 310, "red"},   // row 2 at the window's top (rows 0-1 and most of 2 scrolled above)
      {300, 333, "blue"},  // row 3's band: 3 * 50 - 120 = 30 units into the window
      {300, 590, "red"},   // the last visible row, cut at the window's bottom
      {300, 295, "grey"},  // above the window: rows scrolled out are not drawn
      {300, 620, "grey"},  // below it
      {90, 450, "grey"},   {510, 450, "grey"},  // beside it
  };
  for (const auto& c : cases) {
    Rgb p = at(img, c.x, c.y);
    std::string what = isRed(p) ? "red" : isBlue(p) ? "blue" : isGrey(p) ? "grey" : "other";
    EXPECT_EQ(what, c.what) << c.x << "," << c.y << " = " << p.r << " " << p.g << " " << p.b;
  }
  // The window is not drawn (it is white), and rows wholly outside it are not emitted at all.
  EXPECT_LE(canvas.quadCount(), 1u + 2 * 8) << "the background and the rows that touch the window";

  // Scrolled to the end and back: the clip follows the list, not the first picture.
  s.list->setY(300 - 19 * 50);
  img = draw(canvas, *s.stage);
  EXPECT_TRUE(isBlue(at(img, 300, 302))) << "the last row's band at the window's top";
  EXPECT_TRUE(isGrey(at(img, 300, 360))) << "nothing after the last row";

  // Without the mask the whole list shows again, and so does the window.
  s.list->setMask(nullptr);
  img = draw(canvas, *s.stage);
  EXPECT_TRUE(isRed(at(img, 300, 280))) << "row 18, above the window";
}

TEST(CanvasMask, ATurnedMaskClipsToItsTurnedRectangle) {
  scenes::MaskedList s;
  s.window->setRotation(30);
  render::Canvas2D canvas(render::sharedText());
  render::Image img = draw(canvas, *s.stage);
  // Just inside the window's top edge shows the list; just outside its top and right edges,
  // still over the list and inside the turned window's bounding box, shows the stage.
  struct Case {
    runtime::Point local;
    bool list;
  } cases[] = {{{200, 10}, true}, {{390, 150}, true}, {{200, -10}, false}, {{410, 150}, false}};
  for (const auto& c : cases) {
    const runtime::Point p = s.window->localToGlobal(c.local);
    EXPECT_EQ(!isGrey(at(img, p.x, p.y)), c.list) << c.local.x << "," << c.local.y;
  }
}

TEST(CanvasMask, NestedMasksKeepWhatBothLetThrough) {
  scenes::MaskedList s;
  auto outer = runtime::Container::create("outer");
  auto outerWindow = scenes::box("outerWindow", 200, 1136, 0xFFFFFFFF, 0, 0);
  s.stage->addChild(outerWindow);
  s.stage->addChild(outer);
  outer->addChild(s.list);  // the list keeps its own window
  outer->setMask(outerWindow);
  render::Canvas2D canvas(render::sharedText());
  render::Image img = draw(canvas, *s.stage);
  EXPECT_FALSE(isGrey(at(img, 150, 450)));
  EXPECT_TRUE(isGrey(at(img, 300, 450))) << "inside the list's window, outside the outer one";
  EXPECT_TRUE(isGrey(at(img, 150, 250))) << "inside the outer window, outside the list's";
}

TEST(CanvasFilters, DropShadowFallsBelowAndGlowGoesAllRound) {
  scenes::Filtered s;
  render::Canvas2D canvas(render::sharedText());
  render::Image img = draw(canvas, *s.stage);
  auto dark = [](Rgb c) { return c.r < 100 && c.g < 100 && c.b < 100; };
  auto reddish = [](Rgb c) { return c.r > 150 && c.g < 110 && c.b < 110; };
  auto white = [](Rgb c) { return c.r > 250 && c.g > 250 && c.b > 250; };
  struct Case {
    double x, y;
    std::function<bool(Rgb)> test;
    const char* what;
  } cases[] = {
      {150, 250, white, "the shadowed square itself"},
      {150, 312, dark, "its shadow, 20 units below"},
      {150, 190, isGrey, "nothing above it"},
      {90, 250, isGrey, "nor beside it"},
      {450, 650, white, "the glowing square"},
      {450, 595, reddish, "glow above"},  {450, 705, reddish, "glow below"},
      {395, 650, reddish, "glow left"},   {505, 650, reddish, "glow right"},
      {450, 560, isGrey, "the glow fades out"},
  };
  for (const auto& c : cases) {
    Rgb p = at(img, c.x, c.y);
    EXPECT_TRUE(c.test(p)) << c.what << ": " << p.r << " " << p.g << " " << p.b;
  }
}

TEST(CanvasFilters, LayersArePaintedOnceAndFollowMovesAndFades) {
  scenes::Filtered s;
  render::Canvas2D canvas(render::sharedText());
  draw(canvas, *s.stage);
  const uint64_t first = canvas.filterPaints();
  EXPECT_EQ(first, 2u);
  draw(canvas, *s.stage);
  EXPECT_EQ(canvas.filterPaints(), first) << "an unchanged item reuses its layer";

  // Moving and fading reuse it; the shadow moves with the square.
  s.shadowed->setPosition(300, 300);
  s.glowing->setAlpha(0.5);
  render::Image img = draw(canvas, *s.stage);
  EXPECT_EQ(canvas.filterPaints(), first);
  EXPECT_TRUE(isGrey(at(img, 150, 312))) << "no shadow left where the square was";
  Rgb moved = at(img, 350, 412);
  EXPECT_LT(moved.r, 100);

  // A bounce stretches the layer while the item grows, then paints it once at the size it
  // rests at.
  const uint64_t beforeBounce = canvas.filterPaints();
  for (int i = 1; i <= 10; ++i) {
    s.glowing->setScale(1 + 0.02 * i);
    draw(canvas, *s.stage);
  }
  EXPECT_EQ(canvas.filterPaints(), beforeBounce) << "stretched while it moves";
  img = draw(canvas, *s.stage);
  EXPECT_EQ(canvas.filterPaints(), beforeBounce + 1) << "painted once at rest";
  draw(canvas, *s.stage);
  EXPECT_EQ(canvas.filterPaints(), beforeBounce + 1);
  Rgb grown = at(img, 400 + 120 + 4, 650);  // just right of the grown square
  EXPECT_GT(grown.r, 150) << "the glow follows the grown square";
  s.glowing->setScale(1);
  draw(canvas, *s.stage);
  draw(canvas, *s.stage);  // back at rest: painted at its old size again

  // New filters (as scaling them does), a new size and new art repaint.
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"scaled filters", [&] { auto f = s.shadowed->filters(); f[0].blurX *= 2; s.shadowed->setFilters(f); }},
      {"scaled item", [&] { s.glowing->setScale(1.5); }},
      {"new child art", [&] { s.glowing->addChild(scenes::box("more", 20, 20, 0xFFFFFFFF, 100, 100)); }},
      {"new pixels", [&] { s.shadowed->bitmapData()->fillRect({0, 0, 10, 10}, 0); }},
  };
  for (const auto& c : changes) {
    const uint64_t before = canvas.filterPaints();
    c.apply();
    draw(canvas, *s.stage);
    EXPECT_EQ(canvas.filterPaints(), before + 1) << c.what;
  }

  // Knocked out: only the shadow shows, not the square.
  auto f = s.shadowed->filters();
  f[0].knockout = true;
  s.shadowed->setFilters(f);
  img = draw(canvas, *s.stage);
  Rgb sq = at(img, 350, 350);
  EXPECT_FALSE(sq.r > 250 && sq.g > 250) << "the square is knocked out";
}

// A runaway tween can leave any number in a transform: the pass draws what it can and never
// overflows (the sanitizer build checks the conversions).
TEST(CanvasFilters, WildTransformsDrawSafely) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {1e12, -1e12, inf, nan, 0, 1e-12};
  for (double v : values) {
    scenes::Filtered f;
    scenes::MaskedList m;
    auto label = runtime::TextField::create("tf", "WILD");
    label->setFilters(f.glowing->filters());
    label->setScale(v);
    f.stage->addChild(label);
    f.shadowed->setScale(v);
    f.glowing->setX(v);
    m.window->setScaleX(v);
    m.list->setY(v);
    render::Canvas2D canvas(render::sharedText());
    draw(canvas, *f.stage);
    draw(canvas, *m.stage);
    SUCCEED() << v;
  }
}

}  // namespace
