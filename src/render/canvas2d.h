#pragma once
// The CPU half of drawing the display tree: one pass over the stage that turns every visible
// bitmap, text field and button look into textured quads in window pixels, merged into runs
// that share a texture. Text fields are rasterised here, only when their text or look changes.
//
// Masks clip on the CPU: every quad of a masked item is cut to the mask's region (a turned
// mask included) before it is emitted, so a clipped list needs no scissor, no stencil buffer
// and no extra draw calls, and what lies wholly outside is not emitted at all. Filters (glows
// and drop shadows) are painted in software into one layer per item, drawn under the item,
// and repainted only when the item's look or filters change, or its size or turn once it has
// settled; moving, fading or bouncing the item reuses it.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "render/fit.h"
#include "render/paint.h"
#include "runtime/display.h"

namespace render {

class TextRenderer;

struct Vertex2D {
  float x, y, z;
  float u, v;
  float mul[4];
  float add[4];
};

struct Batch2D {
  const runtime::BitmapData* texture = nullptr;
  bool smooth = true;
  int firstQuad = 0;
  int quads = 0;
};

class Canvas2D {
 public:
  explicit Canvas2D(const TextRenderer& text);

  // canvasToPixels maps canvas units to target pixels; text is rasterised at its scale.
  void build(const runtime::DisplayObject& root, const Fit& canvasToPixels);
  // An extra item drawn after the tree (overlays that are not part of the game's tree).
  void append(const runtime::DisplayObject& item, const Fit& canvasToPixels);

  const std::vector<Vertex2D>& vertices() const { return vertices_; }
  const std::vector<Batch2D>& batches() const { return batches_; }
  // Every texture the batches use, kept alive until the next build.
  const std::vector<std::shared_ptr<runtime::BitmapData>>& textures() const { return textures_; }
  size_t quadCount() const { return vertices_.size() / 4; }
  // Forgets rasterised text and filter layers of items that no longer exist.
  void prune();
  // Filter layers painted since construction (a repaint is the slow path; tests and the
  // benchmark watch it).
  uint64_t filterPaints() const { return filterPaints_; }

 private:
  struct Xf {
    runtime::Matrix m;
    float mul[4];
    float add[4];
  };
  // A convex clip region in target pixels, wound either way: `orient` says which side is in.
  static constexpr int kMaxClip = 16;
  struct Clip {
    int n = 0;
    float x[kMaxClip], y[kMaxClip];
    float orient = 1;
  };
  // One painted layer: for a look of the item (its art, size and filters).
  struct FilterLook {
    uint64_t signature = 0;
    std::shared_ptr<runtime::BitmapData> layer;
    bool drawn = false;              // false: the filters paint nothing for this look
    float originX = 0, originY = 0;  // layer's corner, pixels, as painted
    float pixelSize = 1;
    runtime::Matrix at;              // the item's pixel transform when it was painted
    uint64_t used = 0;
  };
  // Two looks per item, so that a button going down and up again repaints nothing.
  struct FilterEntry {
    std::weak_ptr<runtime::DisplayObject> owner;
    FilterLook looks[2];
    runtime::Matrix last;  // the item's pixel transform on the frame before
    uint64_t lastFrame = 0;
  };
  struct TextEntry {
    std::weak_ptr<runtime::DisplayObject> owner;
    uint64_t revision = 0;
    float scale = 0;
    std::shared_ptr<runtime::BitmapData> bitmap;
    float originX = 0, originY = 0;  // pixels
    uint64_t lastFrame = 0;
  };
  void visit(const runtime::DisplayObject& item, const Xf& parent);
  void content(const runtime::DisplayObject& item, const Xf& xf);
  // Draws the item's filter layer; false when the filters hide the item itself (knockout).
  bool filterLayer(const runtime::DisplayObject& item, const Xf& xf, const Xf& parent);
  uint64_t signature(const runtime::DisplayObject& item) const;
  bool pushMask(const runtime::DisplayObject& item);
  // Whether a rectangle through m lies wholly outside the current clip.
  bool clippedAway(const runtime::Matrix& m, const runtime::Rect& r) const;
  void quad(const std::shared_ptr<runtime::BitmapData>& tex, bool smooth, const runtime::Matrix& m,
            float x0, float y0, float w, float h, const Xf& xf);
  void emit(const std::shared_ptr<runtime::BitmapData>& tex, bool smooth, const Vertex2D* v, int n);
  void push(const std::shared_ptr<runtime::BitmapData>& tex, bool smooth, const Vertex2D& a, const Vertex2D& b,
            const Vertex2D& c, const Vertex2D& d);
  TextEntry& textFor(const runtime::TextField& field);

  const TextRenderer& text_;
  Fit fit_;
  runtime::Matrix top_;
  uint64_t frame_ = 0;
  std::vector<Vertex2D> vertices_;
  std::vector<Batch2D> batches_;
  std::vector<std::shared_ptr<runtime::BitmapData>> textures_;
  std::unordered_map<const runtime::DisplayObject*, TextEntry> texts_;
  std::vector<Clip> clips_;
  size_t clipBase_ = 0;  // clips below it are set aside while a silhouette is gathered whole
  std::unordered_map<const runtime::DisplayObject*, FilterEntry> filters_;
  std::vector<QuadRef> silhouette_;
  FilterPainter painter_;
  uint64_t filterPaints_ = 0;
};

// Converts a text field's look to the rasteriser's style.
struct TextStyle;
TextStyle styleOf(const runtime::TextField& field);

}  // namespace render
