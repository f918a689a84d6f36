#pragma once
// The CPU half of drawing the display tree: one pass over the stage that turns every visible
// bitmap, text field and button look into textured quads in window pixels, merged into runs
// that share a texture. Text fields are rasterised here, only when their text or look changes.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "render/fit.h"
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
  // Forgets rasterised text of items that no longer exist.
  void prune();

 private:
  struct Xf {
    runtime::Matrix m;
    float mul[4];
    float add[4];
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
  void quad(const std::shared_ptr<runtime::BitmapData>& tex, bool smooth, const runtime::Matrix& m,
            float x0, float y0, float w, float h, const Xf& xf);
  TextEntry& textFor(const runtime::TextField& field);

  const TextRenderer& text_;
  Fit fit_;
  uint64_t frame_ = 0;
  std::vector<Vertex2D> vertices_;
  std::vector<Batch2D> batches_;
  std::vector<std::shared_ptr<runtime::BitmapData>> textures_;
  std::unordered_map<const runtime::DisplayObject*, TextEntry> texts_;
};

// Converts a text field's look to the rasteriser's style.
struct TextStyle;
TextStyle styleOf(const runtime::TextField& field);

}  // namespace render
