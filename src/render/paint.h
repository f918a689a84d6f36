#pragma once
// Small procedural shapes for the client's own interface pieces (dialogs, toasts, the stats
// panel), in the same look as the layout's art: rounded panels with a gradient and a rim.

#include <cstdint>
#include <memory>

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

}  // namespace render
