#pragma once
// Show-all fitting: the whole source rectangle scaled uniformly until it just fits the target,
// centred. Used twice: the design canvas onto the device screen, and the device screen onto
// the window (the desktop window letterboxes the emulated phone).

namespace render {

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

// target = offset + source * scale
struct Fit {
  float scale = 1;
  float offsetX = 0, offsetY = 0;

  float toTargetX(float x) const { return offsetX + x * scale; }
  float toTargetY(float y) const { return offsetY + y * scale; }
  float toSourceX(float x) const { return (x - offsetX) / scale; }
  float toSourceY(float y) const { return (y - offsetY) / scale; }
  // Applies `inner` first, then this.
  Fit then(const Fit& outer) const {
    return {scale * outer.scale, outer.offsetX + offsetX * outer.scale, outer.offsetY + offsetY * outer.scale};
  }
};

// A degenerate target (zero or negative size) gives scale 0 at the target's origin.
Fit showAll(float sourceW, float sourceH, float targetW, float targetH);

// The part of the target that a show-all fit makes visible, in source units (it can reach
// beyond the source on the long side).
Rect visibleSource(const Fit& fit, float targetW, float targetH);

// The largest window with the device's aspect that fits in maxW x maxH, never larger than the
// device itself. Sizes are at least 1.
struct Size {
  int w = 1, h = 1;
};
Size fitWindow(int deviceW, int deviceH, int maxW, int maxH);

}  // namespace render
