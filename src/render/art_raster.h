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

}  // namespace render
