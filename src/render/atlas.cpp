/*
 * Fills a page with shelves from the top down, each as tall as its tallest padded rectangle.
 */
#include "render/atlas.h"

#include <algorithm>

namespace render {

std::optional<AtlasRect> ShelfPacker::alloc(int w, int h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  int pw = w + 2 * pad_, ph = h + 2 * pad_;
  if (pw > w_ || ph > h_) return std::nullopt;
  // A closed shelf is not revisited, so its leftover width stays empty until reset().
  if (cursorX_ + pw > w_) {  // next shelf
    shelfY_ += shelfH_;
    shelfH_ = 0;
    cursorX_ = 0;
  }
  if (shelfY_ + ph > h_) return std::nullopt;
  AtlasRect r{cursorX_ + pad_, shelfY_ + pad_, w, h};
  cursorX_ += pw;
  shelfH_ = std::max(shelfH_, ph);
  return r;
}

void ShelfPacker::reset() { shelfY_ = shelfH_ = cursorX_ = 0; }

}  // namespace render
