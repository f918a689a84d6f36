/*
 * Draws a JSON list of shapes into a bitmap. Each entry other than text becomes one or more signed
 * distance functions with a fill, an outline and filters, and drawRegion evaluates them at the
 * pixel centres; text comes ready-made from the text rasterizer and is copied in. All entries
 * share one Canvas and are drawn in list order, so later ones cover earlier ones. Coordinates are
 * in the units of the art with y pointing down, and the canvas turns them into pixels with its
 * scale. Colours stay premultiplied until toBitmap converts the finished picture.
 */
#include "render/art_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>

namespace render {

using nlohmann::json;
using runtime::Rect;

namespace {

constexpr double kPi = std::numbers::pi;

// std::hypot guards against overflow we never meet here, at several times the cost.
inline double len(double x, double y) { return std::sqrt(x * x + y * y); }

// A missing key and a value that is not a number, such as "12" in quotes, both give the fallback.
double num(const json& o, const char* key, double fallback = 0) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : fallback;
}

// Accepts an integer, of which the low 24 bits count, or a string of exactly "#" and six digits:
// "#F6C744" gives 0xF6C744. On failure `out` is left untouched, which colour() relies on to keep
// its fallback.
bool colourOf(const json& v, uint32_t& out) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    out = static_cast<uint32_t>(v.get<int64_t>()) & 0xFFFFFF;
    return true;
  }
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 7 || s[0] != '#') return false;
  char* end = nullptr;
  unsigned long c = std::strtoul(s.c_str() + 1, &end, 16);
  if (!end || *end) return false;
  out = static_cast<uint32_t>(c);
  return true;
}

uint32_t colour(const json& o, const char* key, uint32_t fallback) {
  uint32_t c = fallback;
  auto it = o.find(key);
  if (it != o.end()) colourOf(*it, c);
  return c;
}

struct Rgb {
  float r = 1, g = 1, b = 1;
};
Rgb rgbOf(uint32_t c) {
  return {((c >> 16) & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, (c & 0xFF) / 255.f};
}
Rgb shade(Rgb c, float k) {  // k < 1 darkens, k > 1 lightens toward white
  if (k <= 1) return {c.r * k, c.g * k, c.b * k};
  float t = std::min(1.f, k - 1);
  return {c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t};
}

// A fill: flat, or a gradient across the shape's box.
struct Paint {
  enum class Kind { Solid, Linear, Radial } kind = Kind::Solid;
  std::vector<std::pair<float, Rgb>> stops;  // offset 0..1, sorted
  double dx = 0, dy = 1, t0 = 0, t1 = 1;     // linear: direction and projected range
  double cx = 0, cy = 0, rad = 1;            // radial

  // Colour at a point in art units. Linear paints need t1 > t0 and radial ones rad > 0, since both
  // are divisors. Points outside the range take the nearest end colour, and a paint without stops
  // gives white.
  Rgb at(double ux, double uy) const {
    if (kind == Kind::Solid || stops.size() < 2) return stops.empty() ? Rgb{} : stops[0].second;
    double t;
    if (kind == Kind::Linear) t = ((ux * dx + uy * dy) - t0) / (t1 - t0);
    else t = len(ux - cx, uy - cy) / rad;
    float f = static_cast<float>(std::clamp(t, 0.0, 1.0));
    if (f <= stops.front().first) return stops.front().second;
    for (size_t i = 1; i < stops.size(); ++i) {
      // Two stops at the same offset make a hard edge: values up to the offset end at the first of
      // them, values beyond it start from the second.
      if (f <= stops[i].first) {
        float span = stops[i].first - stops[i - 1].first;
        float k = span > 0 ? (f - stops[i - 1].first) / span : 1;
        const Rgb &a = stops[i - 1].second, &b = stops[i].second;
        return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k};
      }
    }
    return stops.back().second;
  }
};

Paint solid(Rgb c) {
  Paint p;
  p.stops.push_back({0.f, c});
  return p;
}

// Reads a fill over `box`; false when there is none.
bool paintOf(const json& fill, const Rect& box, Paint& out) {
  uint32_t c;
  if (colourOf(fill, c)) {
    out = solid(rgbOf(c));
    return true;
  }
  if (!fill.is_object() || !fill.contains("stops") || !fill["stops"].is_array()) return false;
  const json& st = fill["stops"];
  Paint p;
  for (size_t i = 0; i < st.size(); ++i) {
    // A stop without its own offset is placed by its position in the list: three stops land at 0,
    // 0.5 and 1. Unreadable stops are skipped but still count in that spacing.
    float off = st.size() > 1 ? static_cast<float>(i) / (st.size() - 1) : 0.f;
    uint32_t sc;
    if (st[i].is_object()) {
      if (!colourOf(st[i].value("color", json()), sc)) continue;
      off = static_cast<float>(std::clamp(num(st[i], "offset", off), 0.0, 1.0));
    } else if (!colourOf(st[i], sc)) {
      continue;
    }
    p.stops.push_back({off, rgbOf(sc)});
  }
  if (p.stops.empty()) return false;
  // A stable sort keeps stops with equal offsets in the order written, which decides the two sides
  // of a hard edge.
  std::stable_sort(p.stops.begin(), p.stops.end(), [](auto& a, auto& b) { return a.first < b.first; });
  if (fill.value("gradient", "linear") == std::string("radial")) {
    p.kind = Paint::Kind::Radial;
    p.cx = box.x + box.width / 2;
    p.cy = box.y + box.height / 2;
    // The radius is half the longer side, so a 100 by 40 box reaches its last stop 50 units from
    // the centre. The lower bound keeps Paint::at from dividing by zero.
    p.rad = std::max(1e-6, std::max(box.width, box.height) / 2);
  } else {
    p.kind = Paint::Kind::Linear;
    double a = num(fill, "angle", 90) * kPi / 180;  // 0 runs left to right, 90 top to bottom
    p.dx = std::cos(a);
    p.dy = std::sin(a);
    // Projecting the four corners on the gradient's direction gives the range that just spans the
    // box. At 90 degrees that is the top edge to the bottom edge; at 45 it runs from corner to
    // corner.
    double lo = 1e300, hi = -1e300;
    for (double x : {box.x, box.right()})
      for (double y : {box.y, box.bottom()}) {
        double t = x * p.dx + y * p.dy;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
      }
    p.t0 = lo;
    // A box without extent in this direction would leave an empty range and a division by zero.
    p.t1 = hi > lo ? hi : lo + 1;
  }
  out = std::move(p);
  return true;
}

// ---- Signed distances (negative inside), in whatever units the caller works in.

double sdBox(double px, double py, double hx, double hy, double r) {
  // The box is centred on the origin with half sizes hx and hy. The corner radius is held to the
  // smaller half, so too large a radius gives a pill shape.
  r = std::clamp(r, 0.0, std::min(hx, hy));
  double qx = std::abs(px) - hx + r, qy = std::abs(py) - hy + r;
  // The first term counts outside the box shrunk by r, the second inside it. With hx = hy = 10 and
  // r = 2, the point (15, 0) has q = (7, -8) and gives 7 + 0 - 2 = 5; the centre gives 0 - 8 - 2 =
  // -10.
  return len(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

double sdSegment(double px, double py, double ax, double ay, double bx, double by, double thick) {
  double vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
  double l2 = vx * vx + vy * vy;
  // Clamping to the ends makes the caps round. A segment without length becomes a dot, without
  // dividing by zero.
  double t = l2 > 0 ? std::clamp((wx * vx + wy * vy) / l2, 0.0, 1.0) : 0;
  return len(wx - vx * t, wy - vy * t) - thick / 2;
}

// A ring's arc around `mid` (radians, y down) spanning +-half.
double sdArc(double px, double py, double radius, double mid, double half, double thick) {
  double a = std::atan2(py, px) - mid;
  // Wraps the angle to -pi..pi, so an arc that crosses the jump of atan2 is still measured the
  // short way round.
  a = std::remainder(a, 2 * kPi);
  if (std::abs(a) <= half) return std::abs(len(px, py) - radius) - thick / 2;
  // Beyond the span the distance runs to the nearer end point, which gives round caps.
  double e = mid + (a > 0 ? half : -half);
  return len(px - radius * std::cos(e), py - radius * std::sin(e)) - thick / 2;
}

// The size of the result is the distance to the nearest edge. The sign comes from counting the
// edges a ray to the right crosses, so where an outline overlaps itself twice the area counts as
// outside.
double sdPolygon(double px, double py, const std::vector<std::pair<double, double>>& v) {
  double d = 1e300;
  bool inside = false;
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    auto [xi, yi] = v[i];
    auto [xj, yj] = v[j];
    double ex = xj - xi, ey = yj - yi, wx = px - xi, wy = py - yi;
    double l2 = ex * ex + ey * ey;
    double t = l2 > 0 ? std::clamp((wx * ex + wy * ey) / l2, 0.0, 1.0) : 0;
    d = std::min(d, len(wx - ex * t, wy - ey * t));
    // One end must lie strictly below py and the other not, so a vertex shared by two edges is not
    // counted twice. Level edges never pass this test, which also keeps yj - yi from being zero.
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside ? -d : d;
}

using Sdf = std::function<double(double, double)>;

// An icon drawn in a unit frame: centre of the box, one unit = half the box's smaller side.
Sdf inFrame(const Rect& box, std::function<double(double, double)> f) {
  // The result is multiplied by s again because drawRegion expects distances in art units. For an
  // 80 by 40 box at the origin the centre is (40, 20) and s is 20, so x = 60 becomes 1 in the
  // icon's frame.
  double cx = box.x + box.width / 2, cy = box.y + box.height / 2, s = std::max(1e-6, std::min(box.width, box.height) / 2);
  return [=](double x, double y) { return f((x - cx) / s, (y - cy) / s) * s; };
}

double gearSdf(double x, double y, int teeth) {
  double sector = 2 * kPi / teeth;
  double rho = len(x, y), th = std::atan2(y, x);
  // Folds every direction into the sector around the positive x axis, so one tooth tested there
  // stands for all of them. Eight teeth give sectors of 45 degrees and a half tooth width of about
  // 0.21.
  double phi = std::remainder(th, sector);
  double tx = rho * std::cos(phi), ty = rho * std::sin(phi);
  double half = std::min(0.3, 0.55 * std::sin(sector / 2));
  double tooth = sdBox(tx - 1.08, ty, 0.2, half, 0.06);
  double body = std::min(rho - 0.95, tooth);
  // Taking the maximum with a negated distance cuts a shape out, here the hub hole of radius 0.38.
  // The teeth reach 1.08 + 0.2 = 1.28, which is why drawShape allows a gear 1.3 times its radius.
  return std::max(body, -(rho - 0.38));
}

// The parts may overlap freely, since the minimum of their distances is their union.
double speakerSdf(double x, double y) {
  double body = sdBox(x + 0.68, y, 0.2, 0.3, 0.06);
  double cone = sdPolygon(x, y, {{-0.55, -0.3}, {-0.08, -0.72}, {-0.08, 0.72}, {-0.55, 0.3}});
  double w1 = sdArc(x + 0.02, y, 0.38, 0, 0.85, 0.14);
  double w2 = sdArc(x + 0.02, y, 0.72, 0, 0.85, 0.14);
  return std::min({body, cone, w1, w2});
}

double shareSdf(double x, double y) {
  const double t = 0.17;
  double tray = std::min({sdSegment(x, y, -0.72, -0.05, -0.72, 0.82, t), sdSegment(x, y, -0.72, 0.82, 0.72, 0.82, t),
                          sdSegment(x, y, 0.72, 0.82, 0.72, -0.05, t)});
  double shaft = sdSegment(x, y, 0, 0.4, 0, -0.8, t);
  double head = std::min(sdSegment(x, y, 0, -0.85, -0.38, -0.47, t), sdSegment(x, y, 0, -0.85, 0.38, -0.47, t));
  return std::min({tray, shaft, head});
}

// Squares 0.54 wide at a pitch of 0.72 leave gaps of 0.18 and end at 0.99, just inside the frame.
double gridSdf(double x, double y) {
  double d = 1e300;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) d = std::min(d, sdBox(x - i * 0.72, y - j * 0.72, 0.27, 0.27, 0.08));
  return d;
}

double waveSdf(double x, double y) {
  // The absolute value of a distance, less 0.07, turns the solid box into an outline 0.14 wide
  // along its edge.
  double phone = std::abs(sdBox(x, y, 0.3, 0.58, 0.12)) - 0.07;
  double ax = std::abs(x);  // the buzz on both sides
  double a1 = sdArc(ax, y, 0.62, 0, 0.5, 0.12);
  double a2 = sdArc(ax, y, 0.88, 0, 0.45, 0.12);
  double button = len(x, y - 0.4) - 0.07;
  return std::min({phone, a1, a2, button});
}

double clockSdf(double x, double y) {
  double rho = len(x, y);
  double ring = std::abs(rho - 0.86) - 0.1;
  double d = ring;
  for (int k = 0; k < 12; ++k) {
    double a = k * kPi / 6, c = std::cos(a), s = std::sin(a);
    // The marks at each quarter start further in and are drawn thicker than the other eight.
    double inner = k % 3 == 0 ? 0.56 : 0.64;
    d = std::min(d, sdSegment(x, y, c * inner, s * inner, c * 0.7, s * 0.7, k % 3 == 0 ? 0.1 : 0.06));
  }
  d = std::min(d, sdSegment(x, y, 0, 0, 0, -0.5, 0.12));   // minute hand at twelve
  d = std::min(d, sdSegment(x, y, 0, 0, 0.34, 0.12, 0.12)); // hour hand near four
  return std::min(d, rho - 0.11);
}

// The shackle is a half ring opening downward around y = -0.45, where the two straight legs take
// over. The lock reaches from about -1.12 to 1.2, so its box must be at least 1.2 times as high as
// wide to show it whole.
double lockSdf(double x, double y) {
  double body = sdBox(x, y - 0.58, 0.95, 0.62, 0.16);
  double shackle = std::min({sdArc(x, y + 0.45, 0.56, -kPi / 2, kPi / 2, 0.22), sdSegment(x, y, -0.56, -0.45, -0.56, 0.0, 0.22),
                             sdSegment(x, y, 0.56, -0.45, 0.56, 0.0, 0.22)});
  double hole = std::min(len(x, y - 0.45) - 0.17, sdSegment(x, y, 0, 0.45, 0, 0.82, 0.13));
  return std::max(std::min(body, shackle), -hole);
}

double arrowLeftSdf(double x, double y) {
  const double t = 0.28;
  return std::min({sdSegment(x, y, -0.78, 0, 0.88, 0, t), sdSegment(x, y, -0.84, 0, -0.22, -0.62, t),
                   sdSegment(x, y, -0.84, 0, -0.22, 0.62, t)});
}

// Reaches from -1.3 at the fingertip to 1.32 at the cuff, while the width stays within 1. The box
// therefore needs a height of at least 1.32 times its width, or drawRegion clips the hand.
double handSdf(double x, double y) {
  double finger = sdSegment(x, y, -0.2, -1.08, -0.2, 0.3, 0.44);
  double palm = sdBox(x - 0.14, y - 0.6, 0.62, 0.5, 0.32);
  double k1 = sdSegment(x, y, 0.22, 0.06, 0.22, 0.42, 0.4);
  double k2 = sdSegment(x, y, 0.52, 0.14, 0.52, 0.48, 0.38);
  double k3 = sdSegment(x, y, 0.78, 0.28, 0.78, 0.6, 0.34);
  double thumb = sdSegment(x, y, -0.4, 0.7, -0.78, 0.26, 0.36);
  double cuff = sdBox(x - 0.14, y - 1.2, 0.5, 0.12, 0.04);
  // Thin gaps between the folded fingers keep them readable as fingers.
  double gaps = std::min(sdSegment(x, y, 0.37, 0.1, 0.37, 0.34, 0.035), sdSegment(x, y, 0.65, 0.22, 0.65, 0.44, 0.035));
  return std::max(std::min({finger, palm, k1, k2, k3, thumb, cuff}), -gaps);
}

// ---- The canvas: premultiplied floats, turned into straight RGBA8 at the end.

struct Canvas {
  int w, h;
  // Pixels per art unit; the top left corner of pixel (0, 0) lies at the origin of b.
  double scale;
  Rect b;
  std::vector<float> px;    // r g b a, premultiplied
  // Has the size of the whole canvas, because a blur spreads beyond the box of its shape.
  std::vector<float> mask;  // one shape's coverage, for its filters
  std::vector<float> tmp;

  Canvas(int w_, int h_, double s, Rect bounds)
      : w(w_), h(h_), scale(s), b(bounds), px(static_cast<size_t>(w_) * h_ * 4, 0.f) {}

  // Draws a straight colour over the pixel, premultiplying it on the way. Half-opaque white over
  // opaque black gives 0.5 in each channel and an alpha of 0.5 + 0.5 = 1.
  void over(size_t i, Rgb c, float a) {
    if (a <= 0) return;
    a = std::min(a, 1.f);
    float k = 1 - a;
    float* d = &px[i * 4];
    d[0] = c.r * a + d[0] * k;
    d[1] = c.g * a + d[1] * k;
    d[2] = c.b * a + d[2] * k;
    d[3] = a + d[3] * k;
  }
  // Samples the middle of the pixel: with b.x = 10 and a scale of 2, column 0 stands for 10.25.
  double ux(int x) const { return b.x + (x + 0.5) / scale; }
  double uy(int y) const { return b.y + (y + 0.5) / scale; }
  // Pixel range covering the unit box grown by `grow` units.
  void span(const Rect& r, double grow, int& x0, int& y0, int& x1, int& y1) const {
    // The range is clipped to the canvas and x1 and y1 are exclusive. A box that lies outside
    // gives an empty range, which the caller must check for.
    x0 = std::max(0, static_cast<int>(std::floor((r.x - grow - b.x) * scale)));
    y0 = std::max(0, static_cast<int>(std::floor((r.y - grow - b.y) * scale)));
    x1 = std::min(w, static_cast<int>(std::ceil((r.right() + grow - b.x) * scale)) + 1);
    y1 = std::min(h, static_cast<int>(std::ceil((r.bottom() + grow - b.y) * scale)) + 1);
  }
};

// Spreads the edge over one pixel: 0.5 on the edge itself, 1 from half a pixel inside, 0 from half
// a pixel outside. At a scale of 2 a distance of 0.1 gives 0.5 - 0.2 = 0.3.
float coverage(double dist, double scale) { return static_cast<float>(std::clamp(0.5 - dist * scale, 0.0, 1.0)); }

// Three box passes each way: close enough to a Gaussian for shadows and glows.
void blurPlane(std::vector<float>& v, std::vector<float>& tmp, int w, int h, int rx, int ry) {
  tmp.resize(v.size());
  // Blurs `count` lines of n samples each; `step` leads to the next sample of a line and `stride`
  // to the next line. The calls below swap the two to run along rows and then along columns.
  auto pass = [&](int n, int count, int stride, int step, int r) {
    if (r <= 0) return;
    float inv = 1.f / (2 * r + 1);
    for (int line = 0; line < count; ++line) {
      size_t base = static_cast<size_t>(line) * stride;
      // Samples beyond the border count as zero, so a blur fades out there.
      auto at = [&](int i) { return i < 0 || i >= n ? 0.f : v[base + static_cast<size_t>(i) * step]; };
      float sum = 0;
      for (int i = -r; i <= r; ++i) sum += at(i);
      for (int i = 0; i < n; ++i) {
        tmp[base + static_cast<size_t>(i) * step] = sum * inv;
        // Slides the window by adding the sample that enters and dropping the one that leaves, so
        // the cost does not grow with the radius. With r = 1, the step from i = 0 to 1 adds sample
        // 2 and drops sample -1.
        sum += at(i + r + 1) - at(i - r);
      }
      // The line is copied back only when it is finished, because the window still reads unblurred
      // samples behind i.
      for (int i = 0; i < n; ++i) v[base + static_cast<size_t>(i) * step] = tmp[base + static_cast<size_t>(i) * step];
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(w, h, w, 1, rx);
    pass(h, w, 1, w, ry);
  }
}

struct FilterSpec {
  // False means a glow, which drawFilter leaves in place whatever its distance and angle.
  bool shadow = false;
  Rgb colour{0, 0, 0};
  double alpha = 1, blurX = 4, blurY = 4, strength = 1, distance = 0, angle = 45;  // pixels
};

// Tints the blurred, shifted mask and draws it onto `dst` (premultiplied, same size as mask).
void drawFilter(std::vector<float>& dst, int w, int h, const std::vector<float>& mask, std::vector<float>& work,
                std::vector<float>& tmp, const FilterSpec& f) {
  // Blurs a copy, since the next filter of the same shape needs the sharp mask again.
  work = mask;
  // Box radius for the blur's full width, spread over three passes.
  int rx = static_cast<int>(std::lround(f.blurX / 3)), ry = static_cast<int>(std::lround(f.blurY / 3));
  blurPlane(work, tmp, w, h, rx, ry);
  double a = f.angle * kPi / 180;
  // The shift is rounded to whole pixels. A distance of 4 at 45 degrees gives 2.83 and so 3 pixels
  // right and 3 down, as y points down.
  int ox = f.shadow ? static_cast<int>(std::lround(std::cos(a) * f.distance)) : 0;
  int oy = f.shadow ? static_cast<int>(std::lround(std::sin(a) * f.distance)) : 0;
  for (int y = 0; y < h; ++y) {
    int sy = y - oy;
    if (sy < 0 || sy >= h) continue;
    for (int x = 0; x < w; ++x) {
      int sx = x - ox;
      if (sx < 0 || sx >= w) continue;
      float m = work[static_cast<size_t>(sy) * w + sx];
      if (m <= 0) continue;
      // Strength is applied before the limit of 1 and alpha after it: a mask of 0.3 at strength 4
      // saturates to 1, which hardens the soft edge without making the filter more opaque than
      // alpha.
      float al = static_cast<float>(std::min(1.0, m * f.strength) * f.alpha);
      if (al <= 0) continue;
      al = std::min(al, 1.f);
      float* d = &dst[(static_cast<size_t>(y) * w + x) * 4];
      float k = 1 - al;
      d[0] = f.colour.r * al + d[0] * k;
      d[1] = f.colour.g * al + d[1] * k;
      d[2] = f.colour.b * al + d[2] * k;
      d[3] = al + d[3] * k;
    }
  }
}

// Entries of another type are skipped, and one without a type counts as a glow. Blur and distance
// are limited in art units first and then scaled to pixels, so they look the same at every scale.
std::vector<FilterSpec> filterSpecs(const json& s, double scale) {
  std::vector<FilterSpec> out;
  auto it = s.find("filters");
  if (it == s.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    std::string t = f.value("type", "glow");
    if (t != "dropShadow" && t != "glow") continue;
    FilterSpec sp;
    sp.shadow = t == "dropShadow";
    sp.colour = rgbOf(colour(f, "color", 0));
    sp.alpha = std::clamp(num(f, "alpha", 1), 0.0, 1.0);
    sp.blurX = std::clamp(num(f, "blurX", 4), 0.0, 256.0) * scale;
    sp.blurY = std::clamp(num(f, "blurY", 4), 0.0, 256.0) * scale;
    sp.strength = std::clamp(num(f, "strength", 1), 0.0, 255.0);
    sp.distance = std::clamp(num(f, "distance", sp.shadow ? 4 : 0), -1024.0, 1024.0) * scale;
    sp.angle = num(f, "angle", 45);
    out.push_back(sp);
  }
  return out;
}

// One region: its fill, then its outline straddling the edge; drop shadows and glows under both.
// `core` (optional) is a part of the region known to lie well inside it, clear of the outline:
// its pixels skip the distance test, which makes large panels cheap.
void drawRegion(Canvas& cv, const Sdf& sdf, const Rect& box, const Paint* fill, double alpha, const Rgb* stroke,
                double strokeWidth, const std::vector<FilterSpec>& filters, const Rect (*core)[2] = nullptr) {
  double half = stroke && strokeWidth > 0 ? strokeWidth / 2 : 0;
  int x0, y0, x1, y1;
  // Half the outline lies outside the box, and one more pixel leaves room for the soft edge.
  cv.span(box, half + 1 / cv.scale, x0, y0, x1, y1);
  if (x1 <= x0 || y1 <= y0 || alpha <= 0) return;
  float a = static_cast<float>(std::min(alpha, 1.0));
  if (!filters.empty()) {
    cv.mask.assign(static_cast<size_t>(cv.w) * cv.h, 0.f);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        double d = sdf(cv.ux(x), cv.uy(y));
        float c = fill ? coverage(d, cv.scale) : 0.f;
        // The mask joins fill and outline, so a shadow follows the outer edge of the stroke. A
        // shape with an outline only casts the shadow of a ring.
        if (half > 0) c = std::max(c, coverage(std::abs(d) - half, cv.scale));
        cv.mask[static_cast<size_t>(y) * cv.w + x] = c * a;
      }
    std::vector<float> work;
    // The filters are drawn before the shape and in list order, so the first one lies lowest.
    for (const auto& f : filters) drawFilter(cv.px, cv.w, cv.h, cv.mask, work, cv.tmp, f);
  }
  // A flat fill has the same colour everywhere and is looked up once for the core pixels.
  const bool flat = fill && (fill->kind == Paint::Kind::Solid || fill->stops.size() < 2);
  const Rgb flatColour = flat ? fill->at(0, 0) : Rgb{};
  for (int y = y0; y < y1; ++y) {
    double uy = cv.uy(y);
    // Columns of this row inside the core, where only the fill shows.
    int cx0 = x1, cx1 = x1;
    if (core && fill)
      for (const Rect& c : *core)
        if (!c.empty() && uy >= c.y && uy < c.bottom()) {
          // The first column whose centre lies at or past the left side: the centre of x is at (x
          // + 0.5) / scale, hence the 0.5 taken off before rounding up. The end is found the same
          // way and is exclusive.
          int a0 = std::max(x0, static_cast<int>(std::ceil((c.x - cv.b.x) * cv.scale - 0.5)));
          int a1 = std::min(x1, static_cast<int>(std::ceil((c.right() - cv.b.x) * cv.scale - 0.5)));
          // Where both core boxes cross the row, the wider run is kept. Pixels of the other one
          // merely go through the distance test.
          if (a1 > a0 && (cx0 == x1 || a1 - a0 > cx1 - cx0)) cx0 = a0, cx1 = a1;
        }
    for (int x = x0; x < x1; ++x) {
      double ux = cv.ux(x);
      if (x == cx0) {
        size_t i = static_cast<size_t>(y) * cv.w + x;
        for (; x < cx1; ++x, ++i) cv.over(i, flat ? flatColour : fill->at(cv.ux(x), uy), a);
        // The core may reach the end of the row; otherwise the pixel at cx1 is handled by the
        // normal path below, so ux must be taken anew.
        if (x >= x1) break;
        ux = cv.ux(x);
      }
      double d = sdf(ux, uy);
      size_t i = static_cast<size_t>(y) * cv.w + x;
      if (fill) cv.over(i, fill->at(ux, uy), coverage(d, cv.scale) * a);
      // The outline goes over the fill, so the fill shows through its inner half when alpha is
      // below 1.
      if (half > 0) cv.over(i, *stroke, coverage(std::abs(d) - half, cv.scale) * a);
    }
  }
}

// x and y place the top left corner of the text's bitmap. The box is four sizes wide unless w is
// given, and 1.3 sizes high. drawShape comes here before it reads filters, so text has none.
void drawText(Canvas& cv, const json& s) {
  std::string text = s.value("text", "");
  if (text.empty()) return;
  double size = num(s, "size", 24);
  auto tf = runtime::TextField::create("art", text);
  runtime::TextFormat f;
  f.size = size;
  f.color = colour(s, "color", 0xFFFFFF);
  f.bold = s.value("bold", true);
  std::string al = s.value("align", "left");
  f.align = al == "center" ? runtime::TextAlign::Center : al == "right" ? runtime::TextAlign::Right : runtime::TextAlign::Left;
  tf->setFormat(f);
  tf->setBox(num(s, "w", size * 4), size * 1.3);
  uint32_t oc;
  if (s.contains("outline") && colourOf(s["outline"], oc)) {
    runtime::TextOutline o;
    o.enabled = true;
    o.color = oc;
    // Grows with the text but stays at 2 or more: size 56 gives 4, size 24 gives 2.
    o.thickness = std::max(2.0, size / 14);
    tf->setOutline(o);
  }
  // Rendering at the canvas scale lets the bitmap be copied pixel for pixel below, without
  // resizing.
  auto bd = runtime::textRasterizer().rasterize(*tf, cv.scale);
  if (!bd || bd->disposed() || bd->pixels().empty()) return;
  int ox = static_cast<int>(std::lround((num(s, "x") - cv.b.x) * cv.scale));
  int oy = static_cast<int>(std::lround((num(s, "y") - cv.b.y) * cv.scale));
  float alpha = static_cast<float>(std::clamp(num(s, "alpha", 1), 0.0, 1.0));
  const uint8_t* sp = bd->pixels().data();
  for (int y = 0; y < bd->height(); ++y) {
    int dy = y + oy;
    if (dy < 0 || dy >= cv.h) continue;
    for (int x = 0; x < bd->width(); ++x) {
      int dx = x + ox;
      if (dx < 0 || dx >= cv.w) continue;
      const uint8_t* p = sp + (static_cast<size_t>(y) * bd->width() + x) * 4;
      if (!p[3]) continue;
      cv.over(static_cast<size_t>(dy) * cv.w + dx, {p[0] / 255.f, p[1] / 255.f, p[2] / 255.f}, p[3] / 255.f * alpha);
    }
  }
}

void drawCoin(Canvas& cv, const json& s, const Rect& box, double alpha, const std::vector<FilterSpec>& filters) {
  uint32_t base = 0xF6C744;
  // Only a plain colour is understood here; a gradient leaves the default gold, because the coin
  // makes its own gradient from the base colour.
  if (s.contains("fill")) colourOf(s["fill"], base);
  Rgb gold = rgbOf(base);
  double cx = box.x + box.width / 2, cy = box.y + box.height / 2, r = std::min(box.width, box.height) / 2;
  auto disc = [&](double rad, double ox = 0, double oy = 0) -> Sdf {
    return [=](double x, double y) { return len(x - cx - ox, y - cy - oy) - rad; };
  };
  auto ring = [&](double rad, double thick, double ox, double oy) -> Sdf {
    return [=](double x, double y) { return std::abs(len(x - cx - ox, y - cy - oy) - rad) - thick / 2; };
  };
  Paint face;
  Rgb lite = shade(gold, 1.35), dark = shade(gold, 0.72);
  face.kind = Paint::Kind::Linear;
  face.stops = {{0.f, lite}, {0.55f, gold}, {1.f, dark}};
  {
    double a = 60 * kPi / 180;
    face.dx = std::cos(a);
    face.dy = std::sin(a);
    // The range runs between the projections of the upper left and lower right corners of the
    // square around the coin, so the light falls from the upper left.
    face.t0 = (cx - r) * face.dx + (cy - r) * face.dy;
    face.t1 = (cx + r) * face.dx + (cy + r) * face.dy;
  }
  Rgb edge = rgbOf(colour(s, "stroke", 0x7A5410));
  double sw = num(s, "strokeWidth", std::max(1.5, r * 0.09));
  // The disc is smaller by half the stroke so that the outline ends exactly at r: with r = 40 and
  // a stroke of 3.6 the disc is 38.2 and the outline runs from 36.4 to 40. Filters are passed only
  // here, or each ring would cast its own shadow.
  drawRegion(cv, disc(r - sw / 2), box, &face, alpha, &edge, sw, filters);
  // The embossed ring: a dark groove below-right, a highlight above-left, the rim between.
  double t = r * 0.1, rr = r * 0.66, o = r * 0.045;
  Paint darkP = solid(shade(gold, 0.62)), liteP = solid(shade(gold, 1.5)), rim = solid(shade(gold, 0.9));
  // Order matters: the two shifted rings go first and the narrower rim covers their middle, which
  // leaves a thin dark and a thin light edge.
  drawRegion(cv, ring(rr, t, o, o), box, &darkP, alpha, nullptr, 0, {});
  drawRegion(cv, ring(rr, t, -o, -o), box, &liteP, alpha, nullptr, 0, {});
  drawRegion(cv, ring(rr, t * 0.8, 0, 0), box, &rim, alpha, nullptr, 0, {});
  // A soft shine on the upper left of the face.
  Paint shine = solid(Rgb{1, 1, 1});
  drawRegion(cv, [=](double x, double y) { return sdArc(x - cx, y - cy, r * 0.8, -kPi * 0.75, kPi * 0.16, r * 0.07); },
             box, &shine, alpha * 0.7, nullptr, 0, {});
}

// Settles a box and a distance function for the type, then the paint, and hands them to
// drawRegion. Shapes without a positive size, polygons with fewer than three usable points and
// unknown types draw nothing.
void drawShape(Canvas& cv, const json& s) {
  if (!s.is_object()) return;
  std::string type = s.value("type", "");
  if (type == "text") return drawText(cv, s);
  double alpha = std::clamp(num(s, "alpha", 1), 0.0, 1.0);
  if (alpha <= 0) return;
  auto filters = filterSpecs(s, cv.scale);
  double sw = std::max(0.0, num(s, "strokeWidth", 0));
  Rgb stroke = rgbOf(colour(s, "stroke", 0));
  // An outline needs both a stroke colour and a width above zero; either alone is ignored.
  bool stroked = s.contains("stroke") && sw > 0;

  Rect box;
  Sdf sdf;
  bool icon = false;
  if (type == "circle" || type == "star" || type == "gear") {
    double cx = num(s, "cx"), cy = num(s, "cy"), r = std::max(0.0, num(s, "r"));
    if (r <= 0) return;
    double reach = type == "gear" ? r * 1.3 : r;
    box = {cx - reach, cy - reach, 2 * reach, 2 * reach};
    if (type == "circle") {
      sdf = [=](double x, double y) { return len(x - cx, y - cy) - r; };
    } else if (type == "star") {
      int n = std::clamp(static_cast<int>(num(s, "points", 5)), 3, 64);
      double inner = std::clamp(num(s, "inner", 0.5), 0.05, 1.0);
      std::vector<std::pair<double, double>> v;
      for (int k = 0; k < 2 * n; ++k) {
        // Starts straight up and switches between the outer and the inner radius: five points give
        // ten corners, 36 degrees apart.
        double a = -kPi / 2 + k * kPi / n, rad = k % 2 ? r * inner : r;
        v.push_back({cx + rad * std::cos(a), cy + rad * std::sin(a)});
      }
      sdf = [v = std::move(v)](double x, double y) { return sdPolygon(x, y, v); };
    } else {
      int teeth = std::clamp(static_cast<int>(num(s, "teeth", 8)), 3, 64);
      sdf = [=](double x, double y) { return gearSdf((x - cx) / r, (y - cy) / r, teeth) * r; };
      icon = true;
    }
  } else if (type == "ellipse") {
    double cx = num(s, "cx"), cy = num(s, "cy"), rx = std::max(0.0, num(s, "rx")), ry = std::max(0.0, num(s, "ry", rx));
    if (rx <= 0 || ry <= 0) return;
    box = {cx - rx, cy - ry, 2 * rx, 2 * ry};
    // Distance in the frame where the ellipse is a unit circle, scaled back by the smaller
    // radius: exact on the axes and close enough elsewhere for a one-pixel edge.
    const double k = std::min(rx, ry);
    sdf = [=](double x, double y) { return (len((x - cx) / rx, (y - cy) / ry) - 1) * k; };
  } else if (type == "polygon") {
    std::vector<std::pair<double, double>> v;
    if (auto it = s.find("points"); it != s.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number())
          v.push_back({p[0].get<double>(), p[1].get<double>()});
    if (v.size() < 3) return;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (auto [x, y] : v) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    box = {x0, y0, x1 - x0, y1 - y0};
    sdf = [v = std::move(v)](double x, double y) { return sdPolygon(x, y, v); };
  } else {
    double w = num(s, "w"), h = num(s, "h", w);
    if (w <= 0 || h <= 0) return;
    box = {num(s, "x"), num(s, "y"), w, h};
    if (type == "coin") return drawCoin(cv, s, box, alpha, filters);
    icon = type != "rect";
    if (type == "rect") {
      double cx = box.x + w / 2, cy = box.y + h / 2, r = std::max(0.0, num(s, "radius"));
      sdf = [=](double x, double y) { return sdBox(x - cx, y - cy, w / 2, h / 2, r); };
      // The core must stay clear of the outline, the soft edge and the rounded corners. For a 100
      // by 40 box with radius 10, stroke 2 and scale 1, m is 2 and rr is 12, so the two core boxes
      // measure 76 by 36 and 96 by 16.
      double m = (stroked ? sw / 2 : 0) + 1 / cv.scale, rr = std::min(r, std::min(w, h) / 2) + m;
      const Rect core[2] = {{box.x + rr, box.y + m, w - 2 * rr, h - 2 * m}, {box.x + m, box.y + rr, w - 2 * m, h - 2 * rr}};
      Paint fill;
      bool hasFill = s.contains("fill") && !s["fill"].is_null() && paintOf(s["fill"], box, fill);
      return drawRegion(cv, sdf, box, hasFill ? &fill : nullptr, alpha, stroked ? &stroke : nullptr, sw, filters, &core);
    } else if (type == "speaker") sdf = inFrame(box, speakerSdf);
    else if (type == "share") sdf = inFrame(box, shareSdf);
    else if (type == "grid") sdf = inFrame(box, gridSdf);
    else if (type == "wave") sdf = inFrame(box, waveSdf);
    else if (type == "clock") sdf = inFrame(box, clockSdf);
    else if (type == "lock") sdf = inFrame(box, lockSdf);
    else if (type == "arrowLeft") sdf = inFrame(box, arrowLeftSdf);
    else if (type == "hand") {
      // The hand's frame follows its width so the finger keeps its length in tall boxes.
      double cx = box.x + w / 2, cy = box.y + h / 2, u = w / 2;
      sdf = [=](double x, double y) { return handSdf((x - cx) / u, (y - cy) / u) * u; };
    } else return;  // unknown: nothing
  }
  Paint fill;
  bool hasFill = s.contains("fill") && !s["fill"].is_null() && paintOf(s["fill"], box, fill);
  // The default applies only when the key is missing. An icon with "fill": null stays unfilled and
  // shows its outline alone.
  if (!hasFill && icon && !s.contains("fill")) {
    fill = solid(Rgb{1, 1, 1});  // glyphs are white unless told otherwise
    hasFill = true;
  }
  drawRegion(cv, sdf, box, hasFill ? &fill : nullptr, alpha, stroked ? &stroke : nullptr, sw, filters);
}

std::shared_ptr<runtime::BitmapData> toBitmap(const std::vector<float>& px, int w, int h) {
  auto bd = std::make_shared<runtime::BitmapData>(w, h, 0);
  uint8_t* d = bd->pixels().data();
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i, d += 4) {
    const float* p = &px[i * 4];
    float a = std::clamp(p[3], 0.f, 1.f);
    if (a <= 0) continue;
    // Divides the alpha out again and adds 0.5 to round to the nearest byte. Fully clear pixels
    // are skipped above, which also avoids dividing by zero.
    auto ch = [&](float c) { return static_cast<uint8_t>(std::clamp(c / a, 0.f, 1.f) * 255 + 0.5f); };
    d[0] = ch(p[0]);
    d[1] = ch(p[1]);
    d[2] = ch(p[2]);
    d[3] = static_cast<uint8_t>(a * 255 + 0.5f);
  }
  bd->touch();
  return bd;
}

}  // namespace

std::shared_ptr<runtime::BitmapData> rasterizeArt(const json& art, const Rect& bounds, double scale) {
  // Written as a negation so that NaN is caught along with zero and negative scales.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  double fw = std::ceil(bounds.width * scale), fh = std::ceil(bounds.height * scale);
  // A broken file must not ask for a picture bigger than any screen.
  constexpr double kMaxSide = 8192;
  // The picture has at least one pixel each way. A side over the limit is cut off, not shrunk,
  // because the scale stays the same.
  int w = std::isfinite(fw) ? static_cast<int>(std::clamp(fw, 1.0, kMaxSide)) : 1;
  int h = std::isfinite(fh) ? static_cast<int>(std::clamp(fh, 1.0, kMaxSide)) : 1;
  Canvas cv(w, h, scale, bounds);
  if (art.is_array())
    for (const auto& s : art) drawShape(cv, s);
  return toBitmap(cv.px, w, h);
}

}  // namespace render
