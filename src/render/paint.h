#pragma once
// Small procedural shapes for the client's own interface pieces (dialogs, toasts, the stats
// panel), in the same look as the layout's art: rounded panels with a gradient and a rim.
// Also the software side of the 2D pass: the filter layers (glows, drop shadows) that the
// canvas caches per item, and a compositor that draws the canvas's quads without GL.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/display.h"

namespace render {

struct PanelStyle {
  uint32_t top = 0x3A3A66, bottom = 0x262647;  // vertical gradient
  uint32_t stroke = 0xF6C744;
  float strokeWidth = 4;
  float radius = 24;
  float alpha = 1;
};

// w x h canvas units drawn at `scale` pixels per unit.
std::shared_ptr<runtime::BitmapData> paintPanel(float w, float h, const PanelStyle& style, float scale);

struct Vertex2D;
struct Image;
class Canvas2D;

// A textured quad of the 2D pass as the canvas emits it: four corners in target pixels, drawn
// as the triangles (0,1,2) and (0,2,3).
struct QuadRef {
  const runtime::BitmapData* texture = nullptr;
  const Vertex2D* corners = nullptr;
};

// The pixels the filters of one item paint under it: outer glows and drop shadows, applied in
// order, each one around the item together with the filters before it. Blur and distance are
// in target pixels. Inner filters and the blur filter are not drawn.
class FilterPainter {
 public:
  // Paints the layer for the silhouette of `quads` (alpha scaled by `alphaScale`, so the item's
  // own opacity stays out of it) into `out`, reusing its pixels when the size is unchanged.
  // originX/Y: where the layer's top-left pixel lies; pixelSize: target pixels per layer pixel
  // (soft layers are painted coarser). False when nothing is painted.
  bool paint(const std::vector<QuadRef>& quads, float alphaScale, const std::vector<runtime::Filter>& filters,
             float pixelsPerUnit, std::shared_ptr<runtime::BitmapData>& out, float& originX, float& originY,
             float& pixelSize);
  // Whether an item with these filters needs a layer at all.
  static bool paints(const std::vector<runtime::Filter>& filters);

 private:
  std::vector<float> acc_, work_, tmp_, sum_, layer_;
};

// Draws the canvas's quads over `target` (RGBA, straight alpha, top row first) in software,
// with the same colour transform and blending as the GL pass: what a headless run or a test
// sees of the 2D pass.
void composeCanvas(const Canvas2D& canvas, Image& target);

}  // namespace render
