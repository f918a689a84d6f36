#include "render/paint.h"

#include <algorithm>
#include <cmath>

namespace render {

std::shared_ptr<runtime::BitmapData> paintPanel(float w, float h, const PanelStyle& st, float scale) {
  int pw = std::clamp(int(std::ceil(w * scale)), 1, 4096), ph = std::clamp(int(std::ceil(h * scale)), 1, 4096);
  auto bmp = std::make_shared<runtime::BitmapData>(pw, ph);
  auto& px = bmp->pixels();
  float r = std::min(st.radius * scale, std::min(pw, ph) * 0.5f), sw = st.strokeWidth * scale;
  auto chan = [](uint32_t c, int s) { return float((c >> s) & 255); };
  for (int y = 0; y < ph; ++y) {
    float t = ph > 1 ? float(y) / float(ph - 1) : 0;
    for (int x = 0; x < pw; ++x) {
      // Signed distance to the rounded rectangle (negative inside).
      float cx = x + 0.5f, cy = y + 0.5f;
      float qx = std::abs(cx - pw * 0.5f) - (pw * 0.5f - r), qy = std::abs(cy - ph * 0.5f) - (ph * 0.5f - r);
      float d = std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f) - r;
      float cover = std::clamp(0.5f - d, 0.f, 1.f);
      if (cover <= 0) continue;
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
      p[3] = uint8_t(std::clamp(cover * st.alpha, 0.f, 1.f) * 255);
    }
  }
  bmp->touch();
  return bmp;
}

}  // namespace render
