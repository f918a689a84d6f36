/*
 * Connects the runtime's text fields to TextRenderer, for measuring and for conversion to bitmaps.
 * Both methods take 4 units off the box width, 2 for each side, so wrapping and alignment use the
 * same inner width.
 */
#include "render/text_hook.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/canvas2d.h"
#include "render/text.h"

namespace render {

runtime::TextMetrics FontTextRasterizer::measure(std::string_view text, const runtime::TextFormat& fmt, bool multiline,
                                                 bool wordWrap, double boxWidth) const {
  TextStyle st;
  st.size = float(fmt.size);
  st.bold = fmt.bold;
  st.leading = float(fmt.leading);
  st.letterSpacing = float(fmt.letterSpacing);
  st.multiline = multiline;
  // The floor of 1 matters because a wrapWidth of 0 would turn wrapping off in a very narrow box.
  st.wrapWidth = wordWrap ? float(std::max(1.0, boxWidth - 4)) : 0;
  TextLayout lay = text_.layout(text, st);
  // Without a font the layout is empty, so the base class's measure answers instead.
  if (!text_.ok()) return runtime::TextRasterizer::measure(text, fmt, multiline, wordWrap, boxWidth);
  return {lay.width, lay.height, int(lay.lines.size())};
}

std::shared_ptr<runtime::BitmapData> FontTextRasterizer::rasterize(const runtime::TextField& field, double scale) const {
  if (!(scale > 0)) return nullptr;
  int w = int(std::ceil(field.boxWidth() * scale)), h = int(std::ceil(field.boxHeight() * scale));
  if (w <= 0 || h <= 0 || size_t(w) * size_t(h) > 16u * 1024 * 1024) return nullptr;
  Image img = text_.rasterize(field.text(), styleOf(field), float(scale), float(std::max(1.0, field.boxWidth() - 4)));
  auto out = std::make_shared<runtime::BitmapData>(w, h);
  if (img.empty()) return out;
  // The text sits 2 units in from the box's corner; what spills past the box is cut, as the
  // field's own box would.
  int ox = int(std::lround(2 * scale)) - img.originX, oy = int(std::lround(2 * scale)) - img.originY;
  auto& px = out->pixels();
  for (int y = 0; y < img.height; ++y) {
    // At scale 2 with originX = 9, ox is 4 - 9 = -5, so the image's first five columns are cut.
    int ty = y + oy;
    if (ty < 0 || ty >= h) continue;
    for (int x = 0; x < img.width; ++x) {
      int tx = x + ox;
      if (tx < 0 || tx >= w) continue;
      std::memcpy(&px[(size_t(ty) * w + tx) * 4], &img.rgba[(size_t(y) * img.width + x) * 4], 4);
    }
  }
  out->touch();
  return out;
}

}  // namespace render
