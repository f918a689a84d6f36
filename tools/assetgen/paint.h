#pragma once
// Procedural pictures for the arenas: deterministic value noise and a small RGBA canvas.
#include <cstdint>
#include <vector>

#include "glb.h"

namespace assetgen {

// Smooth noise in [0, 1] with features about one unit apart; the same inputs give the same value.
float valueNoise(float x, float y, uint32_t seed);
// Several octaves of valueNoise, each half the size of the last, normalised to [0, 1].
float fbm(float x, float y, uint32_t seed, int octaves = 4);
// A hash of two integers in [0, 1).
float hash01(int x, int y, uint32_t seed);

Vec3 rgbOf(uint32_t c);
uint32_t hexOf(Vec3 c);

struct Canvas {
    Canvas(int w, int h) : w(w), h(h), px(static_cast<size_t>(w * h * 4), 255) {}
    void set(int x, int y, Vec3 c, float a = 1);
    Vec3 get(int x, int y) const;
    std::vector<uint8_t> png() const { return encodePng(w, h, px); }
    int w, h;
    std::vector<uint8_t> px;
};

// A vertical gradient through the stops (position 0 top .. 1 bottom, colour), linear in between.
struct Stop {
    float at;
    uint32_t color;
};
Vec3 gradientAt(const std::vector<Stop>& stops, float t);

}  // namespace assetgen
