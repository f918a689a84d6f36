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
  for (int i = 0; i < 4; ++i) {
    top.mul[i] = 1;
    top.add[i] = 0;
  }
  visit(item, top);
}

void Canvas2D::prune() {
  for (auto it = texts_.begin(); it != texts_.end();)
    it = (it->second.owner.expired() || frame_ - it->second.lastFrame > 600) ? texts_.erase(it) : std::next(it);
}

void Canvas2D::visit(const runtime::DisplayObject& item, const Xf& parent) {
  if (!item.visible() || item.alpha() <= 0) return;
  Xf xf;
  xf.m = parent.m * item.localMatrix();
  const runtime::ColorTransform& ct = item.colorTransform();
  const double mul[4] = {ct.redMultiplier, ct.greenMultiplier, ct.blueMultiplier, ct.alphaMultiplier * item.alpha()};
  const double add[4] = {ct.redOffset, ct.greenOffset, ct.blueOffset, ct.alphaOffset};
  for (int i = 0; i < 4; ++i) {
    xf.mul[i] = float(mul[i]) * parent.mul[i];
    xf.add[i] = float(add[i] / 255.0) * parent.mul[i] + parent.add[i];
  }
  if (xf.mul[3] <= 0 && xf.add[3] <= 0) return;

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

Canvas2D::TextEntry& Canvas2D::textFor(const runtime::TextField& f) {
  TextEntry& e = texts_[&f];
  e.lastFrame = frame_;
  // Rasterise at the pixels the field covers on screen, so text stays sharp at any window size.
  runtime::Matrix w = f.worldMatrix();
  float s = float(std::sqrt(std::abs(w.a * w.d - w.b * w.c))) * fit_.scale;
  s = std::clamp(s, 0.05f, 8.f);
  auto owner = e.owner.lock();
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

void Canvas2D::quad(const std::shared_ptr<runtime::BitmapData>& tex, bool smooth, const runtime::Matrix& m, float x0,
                    float y0, float w, float h, const Xf& xf) {
  const float xs[4] = {x0, x0 + w, x0 + w, x0};
  const float ys[4] = {y0, y0, y0 + h, y0 + h};
  const float us[4] = {0, 1, 1, 0};
  const float vs[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    runtime::Point p = m.apply({xs[i], ys[i]});
    Vertex2D v{float(p.x), float(p.y), 0, us[i], vs[i], {}, {}};
    for (int k = 0; k < 4; ++k) {
      v.mul[k] = xf.mul[k];
      v.add[k] = xf.add[k];
    }
    vertices_.push_back(v);
  }
  int index = int(vertices_.size() / 4) - 1;
  if (!batches_.empty() && batches_.back().texture == tex.get() && batches_.back().smooth == smooth) {
    ++batches_.back().quads;
  } else {
    batches_.push_back({tex.get(), smooth, index, 1});
    textures_.push_back(tex);
  }
}

}  // namespace render
