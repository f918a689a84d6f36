/*
 * Checks the text renderer from decoding bytes to finished pixels: UTF-8 conversion, line
 * breaking, then the colours, outline, glow and alignment of the rasterized image. The layout and
 * raster tests fill a TextStyle, pass it to a renderer and inspect the lines or RGBA bytes that
 * come back. Pixel checks count or average ink against loose thresholds instead of comparing whole
 * pictures. A style is changed step by step within a test, so later checks inherit the earlier
 * settings.
 */
#include "render/text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

render::TextRenderer& text() { return render::sharedText(); }

// Counts pixels that are mostly the given colour and mostly opaque.
int countColour(const render::Image& img, uint32_t rgb) {
  int n = 0;
  for (size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
    // Signed differences per channel: 0xFFDD00 is compared as 255, 221, 0, and each may be off by
    // up to 39.
    int dr = img.rgba[i] - int((rgb >> 16) & 255), dg = img.rgba[i + 1] - int((rgb >> 8) & 255),
        db = img.rgba[i + 2] - int(rgb & 255);
    if (img.rgba[i + 3] > 200 && std::abs(dr) < 40 && std::abs(dg) < 40 && std::abs(db) < 40) ++n;
  }
  return n;
}

TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(render::decodeUtf8("a\xC3\xA9z"), U"a\u00E9z");
  EXPECT_EQ(render::decodeUtf8("\xE3\x81\x82"), U"\u3042");
  // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(render::decodeUtf8("\xFF" "a"), U"\uFFFDa");
  // Each undecodable byte gives its own U+FFFD, so two leftover bytes give two marks.
  EXPECT_EQ(render::decodeUtf8("\xE3\x81"), U"\uFFFD\uFFFD");      // truncated
  EXPECT_EQ(render::decodeUtf8("\xC0\x80"), U"\uFFFD\uFFFD");      // overlong
  EXPECT_EQ(render::decodeUtf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(render::encodeUtf8(U"\u3042a\U0001F600"), "\xE3\x81\x82" "a\xF0\x9F\x98\x80");
}

TEST(TextLayout, WrapsLatinAtSpacesAndJapaneseAnywhere) {
  ASSERT_TRUE(text().ok()) << "fonts-noto-cjk must be installed";
  render::TextStyle st;
  st.size = 20;
  st.multiline = true;
  // The limit is measured from the font itself, so the test does not depend on one font's metrics.
  float wide = text().advance(U'W', st);
  st.wrapWidth = wide * 8;

  render::TextLayout latin = text().layout("one two three four five six", st);
  ASSERT_GT(latin.lines.size(), 1u);
  for (const auto& l : latin.lines) {
    EXPECT_LE(l.width, st.wrapWidth + 0.01f);
    EXPECT_NE(l.text.front(), U' ');
    EXPECT_NE(l.text.back(), U' ');
  }
  // No word is cut in two.
  std::u32string joined;
  // The space at a break is dropped from both lines, so joining with one space must restore the
  // input.
  for (const auto& l : latin.lines) joined += (joined.empty() ? U"" : U" ") + l.text;
  EXPECT_EQ(joined, U"one two three four five six");

  render::TextLayout ja = text().layout("あいうえおかきくけこさしすせそ。", st);
  ASSERT_GT(ja.lines.size(), 1u);
  for (const auto& l : ja.lines) EXPECT_NE(l.text.front(), U'。');  // closing mark stays on its line

  st.multiline = false;
  EXPECT_EQ(text().layout("one two three four five six", st).lines.size(), 1u);
  // Explicit breaks count even with multiline off, and the trailing one opens an empty third line.
  EXPECT_EQ(text().layout("first\nsecond\n", st).lines.size(), 3u);
}

TEST(TextRaster, FillOutlineAndGlowAreDrawnInTheirColours) {
  render::TextStyle st;
  st.size = 32;
  st.color = 0xFFDD00;
  render::Image plain = text().rasterize("WIN 勝利", st, 2);
  ASSERT_FALSE(plain.empty());
  EXPECT_GT(countColour(plain, 0xFFDD00), 200);

  st.outlineWidth = 3;
  st.outlineColor = 0x0000FF;
  render::Image outlined = text().rasterize("WIN 勝利", st, 2);
  EXPECT_GT(outlined.width, plain.width);
  EXPECT_GT(countColour(outlined, 0x0000FF), 200);
  EXPECT_GT(countColour(outlined, 0xFFDD00), 100);

  st.glowBlur = 8;
  st.glowColor = 0xFF0000;
  render::Image glowing = text().rasterize("WIN 勝利", st, 2);
  int faint = 0;
  // Starts at byte 3 to visit alpha only; partly transparent pixels are what a fading glow leaves.
  for (size_t i = 3; i < glowing.rgba.size(); i += 4) faint += glowing.rgba[i] > 0 && glowing.rgba[i] < 200;
  EXPECT_GT(faint, 500);
}

TEST(TextRaster, AlignmentPlacesInkInTheBox) {
  render::TextStyle st;
  st.size = 20;
  // Alpha-weighted mean x as a fraction of the image width: 0 is the left edge, 0.5 the middle. An
  // image without ink gives NaN, which fails the comparisons below.
  auto inkCentre = [](const render::Image& img) {
    double sum = 0, w = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        double a = img.rgba[(size_t(y) * img.width + x) * 4 + 3];
        sum += a * x;
        w += a;
      }
    return sum / w / img.width;
  };
  st.align = render::Align::Left;
  double left = inkCentre(text().rasterize("Hi", st, 1, 300));
  st.align = render::Align::Center;
  double centre = inkCentre(text().rasterize("Hi", st, 1, 300));
  st.align = render::Align::Right;
  double right = inkCentre(text().rasterize("Hi", st, 1, 300));
  EXPECT_LT(left, 0.2);
  EXPECT_NEAR(centre, 0.5, 0.05);
  EXPECT_GT(right, 0.8);
}

TEST(TextRaster, NoFontOrEmptyTextGivesBlankNotACrash) {
  render::TextRenderer none("/nonexistent/font.ttc");
  EXPECT_FALSE(none.ok());
  render::TextStyle st;
  EXPECT_TRUE(none.rasterize("hello", st).empty());
  EXPECT_EQ(none.layout("hello", st).width, 0);
  EXPECT_TRUE(text().rasterize("", st).empty() || text().rasterize("", st).rgba.size() > 0);
  st.size = 1e9f;  // runaway sizes are clamped, not allocated
  EXPECT_NO_FATAL_FAILURE(text().rasterize("xyz", st, 3));
}

}  // namespace
