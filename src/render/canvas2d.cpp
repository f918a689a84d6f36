/*
 * Walks a display tree and flattens it into quads of four vertices, batched by texture. build()
 * starts a frame and append() adds another tree to it. visit() composes matrix and colour and
 * pushes the mask, then content() draws the item and recurses, with filterLayer() laying a cached
 * layer beneath when filters call for one. Quads pass through emit(), which cuts them to the
 * innermost mask, and then push(). Text bitmaps and filter layers outlive the frame, keyed by item
 * address, until prune() drops them.
 */
#include "render/canvas2d.h"

#include <algorithm>
#include <cmath>

#include "render/text.h"

namespace render {

namespace {
// Text sits inside its box with a small gutter, as interface tools lay it out.
constexpr float kGutter = 2;
}  // namespace

TextStyle styleOf(const runtime::TextField& f) {
  TextStyle st;
  const runtime::TextFormat& fmt = f.format();
  st.size = float(fmt.size);
  st.color = fmt.color;
  st.bold = fmt.bold;
  st.align = fmt.align == runtime::TextAlign::Center ? Align::Center
             : fmt.align == runtime::TextAlign::Right ? Align::Right
                                                       : Align::Left;
  st.leading = float(fmt.leading);
  st.letterSpacing = float(fmt.letterSpacing);
  st.multiline = f.multiline();
  // The gutter comes off both sides, so a 200 unit box wraps at 196. Zero is what an unwrapped
  // field gets, so a very narrow box is held at 1.
  st.wrapWidth = f.wordWrap() ? std::max(1.f, float(f.boxWidth()) - 2 * kGutter) : 0;
  if (f.outline().enabled) {
    st.outlineWidth = float(f.outline().thickness);
    st.outlineColor = f.outline().color;
  }
  if (f.glow().enabled) {
    st.glowBlur = float(f.glow().blur);
    st.glowColor = f.glow().color;
    st.glowStrength = float(f.glow().strength * f.glow().alpha);
  }
  return st;
}

Canvas2D::Canvas2D(const TextRenderer& text) : text_(text) {
  vertices_.reserve(4096);
  batches_.reserve(256);
  textures_.reserve(256);
  clips_.reserve(16);
  silhouette_.reserve(256);
}

void Canvas2D::build(const runtime::DisplayObject& root, const Fit& canvasToPixels) {
  ++frame_;
  vertices_.clear();
  batches_.clear();
  textures_.clear();
  append(root, canvasToPixels);
  if (frame_ % 600 == 0) prune();
}

void Canvas2D::append(const runtime::DisplayObject& item, const Fit& canvasToPixels) {
  fit_ = canvasToPixels;
  Xf top;
  top.m = runtime::Matrix{fit_.scale, 0, 0, fit_.scale, fit_.offsetX, fit_.offsetY};
  top_ = top.m;
  for (int i = 0; i < 4; ++i) {
    top.mul[i] = 1;
    top.add[i] = 0;
  }
  clips_.clear();
  clipBase_ = 0;
  visit(item, top);
}

// An entry last used in build 599 goes at build 1200, but one last used in build 600 stays until
// 1800, because the gap must exceed 600.
void Canvas2D::prune() {
  for (auto it = texts_.begin(); it != texts_.end();)
    it = (it->second.owner.expired() || frame_ - it->second.lastFrame > 600) ? texts_.erase(it) : std::next(it);
  for (auto it = filters_.begin(); it != filters_.end();)
    it = (it->second.owner.expired() || frame_ - it->second.lastFrame > 600) ? filters_.erase(it) : std::next(it);
}

void Canvas2D::visit(const runtime::DisplayObject& item, const Xf& parent) {
  // A mask only clips; it is not drawn itself.
  if (!item.visible() || item.alpha() <= 0 || item.isMask()) return;
  Xf xf;
  xf.m = parent.m * item.localMatrix();
  const runtime::ColorTransform& ct = item.colorTransform();
  const double mul[4] = {ct.redMultiplier, ct.greenMultiplier, ct.blueMultiplier, ct.alphaMultiplier * item.alpha()};
  const double add[4] = {ct.redOffset, ct.greenOffset, ct.blueOffset, ct.alphaOffset};
  // The child's colour change comes first, so its offset is scaled by the parent's multiplier. An
  // offset of 51 is 0.2; under a parent with multiplier 0.5 and offset 0.1 it ends as 0.2 * 0.5 +
  // 0.1 = 0.2.
  for (int i = 0; i < 4; ++i) {
    xf.mul[i] = float(mul[i]) * parent.mul[i];
    xf.add[i] = float(add[i] / 255.0) * parent.mul[i] + parent.add[i];
  }
  if (xf.mul[3] <= 0 && xf.add[3] <= 0) return;

  // Cutting the stack back to this depth takes the mask off before the next sibling. The early
  // return needs no cut, as pushMask() pushes nothing when it fails.
  const size_t depth = clips_.size();
  if (item.mask() && !pushMask(item)) return;  // nothing of it inside its mask
  bool own = true;
  if (!item.filters().empty() && FilterPainter::paints(item.filters())) own = filterLayer(item, xf, parent);
  if (own) content(item, xf);
  clips_.resize(depth);
}

void Canvas2D::content(const runtime::DisplayObject& item, const Xf& xf) {
  switch (item.kind()) {
    case runtime::DisplayKind::Bitmap: {
      const auto& b = static_cast<const runtime::Bitmap&>(item);
      const auto& data = b.bitmapData();
      if (!data || data->disposed() || data->width() <= 0 || data->height() <= 0) return;
      // Interface art is rasterised denser than it is shown: always filter it.
      quad(data, true, xf.m, 0, 0, float(data->width()), float(data->height()), xf);
      return;
    }
    case runtime::DisplayKind::TextField: {
      const auto& f = static_cast<const runtime::TextField&>(item);
      if (f.text().empty()) return;
      // A long list's texts outside its window are never rasterised.
      if (clippedAway(xf.m, f.localBounds())) return;
      TextEntry& e = textFor(f);
      if (!e.bitmap) return;
      float s = e.scale;
      quad(e.bitmap, true, xf.m, kGutter - e.originX / s, kGutter - e.originY / s, float(e.bitmap->width()) / s,
           float(e.bitmap->height()) / s, xf);
      return;
    }
    case runtime::DisplayKind::Button: {
      const auto& btn = static_cast<const runtime::Button&>(item);
      if (const auto& look = btn.currentLook()) visit(*look, xf);
      return;
    }
    case runtime::DisplayKind::Container:
    case runtime::DisplayKind::Stage: {
      const auto& c = static_cast<const runtime::Container&>(item);
      for (const auto& child : c.children())
        if (child) visit(*child, xf);
      return;
    }
  }
}

// ---------------------------------------------------------------- masks

namespace {

float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Which side of the clip's edge i a point is on: >= 0 inside.
template <class C>
float side(const C& c, int i, float px, float py) {
  // The cross product of the edge and the vector to the point, flipped by orient so that both
  // windings agree. For the square (0,0), (10,0), (10,10), (0,10), edge 0 gives point (5,3) the
  // value 10 * 3 = 30, inside.
  const int j = i + 1 == c.n ? 0 : i + 1;
  return c.orient * cross(c.x[j] - c.x[i], c.y[j] - c.y[i], px - c.x[i], py - c.y[i]);
}

Vertex2D lerp(const Vertex2D& a, const Vertex2D& b, float t) {
  Vertex2D v = a;
  v.x = a.x + (b.x - a.x) * t;
  v.y = a.y + (b.y - a.y) * t;
  v.u = a.u + (b.u - a.u) * t;
  v.v = a.v + (b.v - a.v) * t;
  return v;
}

}  // namespace

// Returns false when nothing can show, and true without pushing when there is no mask quad. The
// stored region is in pixels and already cut by the outer one, so readers need only the top of the
// stack.
bool Canvas2D::pushMask(const runtime::DisplayObject& item) {
  runtime::Point q[4];
  if (!item.maskQuad(q)) return true;
  Clip c;
  c.n = 4;
  float area = 0;
  for (int i = 0; i < 4; ++i) {
    const runtime::Point p = top_.apply(q[i]);
    c.x[i] = float(p.x);
    c.y[i] = float(p.y);
  }
  // Sums to twice the signed area, whose sign gives the winding. The negated comparison below also
  // rejects a NaN area.
  for (int i = 0; i < 4; ++i) area += cross(c.x[i], c.y[i], c.x[(i + 1) % 4], c.y[(i + 1) % 4]);
  if (!(std::abs(area) > 1e-6f)) return false;  // an empty mask shows nothing
  c.orient = area > 0 ? 1.f : -1.f;
  if (clips_.size() > clipBase_) {
    // Inside an outer mask: keep what both let through (both are convex).
    const Clip& outer = clips_.back();
    Clip cur = c, next;
    // Cuts the new mask by one outer edge at a time: inside corners are kept, and a corner is
    // added where a side crosses the edge. With si = 3 and sj = -1 the crossing lies at t = 3 / 4.
    for (int e = 0; e < outer.n && cur.n > 0; ++e) {
      next.n = 0;
      for (int i = 0; i < cur.n; ++i) {
        const int j = i + 1 == cur.n ? 0 : i + 1;
        const float si = side(outer, e, cur.x[i], cur.y[i]), sj = side(outer, e, cur.x[j], cur.y[j]);
        if (si >= 0 && next.n < kMaxClip) {
          next.x[next.n] = cur.x[i];
          next.y[next.n++] = cur.y[i];
        }
        if ((si >= 0) != (sj >= 0) && next.n < kMaxClip) {
          const float t = si / (si - sj);
          next.x[next.n] = cur.x[i] + (cur.x[j] - cur.x[i]) * t;
          next.y[next.n++] = cur.y[i] + (cur.y[j] - cur.y[i]) * t;
        }
      }
      next.orient = cur.orient;
      cur = next;
    }
    if (cur.n < 3) return false;
    c = cur;
  }
  clips_.push_back(c);
  return true;
}

// True only if all four corners lie beyond one same edge. A box diagonally off a corner of the
// region can get false, which just costs work, as emit() still cuts the quad.
bool Canvas2D::clippedAway(const runtime::Matrix& m, const runtime::Rect& r) const {
  if (clips_.size() <= clipBase_) return false;
  const Clip& c = clips_.back();
  // Text reaches a little beyond its box (outline, glow): keep a margin.
  const double g = 8;
  const runtime::Point p[4] = {m.apply({r.x - g, r.y - g}), m.apply({r.right() + g, r.y - g}),
                               m.apply({r.right() + g, r.bottom() + g}), m.apply({r.x - g, r.bottom() + g})};
  for (int e = 0; e < c.n; ++e) {
    int out = 0;
    for (const auto& q : p) out += side(c, e, float(q.x), float(q.y)) < 0;
    if (out == 4) return true;
  }
  return false;
}

void Canvas2D::quad(const std::shared_ptr<runtime::BitmapData>& tex, bool smooth, const runtime::Matrix& m, float x0,
                    float y0, float w, float h, const Xf& xf) {
  const float xs[4] = {x0, x0 + w, x0 + w, x0};
  const float ys[4] = {y0, y0, y0 + h, y0 + h};
  const float us[4] = {0, 1, 1, 0};
  const float vs[4] = {0, 0, 1, 1};
  Vertex2D v[4];
  for (int i = 0; i < 4; ++i) {
    runtime::Point p = m.apply({xs[i], ys[i]});
    v[i] = Vertex2D{float(p.x), float(p.y), 0, us[i], vs[i], {}, {}};
    for (int k = 0; k < 4; ++k) {
      v[i].mul[k] = xf.mul[k];
      v[i].add[k] = xf.add[k];
    }
  }
  emit(tex, smooth, v, 4);
}

void Canvas2D::emit(const std::shared_ptr<runtime::BitmapData>& tex, bool smooth, const Vertex2D* v, int n) {
  if (clips_.size() <= clipBase_) {
    push(tex, smooth, v[0], v[1], v[2], v[3]);
    return;
  }
  const Clip& c = clips_.back();
  // Most quads lie wholly inside or wholly outside one edge: no cutting then.
  bool inside = true;
  for (int e = 0; e < c.n; ++e) {
    int out = 0;
    for (int i = 0; i < n; ++i) out += side(c, e, v[i].x, v[i].y) < 0;
    if (out == n) return;
    if (out) inside = false;
  }
  if (inside) {
    push(tex, smooth, v[0], v[1], v[2], v[3]);
    return;
  }
  // Cut the quad to the region, edge by edge; texture coordinates follow the cut.
  constexpr int kMax = 4 + kMaxClip + 4;
  Vertex2D bufA[kMax], bufB[kMax];
  Vertex2D* cur = bufA;
  Vertex2D* next = bufB;
  int count = n;
  for (int i = 0; i < n; ++i) cur[i] = v[i];
  for (int e = 0; e < c.n && count > 0; ++e) {
    int m = 0;
    for (int i = 0; i < count; ++i) {
      const Vertex2D& a = cur[i];
      const Vertex2D& b = cur[i + 1 == count ? 0 : i + 1];
      const float sa = side(c, e, a.x, a.y), sb = side(c, e, b.x, b.y);
      if (sa >= 0 && m < kMax) next[m++] = a;
      if ((sa >= 0) != (sb >= 0) && m < kMax) next[m++] = lerp(a, b, sa / (sa - sb));
    }
    std::swap(cur, next);
    count = m;
  }
  if (count < 3) return;
  // A fan of quads whose second triangle may be empty: the index pattern stays the same.
  for (int i = 1; i + 1 < count; i += 2) push(tex, smooth, cur[0], cur[i], cur[i + 1], cur[i + 2 < count ? i + 2 : i + 1]);
}

// Merges with the last batch only, which keeps the paint order. Batches hold bare pointers, so
// textures_ gains one shared pointer per batch to keep the bitmap alive even if a cache entry is
// replaced meanwhile.
void Canvas2D::push(const std::shared_ptr<runtime::BitmapData>& tex, bool smooth, const Vertex2D& a,
                    const Vertex2D& b, const Vertex2D& c, const Vertex2D& d) {
  vertices_.push_back(a);
  vertices_.push_back(b);
  vertices_.push_back(c);
  vertices_.push_back(d);
  int index = int(vertices_.size() / 4) - 1;
  if (!batches_.empty() && batches_.back().texture == tex.get() && batches_.back().smooth == smooth) {
    ++batches_.back().quads;
  } else {
    batches_.push_back({tex.get(), smooth, index, 1});
    textures_.push_back(tex);
  }
}

// ---------------------------------------------------------------- filters

namespace {

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 255;
      h *= 1099511628211ull;
    }
  }
  // Rounds to steps of 1/4096, so 0.5 goes in as 2048.
  void add(double v) { add(uint64_t(int64_t(std::llround(v * 4096)))); }
  void add(const void* p) { add(uint64_t(reinterpret_cast<uintptr_t>(p))); }
};

// What decides a filtered item's silhouette: everything under it, not its own place or opacity.
void look(Hash& h, const runtime::DisplayObject& node, bool self) {
  h.add(&node);
  // The filtered item's own revision is left out so that moving or fading it can reuse the layer.
  // A text field's is kept, being the only thing hashed here that can tell of changed text.
  if (!self || node.kind() == runtime::DisplayKind::TextField) h.add(node.revision());
  if (!node.visible()) return;
  if (auto m = node.mask()) {
    h.add(m.get());
    h.add(m->revision());
  }
  switch (node.kind()) {
    case runtime::DisplayKind::Bitmap: {
      const auto& d = static_cast<const runtime::Bitmap&>(node).bitmapData();
      h.add(d.get());
      h.add(d ? d->version() : 0);
      return;
    }
    case runtime::DisplayKind::TextField:
      return;
    case runtime::DisplayKind::Button: {
      const auto& l = static_cast<const runtime::Button&>(node).currentLook();
      h.add(l.get());
      if (l) look(h, *l, false);
      return;
    }
    case runtime::DisplayKind::Container:
    case runtime::DisplayKind::Stage: {
      const auto& c = static_cast<const runtime::Container&>(node);
      h.add(c.childrenRevision());
      for (const auto& k : c.children())
        if (k) look(h, *k, false);
      return;
    }
  }
}

}  // namespace

uint64_t Canvas2D::signature(const runtime::DisplayObject& item) const {
  Hash h;
  for (const auto& f : item.filters()) {
    h.add(uint64_t(f.kind));
    h.add(uint64_t(f.color));
    h.add(uint64_t(f.inner) << 1 | uint64_t(f.knockout));
    for (double v : {f.alpha, f.blurX, f.blurY, f.strength, f.distance, f.angle}) h.add(v);
  }
  look(h, item, true);
  return h.h;
}

namespace {

// The linear part of `now` after undoing that of `then`: how the item has been resized or
// turned since its layer was painted.
runtime::Matrix change(const runtime::Matrix& now, const runtime::Matrix& then) {
  runtime::Matrix a = now, b = then;
  a.tx = a.ty = b.tx = b.ty = 0;
  return a * b.inverted();
}

bool sameLinear(const runtime::Matrix& x, const runtime::Matrix& y) {
  return std::abs(x.a - y.a) < 1e-6 && std::abs(x.b - y.b) < 1e-6 && std::abs(x.c - y.c) < 1e-6 &&
         std::abs(x.d - y.d) < 1e-6;
}

}  // namespace

bool Canvas2D::filterLayer(const runtime::DisplayObject& item, const Xf& xf, const Xf& parent) {
  // This reference stays in use while content() may add entries for filtered descendants, so
  // filters_ must be a map that leaves its elements in place on insertion.
  FilterEntry& e = filters_[&item];
  e.lastFrame = frame_;
  const uint64_t sig = signature(item);
  // A new item may take over the address of a destroyed one. The weak owner tells them apart, and
  // zeroing used discards the old looks. Setting last keeps a first appearance from counting as a
  // resize.
  if (e.owner.lock().get() != &item) {
    e.owner = const_cast<runtime::DisplayObject&>(item).weak_from_this();
    for (auto& l : e.looks) l.used = 0;
    e.last = xf.m;
  }
  const bool resizing = !sameLinear(e.last, xf.m);
  e.last = xf.m;
  FilterLook* look = nullptr;
  for (auto& l : e.looks)
    if (l.used && l.signature == sig) look = &l;
  bool paint = !look;
  if (look) {
    // A bounce or a stamp resizes the item every frame: the layer stretches along while it
    // moves, and is painted afresh when the size has gone far from the painted one, when the
    // item turns, or once it rests at a new size.
    const runtime::Matrix m = change(xf.m, look->at);
    const double ratio = std::sqrt(std::abs(m.a * m.d - m.b * m.c));
    const bool uniform = std::abs(m.b) + std::abs(m.c) + std::abs(m.a - m.d) < 0.02 * ratio;
    const bool same = std::abs(m.a - 1) + std::abs(m.d - 1) + std::abs(m.b) + std::abs(m.c) < 1e-4;
    // With a layer painted at scale 1, a frame that moves to 1.1 stretches it, while 1.3 repaints.
    // If the next frame is still at 1.1, resizing and same are both false, so the layer is painted
    // once at 1.1 and then reused.
    paint = !uniform || ratio < 0.8 || ratio > 1.25 || (!same && !resizing);
  } else {
    // Two looks let an item switch between two appearances without repainting; a third overwrites
    // the one used longer ago.
    look = e.looks[0].used <= e.looks[1].used ? &e.looks[0] : &e.looks[1];
  }
  if (paint) {
    look->signature = sig;
    look->at = xf.m;
    // Gather the item's quads whole (outer masks set aside), paint, then take them back out.
    const size_t v0 = vertices_.size(), b0 = batches_.size(), t0 = textures_.size();
    const int lastQuads = b0 ? batches_.back().quads : 0;
    const size_t base = clipBase_, keep = clips_.size();
    // The layer outlives this frame's masks, so it is gathered uncut, and they apply when quad()
    // draws it below with clipBase_ restored. Masks inside the item sit above the new base and
    // still cut.
    clipBase_ = keep;
    content(item, xf);
    clips_.resize(keep);
    clipBase_ = base;
    // Cleared only after content(), because a filtered descendant fills this same buffer. The
    // pointers stored below aim into vertices_, so nothing may be pushed until paint() has read
    // them.
    silhouette_.clear();
    const int q0 = int(v0 / 4);
    // Begins at the previous last batch, since the item's first quads may have merged into it. If
    // that batch grew from 3 quads to 5, q0 skips the first 3, and its count is set back to 3
    // afterwards.
    for (size_t bi = b0 ? b0 - 1 : 0; bi < batches_.size(); ++bi) {
      const Batch2D& b = batches_[bi];
      for (int q = std::max(b.firstQuad, q0); q < b.firstQuad + b.quads; ++q)
        silhouette_.push_back({b.texture, &vertices_[size_t(q) * 4]});
    }
    // Filter sizes are interface units of the item's parent, as the layout gives them.
    const float ppu = float(std::sqrt(std::abs(parent.m.a * parent.m.d - parent.m.b * parent.m.c)));
    // The item's opacity is divided out here and put back through lx.mul[3] on drawing, so at 0.5
    // the painter is given 2.
    look->drawn = xf.mul[3] > 0 && painter_.paint(silhouette_, 1 / xf.mul[3], item.filters(), ppu, look->layer,
                                                  look->originX, look->originY, look->pixelSize);
    ++filterPaints_;
    vertices_.resize(v0);
    batches_.resize(b0);
    if (b0) batches_.back().quads = lastQuads;
    textures_.resize(t0);
  }
  look->used = frame_;
  bool knockout = false;
  // A knockout by an outer filter leaves only the layer: returning false makes visit() skip
  // content().
  for (const auto& f : item.filters()) knockout = knockout || (f.knockout && !f.inner);
  if (look->drawn && look->layer) {
    Xf lx;
    for (int i = 0; i < 4; ++i) {
      lx.mul[i] = i == 3 ? xf.mul[3] : 1.f;
      lx.add[i] = 0;
    }
    // From where the layer was painted to where the item is now.
    runtime::Matrix m = change(xf.m, look->at);
    // Makes the painted origin land on the current one. Painted at x = 100 with scale 1 and now at
    // 110 with scale 1.2, m.tx is 110 - 1.2 * 100 = -10, and 100 maps to 120 - 10 = 110.
    m.tx = xf.m.tx - (m.a * look->at.tx + m.c * look->at.ty);
    m.ty = xf.m.ty - (m.b * look->at.tx + m.d * look->at.ty);
    quad(look->layer, true, m, look->originX, look->originY, float(look->layer->width()) * look->pixelSize,
         float(look->layer->height()) * look->pixelSize, lx);
  }
  return !knockout;
}

Canvas2D::TextEntry& Canvas2D::textFor(const runtime::TextField& f) {
  TextEntry& e = texts_[&f];
  e.lastFrame = frame_;
  // Rasterise at the pixels the field covers on screen, so text stays sharp at any window size.
  runtime::Matrix w = f.worldMatrix();
  // The root of the determinant is the mean scale whatever the rotation: a world scale of 2 with a
  // fit of 1.5 gives 3.
  float s = float(std::sqrt(std::abs(w.a * w.d - w.b * w.c))) * fit_.scale;
  s = std::isfinite(s) ? std::clamp(s, 0.05f, 8.f) : 1.f;
  auto owner = e.owner.lock();
  // The scale may drift by 1 percent: at s = 2 a cached 1.99 is kept and 1.97 is redone. An empty
  // image is remembered too, as a null bitmap, so it is not tried again each frame.
  if (owner.get() != &f || e.revision != f.revision() || std::abs(e.scale - s) > 0.01f * s) {
    e.owner = const_cast<runtime::TextField&>(f).weak_from_this();
    e.revision = f.revision();
    e.scale = s;
    Image img = text_.rasterize(f.text(), styleOf(f), s, std::max(1.f, float(f.boxWidth()) - 2 * kGutter));
    if (img.empty()) {
      e.bitmap.reset();
    } else {
      auto bmp = std::make_shared<runtime::BitmapData>(img.width, img.height);
      bmp->pixels() = std::move(img.rgba);
      bmp->touch();
      e.bitmap = std::move(bmp);
      e.originX = float(img.originX);
      e.originY = float(img.originY);
    }
  }
  return e;
}

}  // namespace render
