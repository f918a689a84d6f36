/*
 * Computes uniform scale-and-offset fits between rectangles, the source area such a fit shows, and
 * window sizes under a limit, all without keeping state.
 */
#include "render/fit.h"

#include <algorithm>
#include <cmath>

namespace render {

Fit showAll(float sourceW, float sourceH, float targetW, float targetH) {
  // Written as negated comparisons so that NaN is rejected too.
  if (!(sourceW > 0) || !(sourceH > 0) || !(targetW > 0) || !(targetH > 0)) return {0, 0, 0};
  float s = std::min(targetW / sourceW, targetH / sourceH);
  return {s, (targetW - sourceW * s) / 2, (targetH - sourceH * s) / 2};
}

Rect visibleSource(const Fit& fit, float targetW, float targetH) {
  if (!(fit.scale > 0)) return {};
  return {fit.toSourceX(0), fit.toSourceY(0), targetW / fit.scale, targetH / fit.scale};
}

Size fitWindow(int deviceW, int deviceH, int maxW, int maxH) {
  if (deviceW <= 0 || deviceH <= 0) return {};
  double s = 1.0;
  // A 1080x1920 device limited to 1000x960 gets s = 0.5, hence 540x960.
  if (maxW > 0 && maxH > 0) s = std::min({1.0, double(maxW) / deviceW, double(maxH) / deviceH});
  return {std::max(1, int(std::lround(deviceW * s))), std::max(1, int(std::lround(deviceH * s)))};
}

}  // namespace render
