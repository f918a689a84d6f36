// The plain look of headless runs: words drawn in the art become text fields, the pointing
// hand is a hand, and the arena shapes of the stage cards are their shapes, not their boxes.
#include <gtest/gtest.h>

#include <functional>

#include "game/ui/layout.h"

namespace {

using nlohmann::json;

// Wraps the art in a one-item layout, builds it under a fresh root and returns that item. The
// rasterizer is cleared before the build, so the shapes come from the plain drawing.
runtime::DisplayPtr build(const json& art) {
  json doc = {{"items", json::array({{{"name", "mc_it"}, {"kind", "container"}, {"x", 0}, {"y", 0}, {"art", art}}})}};
  auto root = runtime::Container::create("root");
  game::ui::setArtRasterizer(nullptr);
  auto e = game::ui::buildLayout("t.json", doc.dump(), *root, 2);
  EXPECT_FALSE(e.has_value()) << (e ? e->message() : "");
  return root->child("mc_it");
}

// The outline pixels are counted among the inside ones too, so outline never exceeds inside.
struct Cover {
  int inside = 0, total = 0, outline = 0;
};

// Opaque pixels of the drawn item inside a unit box, and how many are the outline colour.
Cover coverOf(const runtime::DisplayObject& item, const runtime::Rect& box, uint32_t outline = 0x1B1B2F) {
  // Drawn at two pixels per unit, which is why the box is doubled below: a 4 by 4 box covers 8 by
  // 8, or 64 pixels. Boxes must stay within the 200 by 200 region.
  auto bd = game::ui::drawItem(item, 2, {0, 0, 200, 200});
  Cover c;
  for (int y = int(box.y * 2); y < int(box.bottom() * 2); ++y)
    for (int x = int(box.x * 2); x < int(box.right() * 2); ++x) {
      uint32_t p = bd->getPixel32(x, y);
      ++c.total;
      // More than half opaque counts as covered, which leaves out the faint part of smoothed
      // edges.
      if ((p >> 24) > 128) ++c.inside;
      if ((p >> 24) > 128 && (p & 0xFFFFFF) == outline) ++c.outline;
    }
  return c;
}

TEST(PlainLook, WordsInTheArtBecomeStyledTextFields) {
  auto it = std::dynamic_pointer_cast<runtime::Container>(
      build(json::array({{{"type", "circle"}, {"cx", 24}, {"cy", 24}, {"r", 24}, {"fill", "#9E9E9E"}},
                         {{"type", "text"}, {"x", 0}, {"y", 6}, {"w", 48}, {"text", "7"}, {"size", 30},
                          {"color", "#FFFFFF"}, {"align", "center"}, {"outline", "#1B1B2F"}}})));
  ASSERT_TRUE(it);
  std::shared_ptr<runtime::TextField> word;
  // The field may sit at any depth below the item, so the search goes down through nested
  // containers. A std::function is needed because the lambda calls itself.
  std::function<void(const runtime::Container&)> find = [&](const runtime::Container& c) {
    for (const auto& ch : c.children()) {
      if (ch->kind() == runtime::DisplayKind::TextField) word = std::static_pointer_cast<runtime::TextField>(ch);
      else if (auto sub = std::dynamic_pointer_cast<runtime::Container>(ch)) find(*sub);
    }
  };
  find(*it);
  ASSERT_TRUE(word) << "the level number is in the picture";
  EXPECT_EQ(word->text(), "7");
  EXPECT_EQ(word->format().size, 30);
  EXPECT_EQ(word->format().color, 0xFFFFFFu);
  EXPECT_EQ(word->format().align, runtime::TextAlign::Center);
  EXPECT_TRUE(word->format().bold);
  EXPECT_TRUE(word->outline().enabled);
  EXPECT_EQ(word->outline().color, 0x1B1B2Fu);
  EXPECT_DOUBLE_EQ(word->x(), 0);
  EXPECT_DOUBLE_EQ(word->y(), 6);
}

TEST(PlainLook, HandEllipseAndPolygonAreTheirShapes) {
  // The hand: a white silhouette with a dark outline that leaves the box's corners empty.
  auto hand = build(json::array({{{"type", "hand"}, {"x", 20}, {"y", 10}, {"w", 60}, {"h", 80}, {"fill", "#FFFFFF"},
                                  {"stroke", "#1B1B2F"}, {"strokeWidth", 3}}}));
  ASSERT_TRUE(hand);
  Cover c = coverOf(*hand, {20, 10, 60, 80});
  EXPECT_GT(c.inside, c.total / 3);
  // The box is 120 by 160 pixels, 19200 in all, so the hand must cover more than 6400 and fewer
  // than 15360.
  EXPECT_LT(c.inside, c.total * 80 / 100) << "a box, not a hand";
  EXPECT_GT(c.outline, c.inside / 20) << "outlined";
  EXPECT_EQ(coverOf(*hand, {20, 10, 8, 8}).inside, 0) << "nothing in the top-left corner beside the finger";

  auto flat = build(json::array({{{"type", "ellipse"}, {"cx", 50}, {"cy", 50}, {"rx", 40}, {"ry", 10}, {"fill", "#3F8F3A"}}}));
  // Near the right tip, which is at x 90: the ellipse still reaches about 3.8 units above and
  // below its middle at x 87, so this box, 2 units each way, is full.
  Cover wide = coverOf(*flat, {85, 48, 2, 4});
  EXPECT_EQ(wide.inside, wide.total) << "wide";
  // The top edge is at y 40, so a box ending at 38 is empty; a circle of radius 40 would fill it.
  EXPECT_EQ(coverOf(*flat, {48, 34, 4, 4}).inside, 0) << "and flat";

  auto tri = build(json::array({{{"type", "polygon"}, {"points", {{50, 10}, {90, 90}, {10, 90}}}, {"fill", "#8A6A4A"}}}));
  EXPECT_EQ(coverOf(*tri, {48, 60, 4, 4}).inside, 64);
  // At y 26 the left side is at x 42, far from this box, which still lies within the triangle's
  // bounding box.
  EXPECT_EQ(coverOf(*tri, {12, 20, 6, 6}).inside, 0) << "beside its slope";
}

// Two points enclose no area, so validation must refuse them, with a problem that names the field
// at fault.
TEST(PlainLook, PolygonsNeedThreeCorners) {
  json doc = {{"items", json::array({{{"name", "mc_it"}, {"kind", "container"},
                                      {"art", json::array({{{"type", "polygon"}, {"points", {{0, 0}, {5, 5}}}}})}}})}};
  auto e = game::ui::validateLayout("t.json", doc);
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->problem.find("points"), std::string::npos) << e->message();
}

}  // namespace
