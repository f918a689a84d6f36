/*
 * Paints in plain CPU code: rounded gradient panels, the filter layers that lie under an item, and
 * whole canvases composited into an image. The last two share rasterQuad, which walks the pixels a
 * quad covers and hands each one's texture coordinates to a lambda that samples and blends.
 * FilterPainter turns the quads into a coverage plane, then blurs, offsets and tints it for each
 * drawn filter, working premultiplied and converting to straight alpha at the end. Its planes are
 * scratch kept between calls, so one painter must not run on two threads at once.
 */
#include "render/paint.h"

#include <algorithm>
#include <cmath>

#include "render/canvas2d.h"
#include "render/text.h"

namespace render {

std::shared_ptr<runtime::BitmapData> paintPanel(float w, float h, const PanelStyle& st, float scale) {
  // A zero or negative size still gives one pixel, so the bitmap is not empty.
  int pw = std::clamp(int(std::ceil(w * scale)), 1, 4096), ph = std::clamp(int(std::ceil(h * scale)), 1, 4096);
  auto bmp = std::make_shared<runtime::BitmapData>(pw, ph);
  auto& px = bmp->pixels();
  // A radius above half the shorter side would make the corner circles overlap; on a 100 x 40
  // panel it stops at 20, which gives a pill.
  float r = std::min(st.radius * scale, std::min(pw, ph) * 0.5f), sw = st.strokeWidth * scale;
  auto chan = [](uint32_t c, int s) { return float((c >> s) & 255); };
  for (int y = 0; y < ph; ++y) {
    // Runs from 0 on the top row to 1 on the bottom one; a single row would divide by zero, so it
    // takes the top colour.
    float t = ph > 1 ? float(y) / float(ph - 1) : 0;
    for (int x = 0; x < pw; ++x) {
      // Signed distance to the rounded rectangle (negative inside).
      float cx = x + 0.5f, cy = y + 0.5f;
      // Folding around the centre lets one corner stand for all four. Both values are positive
      // only in the square that holds the corner's arc.
      float qx = std::abs(cx - pw * 0.5f) - (pw * 0.5f - r), qy = std::abs(cy - ph * 0.5f) - (ph * 0.5f - r);
      float d = std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f) - r;
      // The edge is smoothed over one pixel: d = -0.5 gives full cover, 0 gives half and 0.5 none.
      float cover = std::clamp(0.5f - d, 0.f, 1.f);
      if (cover <= 0) continue;
      // The rim lies inside the outline: with sw = 4 it is full from d = -3.5 outward and has
      // faded into the fill at d = -4.5.
      float rim = sw > 0 ? std::clamp(d + sw + 0.5f, 0.f, 1.f) : 0;
      float c[3];
      for (int k = 0; k < 3; ++k) {
        int shift = 16 - 8 * k;
        float fill = chan(st.top, shift) * (1 - t) + chan(st.bottom, shift) * t;
        c[k] = fill * (1 - rim) + chan(st.stroke, shift) * rim;
      }
      uint8_t* p = &px[(size_t(y) * pw + x) * 4];
      p[0] = uint8_t(c[0]);
      p[1] = uint8_t(c[1]);
      p[2] = uint8_t(c[2]);
      // Coverage goes into alpha alone and the colour stays straight, so edge pixels do not
      // darken.
      p[3] = uint8_t(std::clamp(cover * st.alpha, 0.f, 1.f) * 255);
    }
  }
  bmp->touch();
  return bmp;
}

}  // namespace render

// ---------------------------------------------------------------- the 2D pass in software

namespace render {

namespace {

// Pixel coordinates as whole numbers, safe for any float (a wild transform must not overflow).
inline int px(float v) { return v > -1e7f && v < 1e7f ? int(v) : (v >= 1e7f ? 10000000 : -10000000); }

// Calls sink(x, y, u, v) for every pixel centre of the w x h target that the quad covers; the
// target's pixel (x, y) is the quads' point ((x + ox) / scale, (y + oy) / scale). The shared diagonal belongs to the first triangle
// only, so a half-transparent quad does not darken along it.
template <class Sink>
void rasterQuad(const Vertex2D* q, int w, int h, float ox, float oy, Sink&& sink, float scale = 1) {
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int t = 0; t < 2; ++t) {
    const Vertex2D& a = q[tris[t][0]];
    const Vertex2D& b = q[tris[t][1]];
    const Vertex2D& c = q[tris[t][2]];
    const float ax = a.x * scale - ox, ay = a.y * scale - oy, bx = b.x * scale - ox, by = b.y * scale - oy,
                cx = c.x * scale - ox, cy = c.y * scale - oy;
    const float area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    // Written as a negation so that NaN is rejected too; a near-zero area would make the inverse
    // below blow up.
    if (!(std::abs(area) >= 1e-6f) || !std::isfinite(area)) continue;
    // The area keeps its sign, so the weights come out positive inside for either winding and
    // mirrored quads are drawn as well.
    const float inv = 1.f / area;
    // The box is clipped to the target before the loops. The sinks write without a bounds check
    // and rely on this.
    const int x0 = std::max(0, px(std::floor(std::min({ax, bx, cx}))));
    const int x1 = std::min(w - 1, px(std::ceil(std::max({ax, bx, cx}))));
    const int y0 = std::max(0, px(std::floor(std::min({ay, by, cy}))));
    const int y1 = std::min(h - 1, px(std::ceil(std::max({ay, by, cy}))));
    for (int y = y0; y <= y1; ++y) {
      const float py = y + 0.5f;
      for (int x = x0; x <= x1; ++x) {
        const float px = x + 0.5f;
        // Barycentric weights of b and c, and of a.
        const float wb = ((px - ax) * (cy - ay) - (py - ay) * (cx - ax)) * inv;
        const float wc = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) * inv;
        const float wa = 1 - wb - wc;
        // A weight of zero passes, so centres on an edge count as covered. In the second triangle
        // c is corner 3, whose weight is zero along the diagonal.
        if (wb < 0 || wc < 0 || wa < 0) continue;
        // The diagonal (corners 0 and 2): its pixels go to the first triangle.
        if (t == 1 && wc == 0) continue;
        sink(x, y, wa * a.u + wb * b.u + wc * c.u, wa * a.v + wb * b.v + wc * c.v);
      }
    }
  }
}

// Straight RGBA of the texel under (u, v), nearest sample.
inline const uint8_t* texel(const runtime::BitmapData& t, float u, float v) {
  // With a width of 8, u = 1 would give index 8, one past the end; the clamp makes it 7.
  const int tx = std::clamp(int(u * t.width()), 0, t.width() - 1);
  const int ty = std::clamp(int(v * t.height()), 0, t.height() - 1);
  return &t.pixels()[(size_t(ty) * t.width() + tx) * 4];
}

// Premultiplied RGBA (0..1) under (u, v), filtered between the four nearest texels as the GL
// pass samples its premultiplied textures; edges clamp.
inline void bilinear(const runtime::BitmapData& t, float u, float v, float out[4]) {
  // Texel centres lie at half positions, so the shift makes whole numbers fall on them: with width
  // 4, u = 0.375 gives fx = 1, purely texel 1.
  const float fx = u * t.width() - 0.5f, fy = v * t.height() - 0.5f;
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const float ax = fx - x0, ay = fy - y0;
  for (int k = 0; k < 4; ++k) out[k] = 0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int x = std::clamp(x0 + i, 0, t.width() - 1), y = std::clamp(y0 + j, 0, t.height() - 1);
      const uint8_t* p = &t.pixels()[(size_t(y) * t.width() + x) * 4];
      const float wgt = (i ? ax : 1 - ax) * (j ? ay : 1 - ay), a = p[3] / 255.f;
      // Weighting colour by its own alpha keeps the unseen colour of clear texels from bleeding
      // into the edges.
      for (int k = 0; k < 3; ++k) out[k] += wgt * p[k] / 255.f * a;
      out[3] += wgt * a;
    }
}

// The samplers index the pixels unchecked and clamp to width - 1, so an empty, disposed or short
// bitmap has to be turned away before they run.
inline bool usable(const runtime::BitmapData* t) {
  return t && !t->disposed() && t->width() > 0 && t->height() > 0 &&
         t->pixels().size() >= size_t(t->width()) * t->height() * 4;
}

// Three box passes along each axis: close to a Gaussian of the blur's width. Outside is clear.
// Both directions walk rows in memory order; `out` and `sum` are scratch.
void boxRows(std::vector<float>& v, std::vector<float>& out, int w, int h, int r) {
  // The divisor stays the same at the borders, which is what makes the outside count as clear: r =
  // 1 over the row 1, 0, 0 gives 1/3, 1/3, 0.
  const float k = 1.f / float(2 * r + 1);
  out.resize(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const float* in = &v[size_t(y) * w];
    float* o = &out[size_t(y) * w];
    float sum = 0;
    for (int x = 0; x <= std::min(r, w - 1); ++x) sum += in[x];
    for (int x = 0; x < w; ++x) {
      o[x] = sum * k;
      // The window slides by one sample in and one out, so the cost per pixel does not grow with
      // r.
      if (x + r + 1 < w) sum += in[x + r + 1];
      if (x - r >= 0) sum -= in[x - r];
    }
  }
  // The result becomes the caller's v without a copy, and the old values are left as scratch for
  // the next pass.
  v.swap(out);
}

// The vertical twin of boxRows: sum holds one running total per column, and each step adds one
// whole row and subtracts another.
void boxColumns(std::vector<float>& v, std::vector<float>& out, std::vector<float>& sum, int w, int h, int r) {
  const float k = 1.f / float(2 * r + 1);
  out.resize(size_t(w) * h);
  sum.assign(size_t(w), 0.f);
  for (int y = 0; y <= std::min(r, h - 1); ++y)
    for (int x = 0; x < w; ++x) sum[x] += v[size_t(y) * w + x];
  for (int y = 0; y < h; ++y) {
    float* o = &out[size_t(y) * w];
    for (int x = 0; x < w; ++x) o[x] = sum[x] * k;
    if (y + r + 1 < h) {
      const float* add = &v[size_t(y + r + 1) * w];
      for (int x = 0; x < w; ++x) sum[x] += add[x];
    }
    if (y - r >= 0) {
      const float* sub = &v[size_t(y - r) * w];
      for (int x = 0; x < w; ++x) sum[x] -= sub[x];
    }
  }
  v.swap(out);
}

// A zero radius skips its axis, so a filter can blur one way only. Three passes of radius r spread
// a pixel by 3r, which is why paint passes a third of the blur.
void blurPlane(std::vector<float>& v, std::vector<float>& out, std::vector<float>& sum, int w, int h, int rx,
               int ry) {
  for (int pass = 0; pass < 3; ++pass) {
    if (rx > 0) boxRows(v, out, w, h, rx);
    if (ry > 0) boxColumns(v, out, sum, w, h, ry);
  }
}

// The padding, the choice of resolution and the drawing in paint all go by this one test; if they
// disagreed, a layer could be too small for what is drawn.
bool drawsLayer(const runtime::Filter& f) {
  return !f.inner && f.kind != runtime::Filter::Kind::Blur && f.alpha > 0 && f.strength > 0;
}

constexpr float kPi = 3.14159265358979f;
// Counted in the layer's own pixels, so an item painted at half resolution may be about twice as
// large.
constexpr int kMaxLayerSide = 2048;

}  // namespace

bool FilterPainter::paints(const std::vector<runtime::Filter>& filters) {
  for (const auto& f : filters)
    if (drawsLayer(f)) return true;
  return false;
}

// On a false result out, the origin and pixelSize are left as they were, so callers must go by the
// result and not by out.
bool FilterPainter::paint(const std::vector<QuadRef>& quads, float alphaScale,
                          const std::vector<runtime::Filter>& filters, float ppu,
                          std::shared_ptr<runtime::BitmapData>& out, float& originX, float& originY,
                          float& pixelSize) {
  if (quads.empty() || !paints(filters) || !(ppu > 0)) return false;
  float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
  for (const QuadRef& q : quads)
    for (int k = 0; k < 4; ++k) {
      l = std::min(l, q.corners[k].x);
      r = std::max(r, q.corners[k].x);
      t = std::min(t, q.corners[k].y);
      b = std::max(b, q.corners[k].y);
    }
  float reach = 0;
  for (const auto& f : filters) {
    if (!drawsLayer(f)) continue;
    const float blur = float(std::max(std::clamp(f.blurX, 0.0, 256.0), std::clamp(f.blurY, 0.0, 256.0)));
    // Only a drop shadow is moved, so a glow's distance must not widen the layer.
    const float dist = f.kind == runtime::Filter::Kind::DropShadow ? float(std::min(std::abs(f.distance), 1024.0)) : 0;
    reach = std::max(reach, (blur + dist) * ppu);
  }
  // Soft layers are painted at half the resolution and stretched back: they lose nothing a
  // player could see, and cost a quarter.
  float soft = 1e30f;
  // The sharpest filter decides: at ppu 1, blurs of 10 and 3 give soft = 3 and full resolution,
  // since halving would show on the second.
  for (const auto& f : filters)
    if (drawsLayer(f)) soft = std::min(soft, float(std::min(f.blurX, f.blurY)) * ppu);
  const int k = soft >= 4 ? 2 : 1;
  const float inv = 1.f / float(k);
  // The spare pixel leaves room for rounding, and the cap keeps a huge scale from overflowing the
  // int conversions below.
  const float pad = std::ceil(std::min(reach, float(kMaxLayerSide))) + 1;
  // Empty and far-off boxes stop here, before their bounds become ints. Corners that are all NaN
  // never replace the starting values, so r > l is false for them.
  if (!(r > l) || !(b > t) || r - l > kMaxLayerSide * 2 || b - t > kMaxLayerSide * 2 || !(std::abs(l) < 1e6f) ||
      !(std::abs(t) < 1e6f))
    return false;
  // Layer pixels lie on a grid through the target's origin: with k = 2, l = 11 and pad = 6, x0 is
  // floor(2.5) = 2 and originX is reported as 4.
  const int x0 = int(std::floor((l - pad) * inv)), y0 = int(std::floor((t - pad) * inv));
  const int w = int(std::ceil((r + pad) * inv)) - x0, h = int(std::ceil((b + pad) * inv)) - y0;
  if (w > kMaxLayerSide || h > kMaxLayerSide) return false;
  const size_t n = size_t(w) * h;

  // The item's silhouette.
  acc_.assign(n, 0.f);
  for (const QuadRef& q : quads) {
    if (!usable(q.texture)) continue;
    // Corner 0 speaks for the whole quad, and the additive part of its alpha is not counted.
    const float qa = std::clamp(q.corners[0].mul[3] * alphaScale, 0.f, 1.f);
    if (qa <= 0) continue;
    const runtime::BitmapData& tex = *q.texture;
    rasterQuad(
        q.corners, w, h, float(x0), float(y0),
        [&](int x, int y, float u, float v) {
          const float a = texel(tex, u, v)[3] / 255.f * qa;
          float& d = acc_[size_t(y) * w + x];
          // Overlapping quads add up as alpha "over": 0.5 on 0.5 gives 0.75, so the plane stays
          // within 0..1.
          d = a + d * (1 - a);
        },
        inv);
  }

  // Each filter goes under what is there so far and sees it whole.
  layer_.assign(n * 4, 0.f);
  bool any = false;
  for (const auto& f : filters) {
    if (!drawsLayer(f)) continue;
    work_.resize(n);
    // The item is laid over the layer so far, so a glow listed after a shadow surrounds both. The
    // blur overwrites work_, hence the rebuild for each filter.
    for (size_t i = 0; i < n; ++i) work_[i] = acc_[i] + (1 - acc_[i]) * layer_[i * 4 + 3];
    // For example, blurX = 12 at ppu 1 and half resolution gives 12 * 0.5 / 3 = 2 layer pixels per
    // pass.
    const int rx = int(std::lround(std::clamp(f.blurX, 0.0, 256.0) * ppu * inv / 3));
    const int ry = int(std::lround(std::clamp(f.blurY, 0.0, 256.0) * ppu * inv / 3));
    blurPlane(work_, tmp_, sum_, w, h, rx, ry);
    int ox = 0, oy = 0;
    if (f.kind == runtime::Filter::Kind::DropShadow) {
      // The angle is in degrees and y points down, so a distance of 10 at 90 degrees moves the
      // shadow 10 target pixels down at ppu 1.
      const float d = float(std::clamp(f.distance, -1024.0, 1024.0)) * ppu * inv, a = float(f.angle) * kPi / 180;
      ox = int(std::lround(std::cos(a) * d));
      oy = int(std::lround(std::sin(a) * d));
    }
    const float cr = float(f.color >> 16 & 255) / 255, cg = float(f.color >> 8 & 255) / 255,
                cb = float(f.color & 255) / 255;
    const float strength = float(std::min(f.strength, 255.0)), alpha = float(std::min(f.alpha, 1.0));
    for (int y = 0; y < h; ++y) {
      // The shift is done by reading from the moved place. Sources outside the plane are skipped,
      // as clamping would smear its border.
      const int sy = y - oy;
      if (sy < 0 || sy >= h) continue;
      for (int x = 0; x < w; ++x) {
        const int sx = x - ox;
        if (sx < 0 || sx >= w) continue;
        const float m = work_[size_t(sy) * w + sx];
        if (m <= 0) continue;
        // Strength is applied before the cap, so it hardens the soft edge: 0.3 at strength 4
        // becomes 1, and alpha then scales that.
        const float al = std::min(1.f, m * strength) * alpha;
        float* p = &layer_[(size_t(y) * w + x) * 4];
        // Only what earlier filters left open takes this colour: with p[3] = 0.6 and al = 0.5 the
        // share is 0.2 and alpha becomes 0.8. This k hides the resolution factor, which is needed
        // again after the loops.
        const float k = 1 - p[3];
        p[0] += cr * al * k;
        p[1] += cg * al * k;
        p[2] += cb * al * k;
        p[3] += al * k;
        any = true;
      }
    }
  }
  if (!any) return false;
  // Reused pixels need no clearing, because the loop below writes each one.
  if (!out || out->width() != w || out->height() != h || out->disposed())
    out = std::make_shared<runtime::BitmapData>(w, h);
  uint8_t* d = out->pixels().data();
  for (size_t i = 0; i < n; ++i, d += 4) {
    const float* p = &layer_[i * 4];
    const float a = std::clamp(p[3], 0.f, 1.f);
    if (a <= 0) {
      d[0] = d[1] = d[2] = d[3] = 0;
      continue;
    }
    // The sums are premultiplied and the bitmap holds straight colour, hence the division; a is
    // above zero here.
    for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::clamp(p[k] / a, 0.f, 1.f) * 255 + 0.5f);
    d[3] = uint8_t(a * 255 + 0.5f);
  }
  out->touch();
  originX = float(x0 * k);
  originY = float(y0 * k);
  pixelSize = float(k);
  return true;
}

void composeCanvas(const Canvas2D& canvas, Image& target) {
  if (target.empty() || target.rgba.size() < size_t(target.width) * target.height * 4) return;
  const auto& verts = canvas.vertices();
  const int w = target.width, h = target.height;
  for (const Batch2D& batch : canvas.batches()) {
    const runtime::BitmapData* tex = batch.texture;
    if (!usable(tex)) continue;
    // A batch that names more quads than the vertex list holds ends at the last whole quad.
    for (int q = batch.firstQuad; q < batch.firstQuad + batch.quads && size_t(q) * 4 + 3 < verts.size(); ++q) {
      const Vertex2D* c = &verts[size_t(q) * 4];
      rasterQuad(c, w, h, 0, 0, [&](int x, int y, float u, float v) {
        // The GL pass's colour transform on straight colour, then premultiplied "over".
        float t[4], src[4];
        if (batch.smooth) {
          bilinear(*tex, u, v, t);
        } else {
          const uint8_t* p = texel(*tex, u, v);
          t[3] = p[3] / 255.f;
          for (int k = 0; k < 3; ++k) t[k] = p[k] / 255.f * t[3];
        }
        // Both branches above leave t premultiplied, but the offsets in add belong to straight
        // colour. A clear texel has no colour to recover and counts as black.
        for (int k = 0; k < 3; ++k) t[k] = t[3] > 0 ? t[k] / t[3] : 0;
        // c points at corner 0, whose transform serves the whole quad. An alpha offset can make
        // clear texels visible, so the zero test has to come after it.
        for (int k = 0; k < 4; ++k) src[k] = std::clamp(t[k] * c->mul[k] + c->add[k], 0.f, 1.f);
        if (src[3] <= 0) return;
        uint8_t* d = &target.rgba[(size_t(y) * w + x) * 4];
        const float da = d[3] / 255.f, k = 1 - src[3];
        const float oa = src[3] + da * k;
        for (int ch = 0; ch < 3; ++ch) {
          // The target is straight, so both sides are premultiplied for the sum and divided by the
          // new alpha. Over a clear pixel, a source of alpha 0.5 therefore keeps its full colour.
          const float pre = src[ch] * src[3] + d[ch] / 255.f * da * k;
          d[ch] = uint8_t(std::clamp(oa > 0 ? pre / oa : 0.f, 0.f, 1.f) * 255 + 0.5f);
        }
        d[3] = uint8_t(std::clamp(oa, 0.f, 1.f) * 255 + 0.5f);
      });
    }
  }
}

}  // namespace render
