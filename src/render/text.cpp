/*
 * Turns UTF-8 text into measured lines and finished bitmaps using stb_truetype. A string is
 * decoded to code points, split and wrapped by layoutWith, and, for a bitmap, drawn glyph by glyph
 * into a coverage mask. Outline and glow are derived from that mask, and the layers are then
 * composed into straight-alpha RGBA. Measuring and drawing share layoutWith, so both break lines
 * by the same rules. TextRenderer owns up to two faces, and either one stands in when the other is
 * missing.
 */
#include "render/text.h"

#include <stb/stb_truetype.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

namespace render {

// Owns the font file's bytes together with the stb_truetype state that reads them. A usable object
// comes from load(), which returns null on failure, so the accessors need no validity check.
class Font {
 public:
  static std::unique_ptr<Font> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    auto f = std::make_unique<Font>();
    std::streamoff size = in.tellg();
    // The file was opened at its end, so tellg() gives its size. The test also catches the -1 of a
    // failed tellg() and caps the file at 256 MiB before memory is allocated.
    if (size <= 0 || size > (std::streamoff(256) << 20)) return nullptr;
    f->data_.resize(size_t(size));
    in.seekg(0);
    if (!in.read(f->data_.data(), size)) return nullptr;
    // The offset lookup reads the header at once, and a font's table directory starts only after
    // its first 12 bytes.
    if (f->data_.size() < 12) return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(f->data_.data());
    // Face 0 of the CJK collections is the Japanese one, which also carries full Latin.
    int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
    if (offset < 0 || !stbtt_InitFont(&f->info_, bytes, offset)) return nullptr;
    stbtt_GetFontVMetrics(&f->info_, &f->ascent_, &f->descent_, &f->lineGap_);
    return f;
  }
  const stbtt_fontinfo& info() const { return info_; }
  // Maps the em square, not ascent to descent, to px pixels, so a size means the same em size in
  // every face.
  float scaleFor(float px) const { return stbtt_ScaleForMappingEmToPixels(&info_, px); }
  int ascent() const { return ascent_; }
  int descent() const { return descent_; }
  int lineGap() const { return lineGap_; }

 private:
  // info_ keeps a pointer into these bytes, so they must stay unchanged and in place as long as
  // the font is used.
  std::string data_;
  stbtt_fontinfo info_{};
  int ascent_ = 0, descent_ = 0, lineGap_ = 0;
};

// Builds each code point from a lead byte and its continuation bytes. E3 81 82 gives 3, then 0xC1,
// then 0x3042.
std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes that the lead byte's top bits announce; -1 marks a
    // stray continuation byte or an impossible lead.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask drops the length bits of the lead: 0x1F for n = 1, 0x0F for n = 2, 0x07 for n = 3.
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    bool bad = false;
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size()) { bad = true; break; }
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) { bad = true; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Besides broken sequences this rejects surrogates, values past U+10FFFF and overlong forms,
    // such as C0 80 for U+0000. Only one byte is skipped, so a good character right after the
    // damage survives: E3 81 41 yields two U+FFFD and then 'A'.
    if (bad || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
        (n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n + 1;
  }
  return out;
}

// The inverse of decodeUtf8 for valid code points; it does not check for surrogates or values past
// U+10FFFF, so callers pass only valid ones.
std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

// The file name is appended directly, so each entry must end in a slash.
const char* const kFontDirs[] = {
    "/usr/share/fonts/opentype/noto/",
    "/usr/share/fonts/noto-cjk/",
    "/usr/share/fonts/google-noto-cjk/",
};

// The environment variable is tried first, but a folder without the file falls through to the
// fixed list. An empty result tells the constructor to skip that face.
std::string findFont(const char* file) {
  if (const char* dir = std::getenv("ZANMORA_FONT_DIR")) {
    std::string p = std::string(dir) + "/" + file;
    if (std::ifstream(p)) return p;
  }
  for (const char* dir : kFontDirs) {
    std::string p = std::string(dir) + file;
    if (std::ifstream(p)) return p;
  }
  return {};
}

// Ideographs, kana and full-width forms may break anywhere; Latin breaks at spaces.
bool breaksAnywhere(char32_t c) { return c >= 0x2E80; }
bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }
// Closing punctuation never starts a line.
bool noLineStart(char32_t c) {
  static const char32_t k[] = U"、。，．・：；？！ー）」』】〕〉》…,.!?:;)]}";
  // The array ends in the literal's terminating zero, and the - 1 keeps U+0000 from counting as
  // punctuation.
  return std::find(std::begin(k), std::end(k) - 1, c) != std::end(k) - 1;
}

// sc turns font units into pixels and must come from this same font; font may be null, which the
// functions below test.
struct Metrics {
  const Font* font;
  float px, sc;
};

float glyphAdvance(const Metrics& m, char32_t c, float spacing) {
  if (!m.font) return 0;
  int adv = 0, lsb = 0;
  stbtt_GetCodepointHMetrics(&m.font->info(), int(c), &adv, &lsb);
  return adv * m.sc + spacing;
}

// m.sc already contains the scale, so only the style's own lengths are multiplied by it here. stb
// reports descent as negative, hence the subtraction: ascent 880, descent -120 and no line gap at
// sc = 0.024 give a 24 pixel line.
TextLayout layoutWith(const Metrics& m, std::u32string_view text, const TextStyle& st, float scale) {
  TextLayout lay;
  if (!m.font) return lay;
  lay.ascent = m.font->ascent() * m.sc;
  lay.lineHeight = (m.font->ascent() - m.font->descent() + m.font->lineGap()) * m.sc + st.leading * scale;
  float wrap = st.multiline && st.wrapWidth > 0 ? st.wrapWidth * scale : 0;
  float spacing = st.letterSpacing * scale;

  // Trailing spaces go before the line is measured, so they do not shift centred or right-aligned
  // text.
  auto push = [&](std::u32string_view s) {
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    TextLine line;
    line.text.assign(s);
    for (char32_t c : line.text) line.width += glyphAdvance(m, c, spacing);
    lay.width = std::max(lay.width, line.width);
    lay.lines.push_back(std::move(line));
  };

  size_t start = 0;
  // The <= lets a text that ends in a line break yield a last empty line, and an empty text one
  // empty line.
  while (start <= text.size()) {
    size_t nl = text.find(U'\n', start);
    std::u32string_view para = text.substr(start, nl == std::u32string_view::npos ? std::u32string_view::npos : nl - start);
    if (!para.empty() && para.back() == U'\r') para.remove_suffix(1);
    if (wrap <= 0) {
      push(para);
    } else {
      size_t lineStart = 0, lastBreak = std::u32string_view::npos;
      float w = 0;
      for (size_t i = 0; i < para.size(); ++i) {
        char32_t c = para[i];
        // A break at i means that para[i] would open the next line, so it may be neither a space
        // nor closing punctuation.
        if (i > lineStart && (isSpace(para[i - 1]) || breaksAnywhere(c) || breaksAnywhere(para[i - 1])) &&
            !noLineStart(c) && !isSpace(c))
          lastBreak = i;
        float a = glyphAdvance(m, c, spacing);
        // Spaces may hang over the edge, as push trims them. Requiring i > lineStart leaves at
        // least one character on each line, so the loop advances even when a single glyph is wider
        // than the wrap width.
        if (w + a > wrap && i > lineStart && !isSpace(c)) {
          // Without a break point the word is cut right before the glyph that did not fit.
          size_t cut = lastBreak != std::u32string_view::npos && lastBreak > lineStart ? lastBreak : i;
          push(para.substr(lineStart, cut - lineStart));
          lineStart = cut;
          while (lineStart < para.size() && isSpace(para[lineStart])) ++lineStart;
          lastBreak = std::u32string_view::npos;
          w = 0;
          // Characters between the cut and i move to the new line and must be measured again. With
          // every glyph 10 wide and a wrap of 45, "ab cd" overflows at 'd'; the cut falls before
          // 'c', and w restarts at 20.
          for (size_t k = lineStart; k <= i && k < para.size(); ++k) w += glyphAdvance(m, para[k], spacing);
          if (lineStart > i) w = 0;
          continue;
        }
        w += a;
      }
      push(para.substr(lineStart));
    }
    if (nl == std::u32string_view::npos) break;
    start = nl + 1;
  }
  // The last line adds only ascent and descent, without line gap or leading below it.
  lay.height = lay.lines.empty() ? 0 : lay.lineHeight * float(lay.lines.size() - 1) +
                                           (m.font->ascent() - m.font->descent()) * m.sc;
  return lay;
}

// Grows a coverage mask by a disc of radius r, antialiased at the rim.
std::vector<float> dilate(const std::vector<float>& src, int w, int h, float r) {
  std::vector<float> out(src.size(), 0.f);
  int ir = int(std::ceil(r));
  struct Tap { int dx, dy; float weight; };
  std::vector<Tap> taps;
  for (int dy = -ir; dy <= ir; ++dy)
    for (int dx = -ir; dx <= ir; ++dx) {
      // The weight falls from 1 to 0 across one pixel at the rim. For r = 1.5, distance 1 weighs
      // 1, distance 1.41 about 0.59 and distance 2 nothing.
      float wgt = std::clamp(r + 0.5f - std::sqrt(float(dx * dx + dy * dy)), 0.f, 1.f);
      if (wgt > 0) taps.push_back({dx, dy, wgt});
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = src[size_t(y) * w + x];
      if (v >= 1) { out[size_t(y) * w + x] = 1; continue; }
      for (const Tap& t : taps) {
        int sx = x + t.dx, sy = y + t.dy;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        v = std::max(v, src[size_t(sy) * w + sx] * t.weight);
        if (v >= 1) break;
      }
      out[size_t(y) * w + x] = v;
    }
  return out;
}

// Blurs rows into tmp, then columns back into m, with a running sum whose cost per pixel does not
// depend on r. Cells outside the mask count as zero while the divisor stays 2r + 1, so values fade
// towards the borders.
void boxBlur(std::vector<float>& m, int w, int h, int r) {
  if (r <= 0) return;
  std::vector<float> tmp(m.size());
  float inv = 1.f / float(2 * r + 1);
  for (int y = 0; y < h; ++y) {
    float acc = 0;
    const float* row = &m[size_t(y) * w];
    for (int x = -r; x <= r; ++x) acc += (x >= 0 && x < w) ? row[x] : 0;
    for (int x = 0; x < w; ++x) {
      tmp[size_t(y) * w + x] = acc * inv;
      // The sum slides only after its value is stored. With r = 1 at x = 3 it covers 2 to 4;
      // adding 5 and dropping 2 readies it for x = 4.
      int add = x + r + 1, sub = x - r;
      if (add < w) acc += row[add];
      if (sub >= 0) acc -= row[sub];
    }
  }
  for (int x = 0; x < w; ++x) {
    float acc = 0;
    for (int y = -r; y <= r; ++y) acc += (y >= 0 && y < h) ? tmp[size_t(y) * w + x] : 0;
    for (int y = 0; y < h; ++y) {
      m[size_t(y) * w + x] = acc * inv;
      int add = y + r + 1, sub = y - r;
      if (add < h) acc += tmp[size_t(add) * w + x];
      if (sub >= 0) acc -= tmp[size_t(sub) * w + x];
    }
  }
}

}  // namespace

TextRenderer::TextRenderer() : TextRenderer(findFont("NotoSansCJK-Regular.ttc"), findFont("NotoSansCJK-Bold.ttc")) {}

TextRenderer::TextRenderer(const std::string& regularPath, const std::string& boldPath) {
  if (!regularPath.empty()) regular_ = Font::load(regularPath);
  if (!boldPath.empty()) bold_ = Font::load(boldPath);
  if (!regular_ && !bold_) std::fprintf(stderr, "zanmora: no CJK font found; text will not be drawn\n");
}

TextRenderer::~TextRenderer() = default;

bool TextRenderer::ok() const { return regular_ || bold_; }

// Both files are loaded before either member changes. The regular face alone decides success; an
// absent or unreadable bold file leaves the old bold in place. The old fonts are destroyed here
// without a lock, so no other thread may be measuring or drawing meanwhile.
bool TextRenderer::replaceFaces(const std::string& regularPath, const std::string& boldPath) {
  auto r = Font::load(regularPath);
  auto b = boldPath.empty() ? nullptr : Font::load(boldPath);
  if (!r) return false;
  regular_ = std::move(r);
  if (b) bold_ = std::move(b);
  return true;
}

// Null only when neither face was loaded; otherwise the wrong weight is preferred to no text.
const Font* TextRenderer::face(bool bold) const {
  if (bold && bold_) return bold_.get();
  return regular_ ? regular_.get() : bold_.get();
}

float TextRenderer::advance(char32_t c, const TextStyle& st) const {
  const Font* f = face(st.bold);
  if (!f) return 0;
  return glyphAdvance({f, st.size, f->scaleFor(st.size)}, c, st.letterSpacing);
}

TextLayout TextRenderer::layout(std::string_view utf8, const TextStyle& st) const {
  const Font* f = face(st.bold);
  float px = std::max(st.size, 1.f);
  Metrics m{f, px, f ? f->scaleFor(px) : 0};
  return layoutWith(m, decodeUtf8(utf8), st, 1);
}

Image TextRenderer::rasterize(std::string_view utf8, const TextStyle& st, float scale, float boxWidth) const {
  Image img;
  const Font* f = face(st.bold);
  if (!f || !(scale > 0)) return img;
  float px = std::clamp(st.size * scale, 1.f, 1024.f);
  Metrics m{f, px, f->scaleFor(px)};
  std::u32string text = decodeUtf8(utf8);
  TextLayout lay = layoutWith(m, text, st, scale);
  if (lay.lines.empty()) return img;

  float outline = std::max(0.f, st.outlineWidth * scale);
  float glow = std::max(0.f, st.glowBlur * scale);
  // Three blur passes of radius glow / 2 reach 1.5 * glow beyond the outline, and one more pixel
  // holds the soft rim. Outline 2 and glow 4 give ceil(2 + 6) + 1 = 9.
  int pad = int(std::ceil(outline + glow * 1.5f)) + 1;
  float box = boxWidth > 0 ? boxWidth * scale : lay.width;
  int w = int(std::ceil(std::max(box, lay.width))) + 2 * pad;
  int h = int(std::ceil(lay.height)) + 2 * pad;
  // A runaway text must not ask for gigabytes.
  if (w <= 0 || h <= 0 || size_t(w) * size_t(h) > 16u * 1024 * 1024) return img;

  std::vector<float> fill(size_t(w) * h, 0.f);
  std::vector<unsigned char> glyph;
  float spacing = st.letterSpacing * scale;
  for (size_t li = 0; li < lay.lines.size(); ++li) {
    const TextLine& line = lay.lines[li];
    float x = pad;
    if (st.align == Align::Center) x += (box - line.width) / 2;
    else if (st.align == Align::Right) x += box - line.width;
    float baseline = pad + lay.ascent + lay.lineHeight * float(li);
    int prev = 0;
    for (char32_t c : line.text) {
      int g = stbtt_FindGlyphIndex(&f->info(), int(c));
      if (prev) x += stbtt_GetGlyphKernAdvance(&f->info(), prev, g) * m.sc;
      prev = g;
      int adv = 0, lsb = 0;
      stbtt_GetGlyphHMetrics(&f->info(), g, &adv, &lsb);
      // The glyph is rendered at its fractional x and placed at the whole pixel: x = 10.3 renders
      // with a shift of 0.3 at column 10. This keeps letter gaps even, while the baseline is
      // rounded so that a line's glyphs share one row.
      float fx = x - std::floor(x);
      int x0, y0, x1, y1;
      stbtt_GetGlyphBitmapBoxSubpixel(&f->info(), g, m.sc, m.sc, fx, 0, &x0, &y0, &x1, &y1);
      int gw = x1 - x0, gh = y1 - y0;
      if (gw > 0 && gh > 0) {
        glyph.assign(size_t(gw) * gh, 0);
        stbtt_MakeGlyphBitmapSubpixel(&f->info(), glyph.data(), gw, gh, gw, m.sc, m.sc, fx, 0, g);
        int ox = int(std::floor(x)) + x0, oy = int(std::lround(baseline)) + y0;
        for (int gy = 0; gy < gh; ++gy) {
          int ty = oy + gy;
          if (ty < 0 || ty >= h) continue;
          for (int gx = 0; gx < gw; ++gx) {
            int tx = ox + gx;
            if (tx < 0 || tx >= w) continue;
            float& d = fill[size_t(ty) * w + tx];
            // Neighbouring glyph boxes can overlap, so coverage is added and capped instead of
            // overwritten.
            d = std::min(1.f, d + glyph[size_t(gy) * gw + gx] / 255.f);
          }
        }
      }
      x += adv * m.sc + spacing;
    }
  }

  std::vector<float> edge = outline > 0 ? dilate(fill, w, h, outline) : std::vector<float>{};
  std::vector<float> halo;
  if (glow > 0) {
    // The glow spreads from the outlined shape when there is one; otherwise a wide outline would
    // hide it.
    halo = outline > 0 ? edge : fill;
    // Three box blurs come close to a Gaussian. The radius is at least 1, because boxBlur does
    // nothing at 0.
    int r = std::max(1, int(std::lround(glow / 2)));
    for (int i = 0; i < 3; ++i) boxBlur(halo, w, h, r);
  }

  auto rgb = [](uint32_t c) {
    return std::array<float, 3>{float((c >> 16) & 255), float((c >> 8) & 255), float(c & 255)};
  };
  auto cf = rgb(st.color), co = rgb(st.outlineColor), cg = rgb(st.glowColor);
  float alpha = std::clamp(st.alpha, 0.f, 1.f);
  img.width = w;
  img.height = h;
  img.originX = pad;
  img.originY = pad;
  img.rgba.assign(size_t(w) * h * 4, 0);
  for (size_t i = 0; i < fill.size(); ++i) {
    // Layers bottom to top: glow, outline, fill; composed premultiplied, stored straight.
    float r = 0, g = 0, b = 0, a = 0;
    auto over = [&](const std::array<float, 3>& c, float la) {
      r = c[0] * la + r * (1 - la);
      g = c[1] * la + g * (1 - la);
      b = c[2] * la + b * (1 - la);
      a = la + a * (1 - la);
    };
    if (!halo.empty()) over(cg, std::clamp(halo[i] * st.glowStrength, 0.f, 1.f));
    if (!edge.empty()) over(co, edge[i]);
    over(cf, fill[i]);
    // Style alpha enters a but not r, g and b. With a = 0.5 and alpha = 0.8, a becomes 0.4 and un
    // = 0.8 / 0.4 = 2, which restores a sum of 100 to colour 200.
    a *= alpha;
    uint8_t* p = &img.rgba[i * 4];
    if (a > 0) {
      float un = alpha / a;  // undo premultiplication (colour sums carry alpha without style alpha)
      p[0] = uint8_t(std::clamp(r * un + 0.5f, 0.f, 255.f));
      p[1] = uint8_t(std::clamp(g * un + 0.5f, 0.f, 255.f));
      p[2] = uint8_t(std::clamp(b * un + 0.5f, 0.f, 255.f));
      p[3] = uint8_t(std::clamp(a * 255.f + 0.5f, 0.f, 255.f));
    }
  }
  return img;
}

// Built on the first call; C++ makes that initialisation happen once even if threads race for it.
TextRenderer& sharedText() {
  static TextRenderer text;
  return text;
}

}  // namespace render
