// Text fields and the fixed-advance text metric used when no font rasteriser is installed.

#include <algorithm>
#include <cmath>

#include "runtime/display.h"

namespace runtime {

namespace {

// Decodes one UTF-8 sequence at s[i]; malformed bytes count as one character each.
char32_t nextCodepoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // True when byte i + k exists and has the continuation form 10xxxxxx. The bounds test comes
  // first, so a sequence cut off at the end of the text is never read past it.
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    char32_t c = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    i += 2;
    return c;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    // The lead byte gives the top 4 bits and each continuation byte 6 more: E2 82 AC becomes
    // 0x2000 | 0x80 | 0x2C = 0x20AC.
    char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    i += 3;
    return c;
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
                 (char32_t(static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3F);
    i += 4;
    return c;
  }
  // Consuming one byte even here guarantees that the callers' loops advance and end.
  i += 1;
  return 0xFFFD;
}

// Keeps at most n characters (never cutting a multi-byte sequence).
std::string clipChars(std::string s, int n) {
  // Zero or less means no limit.
  if (n <= 0) return s;
  size_t i = 0;
  int count = 0;
  while (i < s.size() && count < n) {
    nextCodepoint(s, i);
    ++count;
  }
  // i stands just after a whole sequence, so a two-byte character followed by "bc", clipped to 2,
  // keeps 3 bytes.
  s.resize(i);
  return s;
}

// Characters in these ranges advance a full em in the fallback metric, the others 0.6 em.
bool wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::shared_ptr<TextRasterizer>& installed() {
  static std::shared_ptr<TextRasterizer> r;
  return r;
}

constexpr double kGutter = 2;  // inside the box on each side, as text boxes usually have

}  // namespace

// Walks the text once, tracking the current line's width and the part of it that belongs to the
// unfinished word. Example: size 20, no spacing or leading, wrapping in a box of 64, so the limit
// is 60. "ab cde" advances 12 per character and reaches 60 after "d"; "e" would make 72, so "cd"
// (24) is carried down. The first line counts 36, its trailing space included, the second ends at
// 36, and the result is width 36, 2 lines, height 48.
TextMetrics TextRasterizer::measure(std::string_view text, const TextFormat& f, bool /*multiline*/, bool wordWrap,
                                    double boxWidth) const {
  const double em = f.size > 0 ? f.size : 0;
  const double lineH = em * 1.2 + f.leading;
  // Zero turns wrapping off, which also happens when the box is no wider than its two gutters.
  const double limit = wordWrap ? std::max(0.0, boxWidth - 2 * kGutter) : 0;
  TextMetrics m;
  double line = 0, widest = 0;
  double sinceSpace = 0;  // width of the word in progress
  int lines = 1;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = nextCodepoint(text, i);
    if (c == '\n' || c == '\r') {
      // Breaks in the text always break the line; multiline only lets a keyboard add them.
      widest = std::max(widest, line);
      line = sinceSpace = 0;
      ++lines;
      continue;
    }
    const double adv = (wide(c) ? em : em * 0.6) + f.letterSpacing;
    // The line > 0 test lets the first character of a line stay there even if it alone exceeds the
    // limit, instead of leaving an empty line above it.
    if (limit > 0 && line + adv > limit && line > 0) {
      // Wrap: the word moves down whole when it fits a line, else it breaks here.
      const bool moveWord = c != ' ' && sinceSpace > 0 && sinceSpace < line && !wide(c);
      const double carried = moveWord ? sinceSpace : 0;
      widest = std::max(widest, line - carried);
      line = carried;
      ++lines;
    }
    // A wide character ends the word in progress, so a line may break on either side of it.
    if (c == ' ' || wide(c)) {
      sinceSpace = 0;
    } else {
      sinceSpace += adv;
    }
    line += adv;
  }
  widest = std::max(widest, line);
  m.width = widest;
  // Empty text reports no lines and no height; fitBox() substitutes the height of one line.
  m.lines = text.empty() ? 0 : lines;
  m.height = text.empty() ? 0 : lines * lineH;
  return m;
}

std::shared_ptr<BitmapData> TextRasterizer::rasterize(const TextField& field, double scale) const {
  // Without fonts: one solid block per character in the text colour, enough to see layout.
  const int w = static_cast<int>(std::ceil(field.boxWidth() * scale));
  const int h = static_cast<int>(std::ceil(field.boxHeight() * scale));
  // A box without area gives no bitmap, so callers must handle null.
  if (w <= 0 || h <= 0) return nullptr;
  auto bmp = std::make_shared<BitmapData>(w, h);
  const TextFormat& f = field.format();
  const uint32_t argb = 0xFF000000u | (f.color & 0xFFFFFF);
  const double em = f.size * scale;
  double x = kGutter * scale, y = kGutter * scale;
  const std::string& t = field.text();
  for (size_t i = 0; i < t.size();) {
    const char32_t c = nextCodepoint(t, i);
    if (c == '\n' || c == '\r') {
      x = kGutter * scale;
      y += em * 1.2 + f.leading * scale;
      continue;
    }
    const double adv = wide(c) ? em : em * 0.6;
    // The block is inset to leave gaps between neighbours: with em 20 and advance 12 it is 9.6
    // wide and 16 high, starting 1.2 right and 4 down.
    if (c != ' ') bmp->fillRect({x + adv * 0.1, y + em * 0.2, adv * 0.8, em * 0.8}, argb);
    x += adv + f.letterSpacing * scale;
  }
  return bmp;
}

void setTextRasterizer(std::shared_ptr<TextRasterizer> r) { installed() = std::move(r); }

// Falls back to the built-in block metric while nothing is installed, or after null was installed.
// Don't keep the reference across setTextRasterizer(), which may release the object behind it.
const TextRasterizer& textRasterizer() {
  static const TextRasterizer fallback;
  const auto& r = installed();
  return r ? *r : fallback;
}

// ---------------------------------------------------------------- text field

std::shared_ptr<TextField> TextField::create(std::string name, std::string text) {
  auto t = std::make_shared<TextField>();
  t->setName(std::move(name));
  t->setText(std::move(text));
  return t;
}

// For edits that can alter the measured size; colour, outline and glow only mark the field dirty.
void TextField::changed() {
  markDirty();
  if (autoSize_ != AutoSize::None) fitBox();
}

// Without word wrap the box takes the text's width, and x shifts to hold the centre or right edge
// still: at scale 1, shrinking from 100 to 60 moves x by 20 for Center and 40 for Right. With word
// wrap the width stays and only the height follows the text.
void TextField::fitBox() {
  const TextMetrics m = textMetrics();
  const double w = wordWrap_ ? boxW_ : m.width + 2 * kGutter;
  const double h = (m.lines > 0 ? m.height : format_.size * 1.2) + 2 * kGutter;
  if (!wordWrap_) {
    if (autoSize_ == AutoSize::Center) x_ += (boxW_ - w) / 2;
    if (autoSize_ == AutoSize::Right) x_ += boxW_ - w;
  }
  boxW_ = w;
  boxH_ = h;
}

void TextField::setText(std::string t) {
  // The character limit binds input fields only. Unlike setInputText(), this path sends no Change
  // event.
  if (type_ == Type::Input && maxChars_ > 0) t = clipChars(std::move(t), maxChars_);
  if (t == text_) return;
  text_ = std::move(t);
  changed();
}

void TextField::setFormat(const TextFormat& f) {
  format_ = f;
  changed();
}

void TextField::setTextColor(uint32_t rgb) {
  if (format_.color == (rgb & 0xFFFFFF)) return;
  format_.color = rgb & 0xFFFFFF;
  markDirty();
}

void TextField::setOutline(const TextOutline& o) {
  outline_ = o;
  markDirty();
}

void TextField::setGlow(const TextGlow& g) {
  glow_ = g;
  markDirty();
}

void TextField::setMultiline(bool on) {
  multiline_ = on;
  changed();
}

void TextField::setWordWrap(bool on) {
  wordWrap_ = on;
  changed();
}

void TextField::setAutoSize(AutoSize a) {
  autoSize_ = a;
  changed();
}

void TextField::setMaxChars(int n) {
  maxChars_ = std::max(0, n);
  // Cuts the text already present to the new limit.
  if (type_ == Type::Input && maxChars_ > 0) setText(text_);
}

void TextField::typeText(std::string_view t) { setInputText(text_ + std::string(t)); }

// The comparison comes after clipping, so typing into a full field changes nothing and sends no
// event. Change goes out last, when the text and any auto-sized box are already up to date for the
// handler.
void TextField::setInputText(std::string t) {
  if (maxChars_ > 0) t = clipChars(std::move(t), maxChars_);
  if (t == text_) return;
  text_ = std::move(t);
  changed();
  Event e{EventType::Change};
  e.target = this;
  dispatchEvent(e);
}

// Takes the scaled width and stores the unscaled one: 200 at scale 2 gives a box of 100. A zero
// scale stores the value as given to avoid dividing by zero; negative or non-finite input is
// ignored.
void TextField::setWidth(double w) {
  if (!std::isfinite(w) || w < 0) return;
  boxW_ = scaleX_ != 0 ? w / scaleX_ : w;
  markDirty();
}

void TextField::setHeight(double h) {
  if (!std::isfinite(h) || h < 0) return;
  boxH_ = scaleY_ != 0 ? h / scaleY_ : h;
  markDirty();
}

// Takes unscaled sizes, unlike setWidth() and setHeight(), and raises negatives to zero. None of
// the three refits the box, so with auto-size on, a later changed() can replace these values.
void TextField::setBox(double w, double h) {
  boxW_ = std::max(0.0, w);
  boxH_ = std::max(0.0, h);
  markDirty();
}

TextMetrics TextField::textMetrics() const {
  return textRasterizer().measure(text_, format_, multiline_, wordWrap_, boxW_);
}

// The stage holds the focus, so a field outside a stage is never focused.
bool TextField::focused() const {
  Stage* s = stage();
  return s && s->focus().get() == this;
}

}  // namespace runtime
