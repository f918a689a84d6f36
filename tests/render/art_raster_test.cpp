// The finished look of interface art, checked pixel by pixel on small pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/art_raster.h"

namespace {

using nlohmann::json;

// A region of 100 units therefore becomes a picture 200 pixels wide.
constexpr double kScale = 2;  // pixels per unit, as on a phone

struct Px {
  int r, g, b, a;
};

// Turns a point in art units into a pixel and splits its 0xAARRGGBB value. With the default
// region, unit 50 reads pixel (50 - 0) * 2 = 100. Only the origin of `b` is used, and the point
// must lie inside the picture because nothing here checks it.
Px at(const runtime::BitmapData& bd, double ux, double uy, const runtime::Rect& b = {0, 0, 100, 100}) {
  uint32_t c = bd.getPixel32(static_cast<int>((ux - b.x) * kScale), static_cast<int>((uy - b.y) * kScale));
  return {int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF), int(c >> 24)};
}

// boxPixels counts the box's pixels whether inked or not, so inside / boxPixels is the share
// covered. Pixels in the slack band are counted nowhere.
struct Ink {
  int inside = 0, outside = 0, boxPixels = 0;
};

// Counts inked pixels inside `box` and outside it (with one unit of slack for anti-aliasing).
Ink inkOf(const runtime::BitmapData& bd, const runtime::Rect& box) {
  Ink k;
  for (int y = 0; y < bd.height(); ++y)
    for (int x = 0; x < bd.width(); ++x) {
      // Tests the pixel's centre, so pixel 60 stands for unit 30.25 and no centre falls exactly on
      // the box's edge. This assumes a region starting at 0, 0.
      double ux = (x + 0.5) / kScale, uy = (y + 0.5) / kScale;
      // Alpha of 8 or less counts as empty, so a faint trace does not fail a shape.
      bool ink = (bd.getPixel32(x, y) >> 24) > 8;
      if (box.contains(ux, uy)) {
        ++k.boxPixels;
        k.inside += ink;
      } else if (ux < box.x - 1 || uy < box.y - 1 || ux > box.right() + 1 || uy > box.bottom() + 1) {
        // For the box from 30 to 70, a centre at 29.75 counts neither way, while one at 28.75 is
        // outside.
        k.outside += ink;
      }
    }
  return k;
}

TEST(ArtRaster, EveryShapeInksItsBoxAndNothingElse) {
  const runtime::Rect box{30, 30, 40, 40};
  struct Case {
    const char* name;
    json shape;
    bool glyph;  // icons must read as a drawing, not a filled box
  };
  // Every shape is sized to fit the box from 30 to 70. The gear's radius is divided by 1.3 so that
  // 1.3 times it is 20, half the box's width. The icons have no fill and so rely on the default
  // colour.
  const Case cases[] = {
      {"rect", {{"type", "rect"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}, {"radius", 6}, {"fill", "#3366CC"}}, false},
      {"circle", {{"type", "circle"}, {"cx", 50}, {"cy", 50}, {"r", 20}, {"fill", "#CC3333"}}, false},
      {"star", {{"type", "star"}, {"cx", 50}, {"cy", 50}, {"r", 20}, {"points", 5}, {"fill", "#F6C744"}}, true},
      {"gear", {{"type", "gear"}, {"cx", 50}, {"cy", 50}, {"r", 20 / 1.3}, {"teeth", 8}}, true},
      {"speaker", {{"type", "speaker"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}}, true},
      {"share", {{"type", "share"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}}, true},
      {"grid", {{"type", "grid"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}}, true},
      {"wave", {{"type", "wave"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}}, true},
      {"clock", {{"type", "clock"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}}, true},
      {"lock", {{"type", "lock"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}}, true},
      {"coin", {{"type", "coin"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}}, false},
      {"arrowLeft", {{"type", "arrowLeft"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}}, true},
      {"hand", {{"type", "hand"}, {"x", 30}, {"y", 30}, {"w", 30}, {"h", 40}}, true},
      {"ellipse", {{"type", "ellipse"}, {"cx", 50}, {"cy", 50}, {"rx", 20}, {"ry", 12}, {"fill", "#3F8F3A"}}, true},
      {"polygon", {{"type", "polygon"}, {"points", {{30, 70}, {50, 30}, {70, 70}}}, {"fill", "#8A6A4A"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bd = render::rasterizeArt(json::array({c.shape}), {0, 0, 100, 100}, kScale);
    ASSERT_EQ(bd->width(), 200);
    ASSERT_EQ(bd->height(), 200);
    Ink k = inkOf(*bd, box);
    // The box is 80 x 80 = 6400 pixels, so a shape needs more than 800 inked, and a glyph must
    // also stay under 5440.
    EXPECT_GT(k.inside, k.boxPixels / 8);
    EXPECT_EQ(k.outside, 0);
    if (c.glyph) {
      EXPECT_LT(k.inside, k.boxPixels * 85 / 100) << "drawn as a solid box";
    }
  }
}

TEST(ArtRaster, EllipsesAndPolygonsFollowTheirOutlines) {
  auto bd = render::rasterizeArt(
      json::array({{{"type", "ellipse"}, {"cx", 50}, {"cy", 50}, {"rx", 40}, {"ry", 10}, {"fill", "#FF0000"}},
                   {{"type", "polygon"}, {"points", {{50, 60}, {90, 95}, {10, 95}}}, {"fill", "#0000FF"}}}),
      {0, 0, 100, 100}, kScale);
  // The ellipse spans 10 to 90 across but only 40 to 60 down, so x 86 is still inside on the
  // middle row, while y 38 is two units above its top.
  EXPECT_EQ(at(*bd, 86, 50).a, 255) << "wide";
  EXPECT_EQ(at(*bd, 50, 38).a, 0) << "and flat";
  EXPECT_EQ(at(*bd, 50, 70).b, 255) << "inside the triangle";
  // The left slope runs from (50, 60) to (10, 95), so at y 70 the triangle only begins near x
  // 38.6. A fill of the polygon's bounding box would fail here.
  EXPECT_EQ(at(*bd, 20, 70).a, 0) << "beside its slope";
  EXPECT_EQ(at(*bd, 80, 92).b, 255);
}

TEST(ArtRaster, IconsAreWhiteUnlessColoured) {
  auto white = render::rasterizeArt(json::array({{{"type", "grid"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}}}),
                                    {0, 0, 100, 100}, kScale);
  Px p = at(*white, 50, 50);  // the middle square
  EXPECT_EQ(p.a, 255);
  // The smallest channel must be high, which rules out any tint.
  EXPECT_GT(std::min({p.r, p.g, p.b}), 250);
  // The same icon with a fill must take that colour instead of the default.
  auto red = render::rasterizeArt(
      json::array({{{"type", "grid"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}, {"fill", "#FF0000"}}}), {0, 0, 100, 100},
      kScale);
  p = at(*red, 50, 50);
  EXPECT_GT(p.r, 250);
  EXPECT_LT(p.g, 5);
}

TEST(ArtRaster, LinearGradientEndsHaveTheirStopColours) {
  struct Case {
    double angle;
    double firstX, firstY, lastX, lastY;
  };
  // Each row gives an angle, a point near the first stop and a point near the last. Since y grows
  // downwards, 0 runs left to right and 90 top to bottom, so angles turn clockwise on screen.
  const Case cases[] = {{0, 1, 50, 99, 50}, {90, 50, 1, 50, 99}, {180, 99, 50, 1, 50}, {270, 50, 99, 50, 1}, {45, 1, 1, 99, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    json rect = {{"type", "rect"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100},
                 {"fill", {{"gradient", "linear"}, {"angle", c.angle}, {"stops", {"#FF0000", "#0000FF"}}}}};
    auto bd = render::rasterizeArt(json::array({rect}), {0, 0, 100, 100}, kScale);
    Px a = at(*bd, c.firstX, c.firstY), b = at(*bd, c.lastX, c.lastY), mid = at(*bd, 50, 50);
    EXPECT_GT(a.r, 240);
    EXPECT_LT(a.b, 15);
    EXPECT_GT(b.b, 240);
    EXPECT_LT(b.r, 15);
    // Halfway between the stops both channels are about 127.5 at every angle; a gradient that is
    // off-centre would miss the tolerance of 12.
    EXPECT_NEAR(mid.r, 128, 12);
    EXPECT_NEAR(mid.b, 128, 12);
  }
}

TEST(ArtRaster, RoundedCornersAreCutAndOutlinesStraddleTheEdge) {
  json rect = {{"type", "rect"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 60}, {"radius", 20}, {"fill", "#22AA44"}};
  auto bd = render::rasterizeArt(json::array({rect}), {0, 0, 100, 60}, kScale);
  // The corner's arc has its centre at (20, 20) and radius 20. The point (1, 1) is about 26.9 from
  // that centre, so it is cut away.
  EXPECT_EQ(at(*bd, 1, 1).a, 0);
  EXPECT_EQ(at(*bd, 99, 59).a, 0);
  EXPECT_EQ(at(*bd, 50, 30).a, 255);
  EXPECT_EQ(at(*bd, 50, 1).a, 255);  // straight edges stay full

  // The stroke is centred on the outline: 6 units wide on the edge at y 10, it covers 7 to 13.
  // That is why 9 and 11 are solid and 14 is empty.
  json ring = {{"type", "rect"}, {"x", 10}, {"y", 10}, {"w", 80}, {"h", 80}, {"stroke", "#000000"}, {"strokeWidth", 6}};
  auto out = render::rasterizeArt(json::array({ring}), {0, 0, 100, 100}, kScale);
  EXPECT_EQ(at(*out, 50, 50).a, 0) << "no fill given";
  EXPECT_EQ(at(*out, 50, 9).a, 255);
  EXPECT_EQ(at(*out, 50, 11).a, 255);
  EXPECT_EQ(at(*out, 50, 14).a, 0);

  json faded = {{"type", "circle"}, {"cx", 50}, {"cy", 50}, {"r", 40}, {"fill", "#FFFFFF"}, {"alpha", 0.5}};
  EXPECT_NEAR(at(*render::rasterizeArt(json::array({faded}), {0, 0, 100, 100}, kScale), 50, 50).a, 128, 2);
}

TEST(ArtRaster, DropShadowFallsBelowRightAndGlowAllAround) {
  // A distance of 8 at 45 degrees moves the shadow about 5.7 units right and down, from 30..60 to
  // roughly 35.7..65.7. The sample at 63 is thus off the shape but on its shadow, and the one at
  // 27 is beyond the reach of the blur.
  json shape = {{"type", "rect"}, {"x", 30}, {"y", 30}, {"w", 30}, {"h", 30}, {"fill", "#FFFFFF"},
                {"filters", {{{"type", "dropShadow"}, {"distance", 8}, {"angle", 45}, {"blurX", 4}, {"blurY", 4},
                              {"color", "#000000"}, {"alpha", 1}}}}};
  auto bd = render::rasterizeArt(json::array({shape}), {0, 0, 100, 100}, kScale);
  Px below = at(*bd, 63, 63), above = at(*bd, 27, 27), top = at(*bd, 45, 45);
  EXPECT_GT(below.a, 60);
  EXPECT_LT(below.r, 20) << "the shadow is the filter's colour";
  EXPECT_EQ(above.a, 0);
  EXPECT_EQ(top.r, 255) << "the shape stays on top of its shadow";

  // Assigning replaces the whole filter list, so the shadow is gone and only the glow is drawn.
  shape["filters"] = {{{"type", "glow"}, {"color", "#FFCC00"}, {"blurX", 8}, {"blurY", 8}, {"strength", 2}}};
  bd = render::rasterizeArt(json::array({shape}), {0, 0, 100, 100}, kScale);
  // One point two units outside each side of the square, so a glow shifted like a shadow would
  // fail on some side.
  for (auto [x, y] : {std::pair{28.0, 45.0}, {62.0, 45.0}, {45.0, 28.0}, {45.0, 62.0}}) {
    Px g = at(*bd, x, y);
    EXPECT_GT(g.a, 40) << x << "," << y;
    EXPECT_GT(g.r, 200);
  }
}

TEST(ArtRaster, BrokenArtDrawsWhatItCanAndNeverFails) {
  // Each entry is wrong in its own way: not an object, a wrong value type, a negative size, an
  // absurd count, an unknown type, an incomplete point or a huge blur. An exception from any of
  // them would fail the test.
  json art = json::array({
      "not a shape",
      {{"type", "rect"}, {"x", "left"}, {"w", 10}, {"h", 10}, {"fill", "#FF0000"}},
      {{"type", "rect"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}, {"fill", {{"gradient", "linear"}, {"stops", 3}}}},
      {{"type", "star"}, {"cx", 5}, {"cy", 5}, {"r", -4}, {"points", 100000}},
      {{"type", "gear"}, {"cx", 5}, {"cy", 5}, {"r", 4}, {"teeth", -2}},
      {{"type", "wormhole"}, {"x", 0}, {"y", 0}, {"w", 10}},
      {{"type", "polygon"}, {"points", {{0, 0}, {1}}}, {"fill", "#00FF00"}},
      {{"type", "polygon"}, {"points", "many"}, {"fill", "#00FF00"}},
      {{"type", "ellipse"}, {"cx", 5}, {"cy", 5}, {"rx", -3}, {"fill", "#00FF00"}},
      {{"type", "rect"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}, {"filters", {{{"blurX", 1e12}}}}},
  });
  auto bd = render::rasterizeArt(art, {0, 0, 10, 10}, kScale);
  EXPECT_EQ(at(*bd, 5, 5, {0, 0, 10, 10}).r, 255) << "the good rect is drawn";
  // The art may be something other than a list and the region may be nonsense. A width of 1e9
  // units at scale 2 would ask for two billion pixels but stops at 8192, and a NaN height must
  // still return a picture.
  EXPECT_EQ(render::rasterizeArt(json::object(), {0, 0, 1e9, NAN}, kScale)->width(), 8192);
  // A scale of zero falls back to one pixel per unit, so 10 units give 10 pixels.
  EXPECT_EQ(render::rasterizeArt(art, {0, 0, 10, 10}, 0)->width(), 10);
}

}  // namespace
