/*
 * Builds noise in layers and paints 8-bit RGBA pixels from float colours. Noise starts from hashed
 * lattice points, which are blended within a cell and then summed over octaves, with no stored
 * state, so calls may come in any order. Canvas holds the only lasting data, its pixel buffer.
 */
#include "paint.h"

#include <algorithm>
#include <cmath>

namespace assetgen {

float hash01(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Keeping 24 bits lets the float hold the value exactly, so the result never rounds up to 1.
    return static_cast<float>(h & 0xFFFFFF) / 16777216.f;
}

float valueNoise(float x, float y, uint32_t seed) {
    // Floor, not truncation, keeps cells even below zero: x = -0.3 falls in cell -1 with tx = 0.7.
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float tx = x - fx, ty = y - fy;
    // Smoothstep flattens the slope at cell borders, hiding creases; 0.25 becomes about 0.156.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const float a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed), c = hash01(ix, iy + 1, seed),
                d = hash01(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float fbm(float x, float y, uint32_t seed, int octaves) {
    float sum = 0, amp = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += valueNoise(x, y, seed + static_cast<uint32_t>(i) * 101u) * amp;
        norm += amp;
        amp *= 0.5f;
        x *= 2.03f;
        y *= 2.03f;
    }
    // Dividing by the summed weights (1.875 for four octaves) restores the [0, 1] range; octaves
    // must be at least 1.
    return sum / norm;
}

Vec3 rgbOf(uint32_t c) {
    return Vec3(static_cast<float>((c >> 16) & 255), static_cast<float>((c >> 8) & 255), static_cast<float>(c & 255)) / 255.f;
}

uint32_t hexOf(Vec3 c) {
    auto ch = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
    return (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
}

// Blends by a over the old colour, ignores points outside, and leaves the pixel opaque.
void Canvas::set(int x, int y, Vec3 c, float a) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[static_cast<size_t>((y * w + x) * 4)];
    const Vec3 old = Vec3(p[0], p[1], p[2]) / 255.f;
    const Vec3 mixed = glm::clamp(old + (c - old) * a, Vec3(0), Vec3(1));
    p[0] = static_cast<uint8_t>(std::lround(mixed.r * 255));
    p[1] = static_cast<uint8_t>(std::lround(mixed.g * 255));
    p[2] = static_cast<uint8_t>(std::lround(mixed.b * 255));
    p[3] = 255;
}

Vec3 Canvas::get(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    const uint8_t* p = &px[static_cast<size_t>((y * w + x) * 4)];
    return Vec3(p[0], p[1], p[2]) / 255.f;
}

// Stops must ascend. With stops at 0, 0.5 and 1, t = 0.75 mixes the last two equally; t outside
// the range takes the end colour.
Vec3 gradientAt(const std::vector<Stop>& stops, float t) {
    if (stops.empty()) return Vec3(1);
    if (t <= stops.front().at) return rgbOf(stops.front().color);
    for (size_t i = 1; i < stops.size(); ++i)
        if (t <= stops[i].at) {
            const float span = std::max(stops[i].at - stops[i - 1].at, 1e-6f);
            return glm::mix(rgbOf(stops[i - 1].color), rgbOf(stops[i].color), (t - stops[i - 1].at) / span);
        }
    return rgbOf(stops.back().color);
}

}  // namespace assetgen
