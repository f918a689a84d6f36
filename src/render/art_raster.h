#pragma once
// The finished look of interface art: a software rasteriser of the layout's shape lists
// (rounded rectangles, circles, gradients, outlines, text, the icon glyphs and per-shape
// drop shadows and glows), anti-aliased by edge distance. No GL: it runs wherever the
// layout is built, and its pixels go through the same bitmap path as any other picture.

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/display.h"

namespace render {

// Pixels for `art` covering `bounds` (item units) at `scale` pixels per unit; the shape of the
// layout's art hook. Unknown shapes and bad values are skipped, never fatal.
std::shared_ptr<runtime::BitmapData> rasterizeArt(const nlohmann::json& art, const runtime::Rect& bounds,
                                                  double scale);

// A copy of `src` with the filters' blurred, tinted copies drawn under it (drop shadows and
// outer glows; blur and distance in pixels). The copy grows by `pad` pixels on every side so
// nothing is cut off; src's pixel (0,0) lands at (pad, pad).
struct Filtered {
  std::shared_ptr<runtime::BitmapData> bitmap;
  int pad = 0;
};
Filtered applyFilters(const runtime::BitmapData& src, const std::vector<runtime::Filter>& filters);

}  // namespace render
