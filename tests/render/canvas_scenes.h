#pragma once
// Small display trees for the 2D pass tests, drawn both in software and on GL: a scrolled list
// behind a window, and items with a drop shadow and a glow.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/fit.h"
#include "render/text.h"
#include "runtime/display.h"

namespace scenes {

// Pixels per canvas unit: the 640 x 1136 canvas on a 320 x 568 target.
constexpr int kW = 320, kH = 568;
inline render::Fit fit() { return render::showAll(640, 1136, kW, kH); }

inline std::shared_ptr<runtime::Bitmap> box(const std::string& name, int w, int h, uint32_t argb, double x = 0,
                                            double y = 0) {
  auto b = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(w, h, argb), name);
  b->setPosition(x, y);
  return b;
}

// A white window at canvas (100, 300) of 400 x 300 over a grey stage, and a list of 20 red rows
// of 50 units (each with a blue band at its top) scrolled up by 120, clipped by the window.
struct MaskedList {
  std::shared_ptr<runtime::Stage> stage = runtime::Stage::create();
  std::shared_ptr<runtime::Bitmap> window = box("mc_mask", 400, 300, 0xFFFFFFFF, 100, 300);
  std::shared_ptr<runtime::Container> list = runtime::Container::create("mc_list");

  MaskedList() {
    stage->addChild(box("bg", 640, 1136, 0xFF808080));
    stage->addChild(window);
    stage->addChild(list);
    list->setPosition(100, 300 - 120);
    for (int i = 0; i < 20; ++i) {
      list->addChild(box("row" + std::to_string(i), 400, 50, 0xFFFF0000, 0, 50.0 * i));
      list->addChild(box("band" + std::to_string(i), 400, 6, 0xFF0000FF, 0, 50.0 * i));
    }
    list->setMask(window);
  }
};

// Two white squares on grey: one casting a black drop shadow straight down, one glowing red.
struct Filtered {
  std::shared_ptr<runtime::Stage> stage = runtime::Stage::create();
  std::shared_ptr<runtime::Bitmap> shadowed = box("shadowed", 100, 100, 0xFFFFFFFF, 100, 200);
  std::shared_ptr<runtime::Container> glowing = runtime::Container::create("glowing");

  Filtered() {
    stage->addChild(box("bg", 640, 1136, 0xFF808080));
    runtime::Filter shadow;
    shadow.kind = runtime::Filter::Kind::DropShadow;
    shadow.color = 0x000000;
    shadow.alpha = 1;
    shadow.blurX = shadow.blurY = 6;
    shadow.distance = 20;
    shadow.angle = 90;
    shadowed->setFilters({shadow});
    stage->addChild(shadowed);
    // The glow goes round a container's art, as on a button.
    glowing->setPosition(400, 600);
    glowing->addChild(box("art", 100, 100, 0xFFFFFFFF));
    runtime::Filter glow;
    glow.kind = runtime::Filter::Kind::Glow;
    glow.color = 0xFF0000;
    glow.alpha = 1;
    glow.blurX = glow.blurY = 16;
    glow.strength = 2;
    glowing->setFilters({glow});
    stage->addChild(glowing);
  }
};

struct Rgb {
  int r, g, b;
};

// The pixel under a canvas point.
inline Rgb at(const render::Image& img, double cx, double cy) {
  const render::Fit f = fit();
  const int x = int(f.toTargetX(float(cx))), y = int(f.toTargetY(float(cy)));
  const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2]};
}

inline bool isGrey(Rgb c) { return std::abs(c.r - 128) <= 3 && std::abs(c.g - 128) <= 3 && std::abs(c.b - 128) <= 3; }

}  // namespace scenes
