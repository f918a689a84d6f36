#pragma once
// Builds the display tree from the interface layout file (assets/layout/layout.json) and turns
// display items into bitmaps. The file lists items in stacking order, bottom first:
//   {"name": "btn_start", "kind": "button", "x": 170, "y": 880, "width": 300, "height": 110,
//    "caption": "START", "style": {...}, "art": [shapes], "down": [shapes], "children": [...]}
// Kinds: "container" (mc_ names), "shape" (a named picture), "text" (tf_), "button" (btn_).
// Art is a list of shapes ("rect", "circle", "text" and icon shapes) in the item's own units.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/display.h"

namespace game::ui {

struct LayoutError {
  std::string file, item, problem;
  std::string message() const { return file + ": item " + (item.empty() ? "(root)" : item) + ": " + problem; }
};

// Pixels for a list of art shapes covering `bounds` (item units) at `scale` pixels per unit.
using ArtRasterizer = std::function<std::shared_ptr<runtime::BitmapData>(
    const nlohmann::json& art, const runtime::Rect& bounds, double scale)>;
// The renderer installs a better one; null restores the plain built-in one.
void setArtRasterizer(ArtRasterizer r);
std::shared_ptr<runtime::BitmapData> rasterizeArt(const nlohmann::json& art, const runtime::Rect& bounds,
                                                  double scale);
runtime::Rect artBounds(const nlohmann::json& art);

// Checks the whole file first and builds nothing when anything is wrong.
std::optional<LayoutError> validateLayout(const std::string& file, const nlohmann::json& doc);
// Validates, then adds the items to root. `text` is the file's content.
std::optional<LayoutError> buildLayout(const std::string& file, const std::string& text, runtime::Container& root,
                                       double artScale);

// Walks a dotted path through named references; steps into buttons' looks as well, so that a
// label inside a button ("btn_quit.tf_quit") is found.
runtime::DisplayPtr findItem(const runtime::Container& root, const std::string& path);

// Draws an item (ignoring its own visibility, honouring its children's) with its own scale and
// then `scale`, into a transparent bitmap of ceil(area) pixels. `area` is the drawn area in
// the item's scaled local units times scale (the caller's f).
std::shared_ptr<runtime::BitmapData> drawItem(const runtime::DisplayObject& item, double scale,
                                              const runtime::Rect& area);

uint32_t parseColour(const nlohmann::json& v, uint32_t fallback);

}  // namespace game::ui
