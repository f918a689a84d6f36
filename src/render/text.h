#pragma once
// Text rasterisation from the system's CJK font (Japanese and Latin in one face), with the
// interface's styles: size, colour, alignment, multi-line with wrapping, outline and glow.
// Text is rasterised once into a bitmap when it changes, never per frame.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace render {

enum class Align { Left, Center, Right };

struct TextStyle {
  float size = 24;              // em size in pixels
  uint32_t color = 0xFFFFFF;    // 0xRRGGBB
  float alpha = 1;
  bool bold = false;
  Align align = Align::Left;
  bool multiline = false;       // honour line breaks
  float wrapWidth = 0;          // > 0: wrap lines longer than this (pixels)
  float leading = 0;            // extra pixels between lines
  float letterSpacing = 0;
  float outlineWidth = 0;       // pixels; 0 = none
  uint32_t outlineColor = 0x000000;
  float glowBlur = 0;           // pixels; 0 = none
  uint32_t glowColor = 0x000000;
  float glowStrength = 1;
};

// Straight-alpha RGBA, rows top to bottom.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Where the text box's top-left corner lies in the image (outline and glow reach beyond it).
  int originX = 0, originY = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

struct TextLine {
  std::u32string text;
  float width = 0;
};

struct TextLayout {
  std::vector<TextLine> lines;
  float width = 0;       // widest line
  float lineHeight = 0;  // baseline to baseline
  float ascent = 0;
  float height = 0;      // all lines
};

// Decodes UTF-8; malformed bytes become U+FFFD, never an error.
std::u32string decodeUtf8(std::string_view s);
std::string encodeUtf8(std::u32string_view s);

class Font;

class TextRenderer {
 public:
  // Loads the regular and bold faces from the first of the usual font folders that has them.
  // A missing font leaves ok() false: measuring returns zero sizes and rasterising blank images.
  TextRenderer();
  explicit TextRenderer(const std::string& regularPath, const std::string& boldPath = "");
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  bool ok() const;
  // Swaps in other files of the same faces (a larger subset that arrived later); false, and
  // the faces unchanged, when they cannot be read.
  bool replaceFaces(const std::string& regularPath, const std::string& boldPath);

  float advance(char32_t c, const TextStyle& style) const;
  TextLayout layout(std::string_view utf8, const TextStyle& style) const;
  // boxWidth > 0 aligns lines within that width (the text field's width); otherwise within the
  // widest line. `scale` multiplies every size of the style (the interface's pixel density).
  Image rasterize(std::string_view utf8, const TextStyle& style, float scale = 1, float boxWidth = 0) const;

 private:
  const Font* face(bool bold) const;
  std::unique_ptr<Font> regular_, bold_;
};

// The shared renderer (fonts are large; load them once).
TextRenderer& sharedText();

}  // namespace render
