#pragma once
// Shelf packing of interface bitmaps into a few large textures, so a whole screen of art and
// text draws in a handful of calls instead of one per item.

#include <optional>

namespace render {

struct AtlasRect {
  int x = 0, y = 0, w = 0, h = 0;
};

class ShelfPacker {
 public:
  ShelfPacker(int width, int height, int padding = 1) : w_(width), h_(height), pad_(padding) {}
  // A free rectangle of w x h (plus padding around it), or nothing when the page is full.
  std::optional<AtlasRect> alloc(int w, int h);
  void reset();
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  int w_, h_, pad_;
  int shelfY_ = 0, shelfH_ = 0, cursorX_ = 0;
};

}  // namespace render
