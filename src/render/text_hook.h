#pragma once
// The runtime's text rasteriser backed by the real font, so measuring (auto-size) and the
// game's own bitmap conversions see the same glyphs the screen shows.

#include "runtime/display.h"

namespace render {

class TextRenderer;

class FontTextRasterizer : public runtime::TextRasterizer {
 public:
  explicit FontTextRasterizer(const TextRenderer& text) : text_(text) {}
  runtime::TextMetrics measure(std::string_view text, const runtime::TextFormat& format, bool multiline,
                               bool wordWrap, double boxWidth) const override;
  std::shared_ptr<runtime::BitmapData> rasterize(const runtime::TextField& field, double scale) const override;

 private:
  const TextRenderer& text_;
};

}  // namespace render
