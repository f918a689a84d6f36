/*
 * Turns a JSON layout into a tree of display objects, finds items in that tree by dotted path, and
 * draws an item into a bitmap in software. buildLayout parses and validates the text, then
 * addItems and makeItem call each other down the nested items, with artBitmap making the pictures.
 * Art goes through one shared rasteriser slot; while it is empty, the plain look draws flat shapes
 * instead, so setArtRasterizer has to run before the layouts that should use it are built.
 * drawItem is separate from the building: drawNode walks a finished tree and composite copies each
 * leaf's pixels into the target.
 */
#include "game/ui/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/ui/layout_schema.h"

namespace game::ui {

using nlohmann::json;
using runtime::Rect;

namespace {

// A function-local static is created on first use, so the slot can be set from anywhere without
// depending on initialisation order. An empty slot selects the plain look.
ArtRasterizer& artRasterizerSlot() {
  static ArtRasterizer r;
  return r;
}

// Even-odd test: a ray to the right flips the answer at each edge it crosses. In a square from 0
// to 10, the point 5, 5 crosses only the right edge and is inside. An empty list gives false,
// because the loop does not run.
bool insidePolygon(double px, double py, const std::vector<std::pair<double, double>>& v) {
  bool in = false;
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    auto [xi, yi] = v[i];
    auto [xj, yj] = v[j];
    // The first condition also guards the division: it holds only when yi and yj differ.
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

uint32_t fillColour(const json& fill, uint32_t fallback) {
  // A gradient is reduced to its first stop; the plain look has flat colours only.
  if (fill.is_object() && fill.contains("stops") && fill["stops"].is_array() && !fill["stops"].empty())
    return parseColour(fill["stops"][0], fallback);
  return parseColour(fill, fallback);
}

// Source-over of one straight-alpha colour onto an RGBA8 pixel.
inline void blendPx(uint8_t* d, uint32_t rgb, double a) {
  if (a <= 0) return;
  // On an empty pixel the colour is written as it is, with no mixing, because a pixel with zero
  // alpha has no colour worth keeping.
  if (a >= 1 || d[3] == 0) {
    d[0] = static_cast<uint8_t>(rgb >> 16);
    d[1] = static_cast<uint8_t>(rgb >> 8);
    d[2] = static_cast<uint8_t>(rgb);
    d[3] = static_cast<uint8_t>(a >= 1 ? 255 : a * 255 + 0.5);
    return;
  }
  double da = d[3] / 255.0;
  // Colours are weighted by alpha and divided by the resulting alpha, since the pixels are not
  // premultiplied. Red at a = 0.5 over opaque blue gives oa = 1 and k = 0.5, hence 128, 0, 128
  // with alpha 255.
  double oa = a + da * (1 - a);
  if (oa <= 0) return;
  double k = da * (1 - a);
  d[0] = static_cast<uint8_t>((((rgb >> 16) & 0xFF) * a + d[0] * k) / oa + 0.5);
  d[1] = static_cast<uint8_t>((((rgb >> 8) & 0xFF) * a + d[1] * k) / oa + 0.5);
  d[2] = static_cast<uint8_t>(((rgb & 0xFF) * a + d[2] * k) / oa + 0.5);
  d[3] = static_cast<uint8_t>(oa * 255 + 0.5);
}

// The plain look: flat fills and outlines of rectangles and circles; icons as their boxes
// (the hand and words are built of rectangles, circles and text fields by artBitmap).
std::shared_ptr<runtime::BitmapData> plainArt(const json& art, const Rect& b, double scale) {
  // At least one pixel each way, so even a flat or tiny area yields a valid bitmap.
  int w = std::max(1, static_cast<int>(std::ceil(b.width * scale)));
  int h = std::max(1, static_cast<int>(std::ceil(b.height * scale)));
  auto bd = std::make_shared<runtime::BitmapData>(w, h, 0);
  for (const auto& s : art) {
    std::string type = s.value("type", "");
    if (type == "text") continue;  // captions are drawn as text fields
    double alpha = num(s, "alpha", 1);
    bool hasFill = s.contains("fill") && !s["fill"].is_null();
    uint32_t fill = hasFill ? fillColour(s["fill"], 0xFFFFFF) : 0;
    double sw = num(s, "strokeWidth", 0);
    uint32_t stroke = s.contains("stroke") ? parseColour(s["stroke"], 0) : 0;
    Rect r = shapeBounds(s);
    // Star, gear and coin are simplified to the disc that fits their bounds.
    bool round = type == "circle" || type == "star" || type == "gear" || type == "coin" || type == "ellipse";
    const auto poly = type == "polygon" ? polygonPoints(s) : std::vector<std::pair<double, double>>{};
    if (type == "polygon" && poly.empty()) continue;
    double cx = r.x + r.width / 2, cy = r.y + r.height / 2, rad = r.width / 2;
    // Ellipses test in a frame squeezed to a circle of the width's radius.
    const double squeeze = r.height > 0 ? r.width / r.height : 1;
    // The shape's box is clipped to the bitmap, so the raw pixel writes below stay inside the
    // buffer even when a shape reaches outside b.
    int x0 = std::max(0, static_cast<int>((r.x - b.x) * scale)), x1 = std::min(w, static_cast<int>(std::ceil((r.right() - b.x) * scale)));
    int y0 = std::max(0, static_cast<int>((r.y - b.y) * scale)), y1 = std::min(h, static_cast<int>(std::ceil((r.bottom() - b.y) * scale)));
    const double inv = 1 / scale, rr = r.right(), rb = r.bottom();
    uint8_t* base = bd->pixels().data();
    auto paint = [&](uint8_t* d, int n, uint32_t rgb) {
      for (int i = 0; i < n; ++i, d += 4) blendPx(d, rgb, alpha);
    };
    for (int py = y0; py < y1; ++py) {
      double uy = b.y + (py + 0.5) * inv;
      uint8_t* row = base + static_cast<size_t>(py) * w * 4;
      if (!poly.empty()) {  // polygons: the fill where the centre of the pixel is inside
        for (int px = x0; px < x1; ++px)
          if (hasFill && insidePolygon(b.x + (px + 0.5) * inv, uy, poly)) blendPx(row + px * 4, fill, alpha);
        continue;
      }
      if (!round) {
        // Rectangles by spans: stroke bands at the edges, the fill between them.
        double ey = uy - r.y < rb - uy ? uy - r.y : rb - uy;
        if (ey < 0) continue;
        // First column whose centre is at or beyond ux. At scale 1 with b.x = 0, ux = 2.5 gives
        // column 2, whose centre is 2.5, and ux = 2.6 gives column 3.
        auto col = [&](double ux) { return static_cast<int>(std::ceil((ux - b.x) * scale - 0.5)); };
        int xa = std::max(x0, col(r.x)), xb = std::min(x1, col(rr));
        if (xb <= xa) continue;
        if (sw > 0 && ey < sw) {
          paint(row + xa * 4, xb - xa, stroke);
          continue;
        }
        // The clamps keep xa <= ia <= ib <= xb, so the three runs never overlap and a translucent
        // colour is not laid twice. For a box from 0 to 10 with a stroke of 3 at scale 1 the runs
        // are 0 to 3, 3 to 7 and 7 to 10. A box narrower than two strokes gets no fill run.
        int ia = sw > 0 ? std::min(xb, std::max(xa, col(r.x + sw))) : xa;
        int ib = sw > 0 ? std::max(ia, std::min(xb, col(rr - sw))) : xb;
        if (sw > 0) {
          paint(row + xa * 4, ia - xa, stroke);
          paint(row + ib * 4, xb - ib, stroke);
        }
        if (hasFill) paint(row + ia * 4, ib - ia, fill);
        continue;
      }
      for (int px = x0; px < x1; ++px) {
        double ux = b.x + (px + 0.5) * inv;
        double dx = ux - cx, dy = (uy - cy) * squeeze;
        double d2 = dx * dx + dy * dy;
        if (d2 > rad * rad) continue;
        double edge = rad - std::sqrt(d2);  // distance inside the edge, in units
        uint8_t* d = row + px * 4;
        // The stroke lies inside the radius, so the outline does not make a round shape larger
        // than its bounds.
        if (sw > 0 && edge < sw) blendPx(d, stroke, alpha);
        else if (hasFill) blendPx(d, fill, alpha);
      }
    }
  }
  // The pixels were written through a raw pointer, so the bitmap data is told of the change once,
  // after the last write.
  bd->touch();
  return bd;
}

runtime::TextFormat formatOf(const json& style) {
  runtime::TextFormat f;
  // A style that is not an object leaves the format at its defaults.
  if (!style.is_object()) return f;
  f.size = num(style, "size", 24);
  f.color = parseColour(style.value("color", json("#000000")), 0);
  f.bold = style.value("bold", false);
  std::string a = style.value("align", "left");
  f.align = a == "center" ? runtime::TextAlign::Center : a == "right" ? runtime::TextAlign::Right : runtime::TextAlign::Left;
  return f;
}

void styleField(runtime::TextField& tf, const json& style) {
  tf.setFormat(formatOf(style));
  if (style.is_object()) {
    tf.setMultiline(style.value("multiline", false));
    // Here the outline is an object with a colour and a width; in plainText it is the colour
    // itself.
    if (style.contains("outline") && style["outline"].is_object()) {
      runtime::TextOutline o;
      o.enabled = true;
      o.color = parseColour(style["outline"].value("color", json("#000000")), 0);
      o.thickness = num(style["outline"], "width", 2);
      tf.setOutline(o);
    }
  }
}

// A text shape of the plain look: a text field over the shape's box, styled like the finished
// look's text (bold unless told otherwise, outlined when an outline colour is given).
runtime::DisplayPtr plainText(const json& sh) {
  std::string text = sh.value("text", "");
  // No text gives no field, and artBitmap skips the null.
  if (text.empty()) return nullptr;
  double size = num(sh, "size", 24);
  auto tf = runtime::TextField::create("art", text);
  runtime::TextFormat f;
  f.size = size;
  f.color = parseColour(sh.value("color", json("#FFFFFF")), 0xFFFFFF);
  f.bold = sh.value("bold", true);
  std::string a = sh.value("align", "left");
  f.align = a == "center" ? runtime::TextAlign::Center : a == "right" ? runtime::TextAlign::Right : runtime::TextAlign::Left;
  tf->setFormat(f);
  // Without a width the box is four times the font size wide; its height follows from the size
  // alone.
  tf->setBox(num(sh, "w", size * 4), size * 1.3);
  if (sh.contains("outline")) {
    runtime::TextOutline o;
    o.enabled = true;
    o.color = parseColour(sh["outline"], 0);
    // The outline grows with the text but stays at least 2: size 56 gives 4, while size 24 would
    // give about 1.7 and is raised to 2.
    o.thickness = std::max(2.0, size / 14);
    tf->setOutline(o);
  }
  tf->setAlpha(std::clamp(num(sh, "alpha", 1), 0.0, 1.0));
  tf->setPosition(num(sh, "x"), num(sh, "y"));
  return tf;
}

// The pointing hand of the plain look, out of rectangles and circles: the outline colour drawn
// a stroke wider under the fill, so the pieces read as one silhouette.
json plainHand(const json& sh) {
  double w = num(sh, "w"), h = num(sh, "h", w);
  // The parts below are given in half-widths from the centre of the box, so u turns them into
  // layout units and the hand scales with w. The height only moves the centre and does not stretch
  // the hand.
  double cx = num(sh, "x") + w / 2, cy = num(sh, "y") + h / 2, u = w / 2;
  json fill = sh.contains("fill") && !sh["fill"].is_null() ? sh["fill"] : json("#FFFFFF");
  json stroke = sh.contains("stroke") ? sh["stroke"] : json("#1B1B2F");
  // A stroke width without a stroke colour counts as no outline.
  double sw = sh.contains("stroke") ? num(sh, "strokeWidth", 0) : 0;
  double alpha = num(sh, "alpha", 1);
  struct P {
    bool round;
    double a, b, c, d;  // rect: x0 y0 x1 y1; circle: cx cy r -
  };
  static constexpr P kParts[] = {
      {false, -0.42, -1.08, 0.02, 0.3},  {true, -0.2, -1.08, 0.22, 0},    // the pointing finger
      {false, -0.48, 0.3, 0.76, 1.1},    {true, -0.16, 0.78, 0.32, 0},     // palm, rounded heel
      {true, 0.44, 0.78, 0.32, 0},       {false, 0.02, 0.06, 0.42, 0.42},  // folded fingers
      {true, 0.22, 0.06, 0.2, 0},        {false, 0.33, 0.14, 0.71, 0.48},
      {true, 0.52, 0.14, 0.19, 0},       {false, 0.61, 0.28, 0.95, 0.6},
      {true, 0.78, 0.28, 0.17, 0},       {true, -0.4, 0.7, 0.18, 0},       // thumb
      {true, -0.59, 0.48, 0.18, 0},      {true, -0.78, 0.26, 0.18, 0},
      {false, -0.36, 1.08, 0.64, 1.32},                                    // cuff
  };
  json out = json::array();
  // All outline pieces come before all fill pieces; drawn piece by piece, the outline of one part
  // would show on top of its neighbour. Without a stroke the first pass is left out.
  for (int pass = sw > 0 ? 0 : 1; pass < 2; ++pass) {
    // Stored in half-widths because it is multiplied by u again below. With w = 100 and a stroke
    // of 5, g is 0.1, and the fingertip's radius of 0.22 becomes 16 units for the outline against
    // 11 for the fill.
    double g = pass == 0 ? sw / u : 0;  // grow by the stroke for the outline pass
    for (const P& p : kParts) {
      json o = {{"fill", pass == 0 ? stroke : fill}, {"alpha", alpha}};
      if (p.round) {
        o["type"] = "circle";
        o["cx"] = cx + p.a * u;
        o["cy"] = cy + p.b * u;
        o["r"] = (p.c + g) * u;
      } else {
        o["type"] = "rect";
        o["x"] = cx + (p.a - g) * u;
        o["y"] = cy + (p.b - g) * u;
        o["w"] = (p.c - p.a + 2 * g) * u;
        o["h"] = (p.d - p.b + 2 * g) * u;
      }
      out.push_back(std::move(o));
    }
  }
  return out;
}

// A picture of the art at `scale` pixels per unit, placed over the art's bounds.
runtime::DisplayPtr artBitmap(const json& art, double scale) {
  Rect b = artBounds(art);
  if (b.empty()) return nullptr;
  if (!artRasterizerSlot()) {
    // The plain look needs no big pictures: rectangles are single pixels stretched over their
    // boxes (fill, then the four outline bands); only round shapes are rasterised, each alone.
    auto c = runtime::Container::create();
    // Empty boxes and invisible colours are dropped here, so callers can pass computed sizes
    // without checking them. The single pixel is one unit wide, so its scale equals the box size.
    auto stretched = [&](double x, double y, double w, double h, uint32_t rgb, double a) {
      if (w <= 0 || h <= 0 || a <= 0) return;
      uint32_t argb = (static_cast<uint32_t>(std::clamp(a, 0.0, 1.0) * 255 + 0.5) << 24) | rgb;
      auto bmp = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(1, 1, argb));
      bmp->setScaleX(w);
      bmp->setScaleY(h);
      bmp->setPosition(x, y);
      c->addChild(bmp);
    };
    for (const auto& sh : art) {
      std::string type = sh.value("type", "");
      if (type == "text") {  // words drawn in the art ("2P", "STAGE 1", level numbers)
        if (auto t = plainText(sh)) c->addChild(t);
        continue;
      }
      if (type == "hand") {
        // plainHand returns only rectangles and circles, so this recursion ends after one level.
        if (auto hand = artBitmap(plainHand(sh), scale)) c->addChild(hand);
        continue;
      }
      double a = num(sh, "alpha", 1);
      if (type == "rect") {
        double x = num(sh, "x"), y = num(sh, "y"), w = num(sh, "w"), h = num(sh, "h", w), sw = num(sh, "strokeWidth", 0);
        bool stroked = sh.contains("stroke") && sw > 0;
        if (sh.contains("fill") && !sh["fill"].is_null())
          stretched(x, y, w, h, fillColour(sh["fill"], 0xFFFFFF), a);
        if (stroked) {
          uint32_t st = parseColour(sh["stroke"], 0);
          double o = sw / 2;  // the outline straddles the edge
          // Top and bottom bands take the corners and the side bands fit between them, so
          // translucent outlines do not double up. For a box 100 by 50 at 0, 0 with a stroke of 4,
          // the top covers y from -2 to 2, the bottom 48 to 52 and the sides 2 to 48.
          stretched(x - o, y - o, w + sw, sw, st, a);
          stretched(x - o, y + h - o, w + sw, sw, st, a);
          stretched(x - o, y + o, sw, h - sw, st, a);
          stretched(x + w - o, y + o, sw, h - sw, st, a);
        }
        continue;
      }
      json one = json::array({sh});
      Rect sb = shapeBounds(sh);
      if (sb.empty()) continue;
      auto bmp = runtime::Bitmap::create(plainArt(one, sb, scale));
      bmp->setSmoothing(true);
      // Undoes the raster scale: a shape 40 units wide at scale 2 has 80 pixels and is shown at
      // half size, 40 units again.
      bmp->setScale(1 / scale);
      bmp->setPosition(sb.x, sb.y);
      c->addChild(bmp);
    }
    return c;
  }
  // The slot is known to be filled here, so the whole art goes to the installed rasteriser as one
  // picture.
  auto bmp = runtime::Bitmap::create(rasterizeArt(art, b, scale));
  bmp->setSmoothing(true);
  bmp->setScale(1 / scale);
  bmp->setPosition(b.x, b.y);
  return bmp;
}

std::vector<runtime::Filter> filtersOf(const json& it) {
  std::vector<runtime::Filter> out;
  if (!it.contains("filters") || !it["filters"].is_array()) return out;
  for (const auto& f : it["filters"]) {
    if (!f.is_object()) continue;
    runtime::Filter r;
    std::string t = f.value("type", "glow");
    // A missing or unknown type becomes a glow.
    r.kind = t == "dropShadow" ? runtime::Filter::Kind::DropShadow : t == "blur" ? runtime::Filter::Kind::Blur : runtime::Filter::Kind::Glow;
    r.color = parseColour(f.value("color", json("#000000")), 0);
    r.alpha = num(f, "alpha", 1);
    r.blurX = num(f, "blurX", 4);
    r.blurY = num(f, "blurY", 4);
    r.distance = num(f, "distance", 0);
    r.angle = num(f, "angle", 45);
    r.strength = num(f, "strength", 1);
    out.push_back(r);
  }
  return out;
}

// Declared ahead because makeItem needs it for children and it needs makeItem for each of them.
void addItems(runtime::Container& parent, const json& items, double scale);

runtime::DisplayPtr makeItem(const json& it, double scale) {
  // Kind and name are read without a default, so an item must have passed validateLayout, which
  // buildLayout runs first.
  std::string kind = it["kind"];
  std::string name = it["name"];
  runtime::DisplayPtr out;
  if (kind == "text") {
    auto tf = runtime::TextField::create(name);
    tf->setBox(num(it, "width"), num(it, "height"));
    styleField(*tf, it.value("style", json::object()));
    if (it.value("input", false)) {
      tf->setType(runtime::TextField::Type::Input);
      tf->setSelectable(true);
      tf->setMaxChars(static_cast<int>(num(it, "maxChars", 0)));
    }
    tf->setText(it.value("text", ""));
    out = tf;
  } else if (kind == "button") {
    // Called once per state so that each look owns its own picture and caption; a display object
    // cannot sit in two parents at once.
    auto look = [&](const json& art, double dy) {
      auto c = runtime::Container::create();
      if (auto a = artBitmap(art, scale)) c->addChild(a);
      if (it.contains("caption")) {
        auto cap = runtime::TextField::create("caption", it["caption"].get<std::string>());
        cap->setBox(num(it, "width"), num(it, "height"));
        styleField(*cap, it.value("style", json::object()));
        double size = cap->format().size;
        // Centres one line, taken as 1.2 times the font size: height 60 and size 25 give y = 15.
        // The pressed look passes dy = 4, so its caption sits at 19.
        cap->setY(dy + (num(it, "height") - size * 1.2) / 2);
        c->addChild(cap);
      }
      return c;
    };
    auto normal = look(it.value("art", json::array()), 0);
    // Children go into the normal look alone, which is also where findItem searches for them.
    if (it.contains("children")) addItems(*normal, it["children"], scale);
    // Without separate art for the pressed state the normal art is drawn again, and only the
    // caption moves.
    auto pressed = look(it.value("down", it.value("art", json::array())), 4);
    out = runtime::Button::create(name, normal, normal, pressed);
  } else {
    // Any other kind becomes a container, with its art beneath its children.
    auto c = runtime::Container::create(name);
    if (it.contains("art"))
      if (auto a = artBitmap(it["art"], scale)) c->addChild(a);
    if (it.contains("children")) addItems(*c, it["children"], scale);
    out = c;
  }
  out->setPosition(num(it, "x"), num(it, "y"));
  out->setVisible(it.value("visible", true));
  out->setFilters(filtersOf(it));
  return out;
}

void addItems(runtime::Container& parent, const json& items, double scale) {
  for (const auto& it : items) parent.addChild(makeItem(it, scale));
}

}  // namespace

// Affects art drawn from now on; pictures already built are not redrawn.
void setArtRasterizer(ArtRasterizer r) { artRasterizerSlot() = std::move(r); }

std::shared_ptr<runtime::BitmapData> rasterizeArt(const json& art, const Rect& bounds, double scale) {
  if (auto& r = artRasterizerSlot()) return r(art, bounds, scale);
  return plainArt(art, bounds, scale);
}

std::optional<LayoutError> buildLayout(const std::string& file, const std::string& text, runtime::Container& root,
                                       double artScale) {
  // Exceptions are turned off, so bad text comes back as a discarded value and is reported like
  // any other layout error.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return LayoutError{file, "", "not valid JSON"};
  if (auto e = validateLayout(file, doc)) return e;
  // Nothing is added to root until parsing and validation have succeeded, so a failed call leaves
  // it as it was. Items are added to whatever root already holds.
  addItems(root, doc["items"], artScale);
  return std::nullopt;
}

// Follows one name per step: "panel.ok" finds panel in root, then ok in panel. An empty path, a
// doubled dot or a trailing dot yields an empty part and returns null.
runtime::DisplayPtr findItem(const runtime::Container& root, const std::string& path) {
  runtime::DisplayPtr cur;
  const runtime::Container* c = &root;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || !c) return nullptr;
    cur = c->child(part);
    if (!cur) return nullptr;
    if (dot == std::string::npos) return cur;
    start = dot + 1;
    if (cur->kind() == runtime::DisplayKind::Button)
      c = dynamic_cast<const runtime::Container*>(static_cast<runtime::Button&>(*cur).normalLook().get());
    else
      c = dynamic_cast<const runtime::Container*>(cur.get());
  }
  return nullptr;
}

namespace {

// Works backwards: each target pixel in the covered area looks up the source pixel under its
// centre. This leaves no holes when the source is enlarged or turned, and there is no smoothing
// between pixels.
void composite(runtime::BitmapData& dst, const runtime::BitmapData& src, const runtime::Matrix& m, double alpha,
               const runtime::ColorTransform& ct) {
  if (src.disposed() || src.pixels().empty() || alpha <= 0) return;
  Rect r = m.applyBounds({0, 0, static_cast<double>(src.width()), static_cast<double>(src.height())});
  runtime::Matrix inv = m.inverted();
  bool plain = ct.identity();
  // Only the part of the mapped box that lies on the target is visited.
  int x0 = std::max(0, static_cast<int>(std::floor(r.x))), x1 = std::min(dst.width(), static_cast<int>(std::ceil(r.right())));
  int y0 = std::max(0, static_cast<int>(std::floor(r.y))), y1 = std::min(dst.height(), static_cast<int>(std::ceil(r.bottom())));
  const int sw = src.width(), shh = src.height(), dw = dst.width();
  const uint8_t* spx = src.pixels().data();
  uint8_t* dpx = dst.pixels().data();
  for (int y = y0; y < y1; ++y) {
    // The inverse map is affine: step along the row instead of transforming every pixel.
    runtime::Point p = inv.apply({x0 + 0.5, y + 0.5});
    double px = p.x, py = p.y;
    for (int x = x0; x < x1; ++x, px += inv.a, py += inv.b) {
      // Tested before the cast, which rounds towards zero: -0.3 would become 0 and smear the first
      // column or row outwards.
      if (px < 0 || py < 0) continue;
      int sx = static_cast<int>(px), sy = static_cast<int>(py);
      if (sx >= sw || sy >= shh) continue;
      const uint8_t* sp = spx + (static_cast<size_t>(sy) * sw + sx) * 4;
      if (sp[3] == 0) continue;
      uint8_t* dp = dpx + (static_cast<size_t>(y) * dw + x) * 4;
      // An opaque pixel with nothing to alter replaces the target outright, which gives the same
      // result as blending.
      if (plain && sp[3] == 255 && alpha >= 1) {
        std::memcpy(dp, sp, 4);
        continue;
      }
      double a = sp[3] / 255.0 * alpha * ct.alphaMultiplier;
      uint32_t rgb;
      if (plain) {
        rgb = (uint32_t(sp[0]) << 16) | (uint32_t(sp[1]) << 8) | sp[2];
      } else {
        auto ch = [&](int i, double mul, double off) {
          // Each channel is held to 0 to 255 before packing, or a large value would spill into the
          // neighbouring channel. 200 with multiplier 0.5 and offset 10 gives 110.
          return static_cast<uint32_t>(std::clamp(sp[i] * mul + off, 0.0, 255.0));
        };
        rgb = (ch(0, ct.redMultiplier, ct.redOffset) << 16) | (ch(1, ct.greenMultiplier, ct.greenOffset) << 8) |
              ch(2, ct.blueMultiplier, ct.blueOffset);
      }
      blendPx(dp, rgb, std::clamp(a, 0.0, 1.0));
    }
  }
}

void drawNode(runtime::BitmapData& dst, const runtime::DisplayObject& node, const runtime::Matrix& m, double alpha,
              double pixelScale, bool isRoot) {
  if (!isRoot && (!node.visible() || node.isMask())) return;  // a mask only clips, on screen
  // The root's own visible flag and alpha are left out of the picture. convertToBitmap depends on
  // the first, as it hides the item before drawing it.
  double a = isRoot ? alpha : alpha * node.alpha();
  switch (node.kind()) {
    case runtime::DisplayKind::Bitmap: {
      const auto& b = static_cast<const runtime::Bitmap&>(node);
      if (b.bitmapData()) composite(dst, *b.bitmapData(), m, a, node.colorTransform());
      break;
    }
    case runtime::DisplayKind::TextField: {
      const auto& tf = static_cast<const runtime::TextField&>(node);
      if (auto bd = runtime::textRasterizer().rasterize(tf, pixelScale)) {
        runtime::Matrix s;
        // The text is rasterised at the final pixel size for sharpness, but m already contains
        // that scale, so it is divided out. At pixelScale 2 a field 100 wide yields 200 pixels,
        // and 0.5 times 2 copies them one to one.
        s.a = s.d = 1 / pixelScale;
        composite(dst, *bd, m * s, a, node.colorTransform());
      }
      break;
    }
    case runtime::DisplayKind::Button: {
      const auto& btn = static_cast<const runtime::Button&>(node);
      // A button is drawn in its normal look, whatever state it is in.
      if (const auto& look = btn.normalLook()) drawNode(dst, *look, m * look->localMatrix(), a, pixelScale, false);
      break;
    }
    default: {
      const auto& c = static_cast<const runtime::Container&>(node);
      // Children are drawn in list order, so later ones cover earlier ones. Alpha and matrix are
      // multiplied down the tree.
      for (const auto& ch : c.children()) drawNode(dst, *ch, m * ch->localMatrix(), a, pixelScale, false);
    }
  }
}

}  // namespace

// The area is in bitmap pixels, already multiplied by scale, and relative to the item's origin;
// the item's position and rotation play no part. An area starting at x = -14 puts the origin at
// pixel 14.
std::shared_ptr<runtime::BitmapData> drawItem(const runtime::DisplayObject& item, double scale, const Rect& area) {
  int w = std::max(1, static_cast<int>(std::ceil(area.width)));
  int h = std::max(1, static_cast<int>(std::ceil(area.height)));
  auto bd = std::make_shared<runtime::BitmapData>(w, h, 0);
  runtime::Matrix m;  // item space -> bitmap pixels: own scale, then scale, then -area
  m.a = item.scaleX() * scale;
  m.d = item.scaleY() * scale;
  m.tx = -area.x;
  m.ty = -area.y;
  // Text gets one raster scale for both axes, so the larger is used: scale 2 with scaleX 1.5 and
  // scaleY 1 gives 3.
  drawNode(*bd, item, m, 1, scale * std::max(std::abs(item.scaleX()), std::abs(item.scaleY())), true);
  bd->touch();
  return bd;
}

}  // namespace game::ui
