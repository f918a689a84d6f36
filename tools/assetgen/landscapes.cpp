// The four arenas in world units: a floating platform whose top is the plane y = 0, its sky
// variants, lights, shadow and fog settings, obstacles and decoration.
//   0 green meadow disc (radius 1800) with rocks and a small shrine
//   1 grey stone square (+-1800) with four stone lanterns
//   2 night-blue walled yard (walls at +-1650) with lamps
//   3 red rock disc over lava with four rock spires
#include <algorithm>
#include <cmath>

#include "assetgen.h"
#include "builder.h"
#include "paint.h"

namespace assetgen {

namespace {

struct StageLook {
    uint32_t top, topEdge, cliff, cliffDark, detail, detail2;
    uint32_t light, ambient;
    Vec3 lightDir;
    uint32_t fog;
    float fogMin, fogMax;
};

StageLook stageLook(int n) {
    switch (n) {
        case 0: return {0x6FAE4F, 0x67A448, 0x8A6B4A, 0x5E4631, 0x7FBF5C, 0xF2E46B, 0xFFF6E0, 0xFFFFFF, {-0.45f, -1, 0.35f}, 0x517A51, 2500, 9000};
        case 1: return {0x9A9A96, 0x8F8F8B, 0x77736C, 0x55524C, 0xB0AFA8, 0x6E6D68, 0xFFFFFF, 0xFFFFFF, {0.4f, -1, 0.3f}, 0x707070, 2500, 9000};
        case 2: return {0x3F4A5C, 0x394456, 0x3A3F4A, 0x22262E, 0x56627A, 0xFFD27A, 0xB8C8FF, 0x8090B8, {0.3f, -1, -0.4f}, 0x46505A, 2200, 8000};
        default: return {0x5A2A22, 0x52261F, 0x3A1612, 0x200A08, 0x7A3A2E, 0xFF6A1A, 0xFFD0B0, 0xFFB090, {-0.3f, -1, -0.3f}, 0x7D240E, 2200, 8000};
    }
}

// The fighting floor: a finely tessellated plane (disc or square) whose picture comes from its
// own texture, projected from above, so no triangle shows in its colours.
MeshData floorMesh(bool square, float half) {
    MeshData d;
    auto vert = [&](Vec3 p) {
        d.positions.push_back(p);
        d.normals.push_back({0, 1, 0});
        d.uvs.push_back({(p.x + half) / (2 * half), (p.z + half) / (2 * half)});
        d.joints.push_back(0);
    };
    auto tri = [&](Vec3 a, Vec3 b, Vec3 c) { vert(a); vert(b); vert(c); };  // counter-clockwise from above
    if (square) {
        const int cells = 16;
        const float step = 2 * half / static_cast<float>(cells);
        for (int i = 0; i < cells; ++i)
            for (int j = 0; j < cells; ++j) {
                const float x0 = -half + step * static_cast<float>(i), z0 = -half + step * static_cast<float>(j);
                const Vec3 a(x0, 0, z0), b(x0 + step, 0, z0), c(x0 + step, 0, z0 + step), e(x0, 0, z0 + step);
                tri(a, e, c);
                tri(a, c, b);
            }
        return d;
    }
    // Rings of near-square cells: each ring has as many segments as its circumference needs.
    const int rings = 12;
    auto ringSeg = [&](int k) { return std::max(8, 8 * k); };
    auto at = [&](int k, int i) {
        const float r = half * static_cast<float>(k) / static_cast<float>(rings);
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(ringSeg(k)) + 0.13f * static_cast<float>(k);
        return Vec3(std::cos(a) * r, 0, std::sin(a) * r);
    };
    for (int k = 0; k < rings; ++k) {
        const int n0 = k == 0 ? 1 : ringSeg(k), n1 = ringSeg(k + 1);
        // Walk both rings together, always advancing the one that lags behind in angle.
        int i = 0, j = 0;
        while (i < n0 || j < n1) {
            const float ti = static_cast<float>(i + 1) / static_cast<float>(n0), tj = static_cast<float>(j + 1) / static_cast<float>(n1);
            const Vec3 a = k == 0 ? Vec3(0) : at(k, i % n0), b = at(k + 1, j % n1);
            if (j < n1 && (tj <= ti || i >= n0)) {
                tri(a, at(k + 1, (j + 1) % n1), b);
                ++j;
            } else {
                if (k > 0) tri(a, at(k, (i + 1) % n0), b);
                ++i;
            }
        }
    }
    return d;
}

// The floor's picture: 256 x 256 texels over the whole arena, about 14 world units each.
std::vector<uint8_t> paintFloor(int n, float half) {
    Canvas c(256, 256);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const float wx = (static_cast<float>(x) + 0.5f) / static_cast<float>(c.w) * 2 * half - half;
            const float wz = (static_cast<float>(y) + 0.5f) / static_cast<float>(c.h) * 2 * half - half;
            const float r = std::sqrt(wx * wx + wz * wz);
            Vec3 col;
            if (n == 0) {  // meadow: two greens in broad patches, tufts, clover and worn earth
                const float big = fbm(wx / 700, wz / 700, 11), fine = fbm(wx / 90, wz / 90, 12, 3);
                col = glm::mix(rgbOf(0x5E9E42), rgbOf(0x7DB955), glm::smoothstep(0.3f, 0.7f, big));
                col *= 0.9f + 0.2f * fine;
                const float earth = fbm(wx / 420 + 7, wz / 420 + 3, 13);
                if (earth > 0.68f) col = glm::mix(col, rgbOf(0xA08A5A), glm::smoothstep(0.68f, 0.76f, earth) * 0.8f);
                if (hash01(x, y, 14) > 0.996f) col = hash01(x, y, 15) > 0.5f ? rgbOf(0xF6E27A) : rgbOf(0xFFFFFF);
                if (r > half - 60) col = glm::mix(col, rgbOf(0x4F8A38), glm::smoothstep(half - 60, half - 10, r));
            } else if (n == 1) {  // stone square: slabs of light and dark stone, a dark inlaid ring
                const float tile = 2 * half / 18;
                const float tx = (wx + half) / tile, tz = (wz + half) / tile;
                const int ix = static_cast<int>(std::floor(tx)), iz = static_cast<int>(std::floor(tz));
                const float fx = tx - static_cast<float>(ix), fz = tz - static_cast<float>(iz);
                const float shade = hash01(ix, iz, 21);
                col = glm::mix(rgbOf(0x858279), rgbOf(0xB9B5A9), shade);
                if ((ix + iz) % 2 == 0) col *= 0.88f;
                col *= 0.92f + 0.16f * fbm(wx / 60, wz / 60, 22, 3);
                const float ring = std::fabs(r - 1050);
                if (ring < 60) col = glm::mix(rgbOf(0x6B4E3C), rgbOf(0x8A6A50), fbm(wx / 40, wz / 40, 23, 2));
                if (r < 260) col = glm::mix(rgbOf(0xB8B2A2), rgbOf(0x6B4E3C), static_cast<float>(static_cast<int>(r / 65) % 2));
                const float edge = std::min({fx, 1 - fx, fz, 1 - fz});
                if (edge < 0.035f) col = rgbOf(0x4E4C47);
                if (edge < 0.06f && fbm(wx / 50, wz / 50, 24, 2) > 0.72f) col = rgbOf(0x5E7A44);
                const float m = std::max(std::fabs(wx), std::fabs(wz));
                if (m > half - 70) col = rgbOf(0x6E6A62) * (0.9f + 0.1f * hash01(x, y, 25));
            } else if (n == 2) {  // night yard: blue-grey flagstones in running bond, pale joints
                const float row = 2 * half / 14;
                const int iz = static_cast<int>(std::floor((wz + half) / row));
                const float off = (iz % 2) ? 0.5f : 0.f;
                const float tx = (wx + half) / (row * 1.6f) + off;
                const int ix = static_cast<int>(std::floor(tx));
                const float fx = tx - static_cast<float>(ix), fz = (wz + half) / row - static_cast<float>(iz);
                col = glm::mix(rgbOf(0x3A4558), rgbOf(0x5A6880), hash01(ix, iz, 31));
                col *= 0.9f + 0.2f * fbm(wx / 70, wz / 70, 32, 3);
                const float edge = std::min(std::min(fx, 1 - fx) * 1.6f, std::min(fz, 1 - fz));
                if (edge < 0.04f) col = rgbOf(0x6A7890);
                if (r < 420 && r > 360) col = rgbOf(0x8C98AC);
            } else {  // hell rock: dark basalt plates split by glowing cracks
                const float big = fbm(wx / 500, wz / 500, 41);
                col = glm::mix(rgbOf(0x3A1A16), rgbOf(0x6A2E24), big);
                col *= 0.85f + 0.3f * fbm(wx / 80, wz / 80, 42, 3);
                const float crack = std::fabs(fbm(wx / 650, wz / 650, 43, 3) - 0.5f);
                if (crack < 0.007f) col = glm::mix(rgbOf(0xFFB040), rgbOf(0xFF5A10), crack / 0.007f);
                else if (crack < 0.016f) col = glm::mix(col, rgbOf(0xA0280A), 1 - (crack - 0.007f) / 0.009f);
                if (r > half - 60) col = glm::mix(col, rgbOf(0x2A0E0A), glm::smoothstep(half - 60, half - 10, r));
            }
            c.set(x, y, col);
        }
    return c.png();
}

// Rock sides under the rim and the tapering underside down to a point far below.
void underside(MeshBuilder& b, int n, const StageLook& L, bool square, float half) {
    auto rim = [&](int i) {
        const float a = 0.7853982f + 1.5707963f * static_cast<float>(i);
        return Vec3(std::cos(a) * half * 1.41421356f, 0, std::sin(a) * half * 1.41421356f);
    };
    const int kRings = 7;
    const float depths[kRings] = {0, -60, -160, -420, -800, -1300, -1900};
    const float radii[kRings] = {1.0f, 1.0f, 0.96f, 0.86f, 0.66f, 0.40f, 0.12f};
    uint32_t rng = 1234u + static_cast<uint32_t>(n);
    auto jitter = [&]() {
        rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5;
        return static_cast<float>(rng % 1000) / 1000.f;
    };
    const int useg = square ? 32 : 40;
    std::vector<std::vector<Vec3>> ringPts(kRings);
    for (int k = 0; k < kRings; ++k)
        for (int i = 0; i < useg; ++i) {
            Vec3 p;
            if (square) {
                const float t = static_cast<float>(i) / static_cast<float>(useg) * 4;
                const int side = static_cast<int>(t);
                p = glm::mix(rim(side), rim(side + 1), t - static_cast<float>(side));
            } else {
                const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(useg);
                p = Vec3(std::cos(a) * half, 0, std::sin(a) * half);
            }
            const float j = k <= 1 ? 1.f : 0.85f + 0.3f * jitter();
            const float dy = k <= 1 ? 1.f : 0.85f + 0.3f * jitter();
            ringPts[static_cast<size_t>(k)].push_back(Vec3(p.x * radii[k] * j, depths[k] * dy, p.z * radii[k] * j));
        }
    // Strata: the rim band in the top colour, then layers of rock, darker (and on the hell
    // stage redder, lit from the lava) as they go down.
    const uint32_t lava[] = {0x8A2A12, 0xB0401A};
    for (int k = 0; k < kRings - 1; ++k)
        for (int i = 0; i < useg; ++i) {
            const auto& A = ringPts[static_cast<size_t>(k)];
            const auto& B = ringPts[static_cast<size_t>(k + 1)];
            const size_t i0 = static_cast<size_t>(i), i1 = static_cast<size_t>((i + 1) % useg);
            uint32_t c = ((i * 7 + k * 3) % 5 == 0) ? L.cliffDark : L.cliff;
            if (k == 0) c = L.topEdge;
            else if (k >= 4) c = L.cliffDark;
            if (n == 3 && k >= 4) c = lava[(i + k) % 2];
            b.quad(A[i0], A[i1], B[i1], B[i0], c);
        }
    const Vec3 tip(0, -2300, 0);
    for (int i = 0; i < useg; ++i) {
        const auto& A = ringPts[kRings - 1];
        b.triangle(A[static_cast<size_t>(i)], A[static_cast<size_t>((i + 1) % useg)], tip, n == 3 ? lava[i % 2] : L.cliffDark);
    }
    // Boulders hanging off the underside break its outline.
    for (int i = 0; i < 10; ++i) {
        const float a = 6.2831853f * (static_cast<float>(i) + jitter()) / 10.f;
        const float r = half * (0.55f + 0.25f * jitter());
        const Vec3 at(std::cos(a) * r, -700 - 500 * jitter(), std::sin(a) * r);
        b.tube(at, at + Vec3(0, -260 - 300 * jitter(), 0), 140 + 80 * jitter(), 0, 5, (i % 2) ? L.cliff : L.cliffDark, true,
               static_cast<float>(i * 29));
    }
}

void rock(MeshBuilder& b, Vec3 at, float size, uint32_t c, uint32_t c2, int seed) {
    b.tube(at + Vec3(0, -size * 0.2f, 0), at + Vec3(size * 0.1f, size * 0.9f, 0), size * 0.6f, size * 0.18f, 5,
           (seed % 2) ? c : c2, true, static_cast<float>(seed * 37));
}

// The sky dome: one smooth gradient from the zenith down through the horizon into the abyss,
// read from a column of the sky texture, so no band or facet shows.
constexpr int kSkyTexW = 12, kSkyTexH = 256;
MeshData skyDome(int variant) {
    MeshData d;
    const float R = 15000;
    const int seg = 64, rings = 36;
    const float u = (static_cast<float>(variant) * 4 + 2) / static_cast<float>(kSkyTexW);
    auto vert = [&](int k, int i) {
        const float e = 1.5707963f - 3.1415927f * static_cast<float>(k) / static_cast<float>(rings);
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(seg);
        d.positions.push_back(R * Vec3(std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a)));
        d.normals.push_back(-glm::normalize(d.positions.back()));
        d.uvs.push_back({u, (static_cast<float>(k) + 0.5f) / static_cast<float>(rings + 1)});
        d.joints.push_back(0);
    };
    for (int k = 0; k < rings; ++k)
        for (int i = 0; i < seg; ++i) {
            vert(k, i); vert(k + 1, i); vert(k + 1, i + 1);
            vert(k, i); vert(k + 1, i + 1); vert(k, i + 1);
        }
    return d;
}

// Texture rows match the dome's rings: row t = 0 the zenith, 0.5 the horizon, 1 the nadir.
std::vector<uint8_t> paintSky(const std::vector<std::vector<Stop>>& variants) {
    Canvas c(kSkyTexW, kSkyTexH);
    const int rings = 36;
    for (int y = 0; y < c.h; ++y) {
        // The inverse of the dome's v mapping, so the texel rows land on the right elevation.
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(c.h);
        const float t = std::clamp((v * static_cast<float>(rings + 1) - 0.5f) / static_cast<float>(rings), 0.f, 1.f);
        for (size_t k = 0; k < variants.size(); ++k)
            for (int x = 0; x < 4; ++x) c.set(static_cast<int>(k) * 4 + x, y, gradientAt(variants[k], t));
    }
    return c.png();
}

// Clouds over the horizon, cloud banks far below in the abyss, stars at night.
void skyDecor(MeshBuilder& b, bool stars, bool clouds, bool abyssClouds, uint32_t cloud, uint32_t shade, uint32_t below) {
    const float R = 15000;
    uint32_t rng = 99;
    auto rnd = [&]() { rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5; return static_cast<float>(rng % 10000) / 10000.f; };
    auto dir = [](float e, float a) { return Vec3(std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a)); };
    if (clouds) {
        // Puffy clusters: a flat grey underside with white puffs on top, hung inside the dome.
        for (int i = 0; i < 12; ++i) {
            const float a = rnd() * 6.283f, e = 0.10f + rnd() * 0.32f, size = 700 + rnd() * 700;
            const Vec3 c = (R * 0.9f) * dir(e, a);
            const Vec3 side = glm::normalize(Vec3(-std::sin(a), 0, std::cos(a)));
            b.ellipsoid(c - Vec3(0, size * 0.15f, 0), {size * 1.6f, size * 0.28f, size * 1.6f}, shade, 3, 8);
            const int puffs = 3 + static_cast<int>(rnd() * 3);
            for (int k = 0; k < puffs; ++k) {
                const float off = (static_cast<float>(k) - static_cast<float>(puffs - 1) * 0.5f) * size * 0.75f;
                const float r = size * (0.55f + 0.35f * rnd());
                b.ellipsoid(c + side * off + Vec3(0, r * 0.35f, 0), {r, r * 0.8f, r}, cloud, 3, 7);
            }
        }
    }
    if (abyssClouds) {
        // Flat banks far under the island: seen from above they give the fall its depth.
        for (int i = 0; i < 16; ++i) {
            const float a = rnd() * 6.283f, e = -0.25f - rnd() * 0.9f, size = 1400 + rnd() * 1200;
            const Vec3 c = (R * 0.85f) * dir(e, a);
            for (int k = 0; k < 3; ++k) {
                const Vec3 off(static_cast<float>(k - 1) * size * 0.8f, rnd() * 120.f, (rnd() - 0.5f) * size * 0.6f);
                b.ellipsoid(c + off, {size, size * 0.16f, size * 0.7f}, k == 1 ? below : shade, 2, 9);
            }
        }
    }
    if (stars) {
        for (int i = 0; i < 90; ++i) {
            const float a = rnd() * 6.283f, e = 0.12f + rnd() * 1.3f, s = 0.004f + 0.004f * rnd();
            auto p = [&](float de, float da) { return (R * 0.97f) * dir(e + de, a + da); };
            b.quad(p(-s, -s), p(s, -s), p(s, s), p(-s, s), (i % 5) ? 0xFFFFF0 : 0xBFD4FF);
        }
    }
}

// A soft round glow (the tint in the middle, black at the rim) for additive light pools; the
// renderer adds the texture as it is, so the tint and strength live in the picture.
std::vector<uint8_t> paintGlow(Vec3 tint) {
    Canvas c(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float dx = (static_cast<float>(x) + 0.5f) / 32.f - 1, dy = (static_cast<float>(y) + 0.5f) / 32.f - 1;
            const float r = std::min(1.f, std::sqrt(dx * dx + dy * dy));
            const float g = (1 - r) * (1 - r);
            c.set(x, y, tint * g);
        }
    return c.png();
}

// Molten rock for the sea of lava under the hell stage; it tiles.
std::vector<uint8_t> paintLava() {
    Canvas c(128, 128);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            // Periodic noise: sample on a torus so the picture repeats seamlessly.
            const float u = static_cast<float>(x) / static_cast<float>(c.w) * 6.2831853f, v = static_cast<float>(y) / static_cast<float>(c.h) * 6.2831853f;
            const float n1 = fbm(2 + std::cos(u) * 1.3f, 2 + std::sin(u) * 1.3f + std::cos(v) * 1.3f, 51, 4);
            const float n2 = fbm(5 + std::sin(v) * 1.3f, 5 + std::cos(u) * 0.7f + std::sin(u) * 0.9f, 52, 3);
            const float heat = std::clamp(n1 * 0.7f + n2 * 0.5f - 0.1f, 0.f, 1.f);
            Vec3 col = gradientAt({{0.f, 0x2A0804}, {0.45f, 0x5A1206}, {0.6f, 0xB0300A}, {0.75f, 0xF0581A}, {0.9f, 0xFFA038}, {1.f, 0xFFD070}}, heat);
            c.set(x, y, col);
        }
    return c.png();
}

}  // namespace

std::vector<uint8_t> buildLandscape(int n) {
    Glb glb;
    Palette pal;
    const StageLook L = stageLook(n);
    const std::string s = std::to_string(n);
    const bool square = n == 1 || n == 2;
    const float half = 1800;

    // Materials: flat palette colours lit and unlit, the floor's own picture, the sky gradient,
    // additive glows (lamp pools, lava haze) and the lava sea.
    enum Mat { kLit, kUnlit, kFloor, kSky, kGlow, kLava, kMatCount };
    int mats[kMatCount];
    // Every mesh node collects its own builder; the palette is shared by the whole file.
    // A part whose parentPart is set hangs under that earlier part's node.
    struct Part { std::string name; int parent; MeshData data; Vec3 pos; Mat mat; int parentPart = -1; };
    std::vector<Part> parts;

    const int land = glb.addNode("landscape" + s, -1);
    parts.push_back({"ground" + s, land, floorMesh(square, half), Vec3(0), kFloor});
    {
        MeshBuilder b(pal);
        underside(b, n, L, square, half);
        parts.push_back({"cliff" + s, land, b.data(), Vec3(0), kLit});
    }
    if (n == 2) {  // walls on all four sides at +-1650 (inner faces), with a coping and buttresses
        MeshBuilder b(pal);
        for (int side = 0; side < 4; ++side) {
            const float a = 1.5707963f * static_cast<float>(side);
            const Vec3 dir(std::cos(a), 0, std::sin(a));
            b.setTransform(trs(dir * 1700.f, {0, -static_cast<float>(side) * 90.f, 0}));
            b.box({0, 130, 0}, {100, 260, 3500}, 0x56627A);
            b.box({0, 270, 0}, {130, 20, 3540}, 0x8090A8);
            for (int k = -3; k <= 3; ++k) b.box({-51, 130, static_cast<float>(k) * 480}, {4, 240, 8}, 0x2E3440);
            for (int k = -3; k <= 3; k += 2) b.box({10, 150, static_cast<float>(k) * 480}, {120, 300, 70}, 0x46506A);
        }
        b.resetTransform();
        parts.push_back({"walls2", land, b.data(), Vec3(0), kLit});
    }
    if (n == 3) {  // a sea of lava far below, glowing on its own, with a haze of heat over it
        MeshData d;
        const float R = 15000, y = -2600, tile = 2500;
        auto v = [&](float x, float z) {
            d.positions.push_back({x, y, z});
            d.normals.push_back({0, 1, 0});
            d.uvs.push_back({x / tile, z / tile});
            d.joints.push_back(0);
        };
        const int cells = 12;
        for (int i = 0; i < cells; ++i)
            for (int j = 0; j < cells; ++j) {
                const float x0 = -R + 2 * R * static_cast<float>(i) / cells, x1 = -R + 2 * R * static_cast<float>(i + 1) / cells;
                const float z0 = -R + 2 * R * static_cast<float>(j) / cells, z1 = -R + 2 * R * static_cast<float>(j + 1) / cells;
                v(x0, z0); v(x0, z1); v(x1, z1);
                v(x0, z0); v(x1, z1); v(x1, z0);
            }
        parts.push_back({"lava3", land, d, Vec3(0), kLava});
        MeshData g;
        auto disc = [&](Vec3 c, float r, float h) {
            const int seg = 24;
            for (int i = 0; i < seg; ++i) {
                const float a0 = 6.2831853f * static_cast<float>(i) / seg, a1 = 6.2831853f * static_cast<float>(i + 1) / seg;
                for (const auto& [p, uv] : {std::pair{c + Vec3(0, h, 0), Vec2(0.5f)},
                                            std::pair{c + Vec3(std::cos(a1) * r, 0, std::sin(a1) * r), Vec2(0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1))},
                                            std::pair{c + Vec3(std::cos(a0) * r, 0, std::sin(a0) * r), Vec2(0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0))}}) {
                    g.positions.push_back(p);
                    g.normals.push_back({0, 1, 0});
                    g.uvs.push_back(uv);
                    g.joints.push_back(0);
                }
            }
        };
        disc({0, -2500, 0}, 5200, 0);      // the glow of the lava on the underside's surroundings
        disc({0, -600, 0}, 2600, -1500);   // a cone of heat rising up the island's sides
        parts.push_back({"lavaGlow3", land, g, Vec3(0), kGlow});
    } else {  // far scenery below the island: drifting cloud banks, pale against the abyss
        MeshBuilder b(pal);
        const uint32_t c = n == 2 ? 0x3A4660 : n == 1 ? 0xC8CED4 : 0xD8ECEC;
        for (int i = 0; i < 8; ++i) {
            const float a = 0.785f * static_cast<float>(i) + 0.3f, r = 5200 + 900 * static_cast<float>(i % 3);
            const Vec3 ctr(r * std::cos(a), -2400 - 200 * static_cast<float>(i % 2), r * std::sin(a));
            for (int k = -1; k <= 1; ++k)
                b.ellipsoid(ctr + Vec3(static_cast<float>(k) * 900, (k == 0 ? 120.f : 0.f), static_cast<float>(k * k) * 250),
                            {k == 0 ? 1100.f : 800.f, k == 0 ? 260.f : 180.f, 700}, c, 3, 7);
        }
        parts.push_back({"clouds" + s, land, b.data(), Vec3(0), kUnlit});
    }

    // Obstacles: each a group with its body as the first child.
    struct Obs { Vec3 pos; bool isStatic; int kind; };
    std::vector<Obs> obstacles;
    if (n == 0) obstacles = {{{-1050, 0, 250}, true, 0}, {{1000, 0, -350}, true, 0}};
    // The home camera looks at the arena's centre along a diagonal of the square stages (the
    // landscape turned 45 degrees), so their props stand on the axes, clear of that line and of
    // the centre, where the home fighter and a revived one stand.
    if (n == 1) obstacles = {{{-1100, 0, 0}, true, 1}, {{1100, 0, 0}, true, 1}, {{0, 0, -1150}, true, 1}, {{0, 0, 1150}, true, 1}};
    if (n == 2) obstacles = {{{0, 0, 650}, true, 2}, {{-1000, 0, 300}, true, 3}, {{1000, 0, -300}, true, 3}};
    if (n == 3) obstacles = {{{-1150, 0, -500}, true, 4}, {{1150, 0, 500}, true, 4}, {{450, 0, -1200}, true, 4}, {{-500, 0, 1200}, true, 4}};
    std::vector<int> obsNodes;
    for (size_t i = 0; i < obstacles.size(); ++i) {
        const auto& o = obstacles[i];
        const std::string name = "obs" + s + "_" + std::to_string(i);
        const int g = glb.addNode(name, land, o.pos, Quat(1, 0, 0, 0), Vec3(1),
                                  nlohmann::json{{"isObstacle", true}, {"isStatic", o.isStatic}});
        MeshBuilder b(pal);
        switch (o.kind) {
            case 0:  // a mossy boulder
                b.ellipsoid({0, 110, 0}, {190, 150, 170}, 0x8D8A80, 3, 7);
                b.ellipsoid({40, 230, -20}, {110, 50, 100}, 0x6FAE4F, 2, 6);
                break;
            case 1:  // a stone lantern
                b.box({0, 20, 0}, {200, 40, 200}, 0x8E8C86);
                b.tube({0, 40, 0}, {0, 260, 0}, 55, 45, 6, 0x9E9C95);
                b.box({0, 300, 0}, {170, 80, 170}, 0xB5B3AA);
                b.box({0, 300, -86}, {70, 50, 4}, 0xFFE9A0);
                b.tube({0, 340, 0}, {0, 430, 0}, 140, 10, 4, 0x7A7872, true, 45);
                break;
            case 2:  // a well in the middle of the yard
                b.tube({0, 0, 0}, {0, 140, 0}, 200, 200, 10, 0x566074);
                b.tube({0, 140, 0}, {0, 160, 0}, 215, 215, 10, 0x6B768C);
                b.box({-180, 260, 0}, {24, 240, 24}, 0x5D4632);
                b.box({180, 260, 0}, {24, 240, 24}, 0x5D4632);
                b.tube({-200, 380, 0}, {200, 380, 0}, 14, 14, 6, 0x5D4637);
                b.tube({0, 390, -230}, {0, 470, 0}, 10, 10, 4, 0x3B4250);
                break;
            case 3:  // stacked crates
                b.box({0, 80, 0}, {170, 160, 170}, 0x8D6E4A);
                b.box({30, 215, 10}, {120, 110, 120}, 0xA1825A);
                b.box({0, 80, -86}, {150, 14, 4}, 0x5D4632);
                break;
            default:  // a jagged rock spire
                b.tube({0, -10, 0}, {20, 520, 10}, 150, 20, 5, 0x3A1612, true, 10);
                b.tube({60, -10, 40}, {90, 260, 60}, 80, 10, 5, 0x5A2A22, true, 40);
                b.ellipsoid({10, 380, 0}, {30, 30, 30}, 0xFF6A1A, 2, 5);
                break;
        }
        parts.push_back({"mesh_obs" + s + "_" + std::to_string(i), g, b.data(), Vec3(0), kLit});
        obsNodes.push_back(g);
    }

    if (n == 0) {
        // Rocks at the meadow's rim and a small shrine on a ledge outside the fight.
        const int rocks = glb.addNode("rocks", land);
        const float ang[] = {0.3f, 1.1f, 1.9f, 2.6f, 3.5f, 4.4f, 5.2f, 5.9f};
        for (int i = 0; i < 8; ++i) {
            MeshBuilder b(pal);
            const float r = 1740 + 25 * static_cast<float>(i % 3);
            rock(b, {r * std::cos(ang[i]), -10, r * std::sin(ang[i])}, 90 + 30 * static_cast<float>(i % 3), 0x8D8A80, 0x77746B, i);
            parts.push_back({"rock" + std::to_string(i), rocks, b.data(), Vec3(0), kLit});
        }
        // The shrine stands on its own little floating rock beside the arena, out of the fight.
        const int shrine = glb.addNode("shrine", land, {0, 0, 0});
        const Vec3 at(-1850, 60, 1850);
        {
            MeshBuilder b(pal);
            b.tube(at + Vec3(0, -10, 0), at + Vec3(0, -40, 0), 380, 370, 8, L.topEdge, true, 11);
            b.tube(at + Vec3(0, -40, 0), at + Vec3(0, -700, 0), 370, 30, 8, L.cliff, true, 11);
            b.box(at + Vec3(0, 15, 0), {420, 30, 360}, 0x9E9C95);
            parts.push_back({"shrine_base", shrine, b.data(), Vec3(0), kLit});
        }
        {
            MeshBuilder b(pal);
            for (int i = 0; i < 4; ++i)
                b.box(at + Vec3((i % 2 ? 150.f : -150.f), 150, (i / 2 ? 120.f : -120.f)), {26, 240, 26}, 0xB23A2A);
            b.box(at + Vec3(0, 150, 0), {260, 180, 200}, 0xE8D8B0);
            parts.push_back({"shrine_posts", shrine, b.data(), Vec3(0), kLit});
        }
        {
            MeshBuilder b(pal);
            b.frustum(at + Vec3(0, 270, 0), {440, 380}, at + Vec3(0, 390, 0), {60, 40}, 0x4E3A2A);
            b.box(at + Vec3(0, 275, 0), {460, 14, 400}, 0x3A2A1E);
            parts.push_back({"shrine_roof", shrine, b.data(), Vec3(0), kLit});
        }
        {   // Flowers scattered over the meadow (decoration, part of the ground group).
            MeshBuilder b(pal);
            uint32_t rng = 7;
            for (int i = 0; i < 40; ++i) {
                rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5;
                const float a = static_cast<float>(rng % 6283) / 1000.f;
                rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5;
                const float r = 300 + static_cast<float>(rng % 1400);
                b.box({r * std::cos(a), 4, r * std::sin(a)}, {28, 8, 28}, (i % 3) ? L.detail2 : 0xFFFFFF);
            }
            parts.push_back({"flowers0", land, b.data(), Vec3(0), kLit});
        }
    }
    if (n == 2) {
        // Lamp posts along the walls; their lit heads and the pools of light they throw on the
        // flagstones and the wall form the "lights" group: dark while the fighters line up, lit
        // when the fight starts.
        MeshBuilder posts(pal);
        const int lights = glb.addNode("lights", land);
        MeshBuilder heads(pal);
        MeshData pools;
        auto pool = [&](Vec3 c, Vec3 u, Vec3 v) {  // a glow quad centred on c spanning +-u, +-v
            const Vec3 p[4] = {c - u - v, c + u - v, c + u + v, c - u + v};
            const Vec2 t[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k : {0, 2, 1, 0, 3, 2}) {
                pools.positions.push_back(p[k]);
                pools.normals.push_back({0, 1, 0});
                pools.uvs.push_back(t[k]);
                pools.joints.push_back(0);
            }
        };
        for (int side = 0; side < 4; ++side)
            for (int j = -1; j <= 1; ++j) {
                const float a = 1.5707963f * static_cast<float>(side);
                const Vec3 dir(std::cos(a), 0, std::sin(a)), perp(-std::sin(a), 0, std::cos(a));
                const Vec3 at = dir * 1620.f + perp * (static_cast<float>(j) * 1000.f);
                posts.box(at + Vec3(0, 150, 0) + dir * 10.f, {24, 300, 24}, 0x2A2F3A);
                posts.box(at + Vec3(0, 380, 0), {80, 12, 80}, 0x2A2F3A);
                heads.box(at + Vec3(0, 330, 0), {60, 90, 60}, 0xFFE6A8);
                pool(at - dir * 260.f + Vec3(0, 2, 0), perp * 520.f, dir * 420.f);                 // on the floor
                pool(at + dir * 28.f + Vec3(0, 300, 0), perp * 360.f, Vec3(0, 300, 0));           // on the wall
            }
        parts.push_back({"lampPosts2", land, posts.data(), Vec3(0), kLit});
        parts.push_back({"lampHeads2", lights, heads.data(), Vec3(0), kUnlit});
        parts.push_back({"lampPools2", lights, pools, Vec3(0), kGlow});
    }

    // Skies: sunny, rain, sunset; each a smooth gradient from the zenith (0) past the horizon
    // (0.5) down into the abyss (1), with its clouds or stars as a child.
    const int skyGroup = glb.addNode("sky" + s, -1);
    std::vector<std::vector<Stop>> skies;
    bool stars = false, clouds = true, abyss = true;
    if (n == 0) skies = {{{0, 0x3A86D6}, {0.3f, 0x62A8E4}, {0.46f, 0xB5D8F0}, {0.5f, 0xE4F2F6}, {0.56f, 0xC6DEE0}, {0.7f, 0x8DB4B6}, {1, 0x4E7A70}},
                         {{0, 0x4C5660}, {0.3f, 0x5E6872}, {0.5f, 0x9098A0}, {0.58f, 0x76827E}, {1, 0x3A5446}},
                         {{0, 0x2E2A5C}, {0.25f, 0x5B3A78}, {0.4f, 0xA4507A}, {0.47f, 0xE07A5F}, {0.5f, 0xF8C070}, {0.56f, 0xC48A6A}, {0.75f, 0x6E5062}, {1, 0x36344A}}};
    if (n == 1) skies = {{{0, 0x4A86C0}, {0.3f, 0x6EA2D0}, {0.46f, 0xBBD0E2}, {0.5f, 0xE0E8EE}, {0.56f, 0xC4CCD2}, {0.72f, 0x8C949A}, {1, 0x565C62}},
                         {{0, 0x50565C}, {0.3f, 0x60666C}, {0.5f, 0x8E949A}, {0.58f, 0x747A80}, {1, 0x3C4044}},
                         {{0, 0x30305A}, {0.25f, 0x604070}, {0.4f, 0xA85A70}, {0.47f, 0xE08A60}, {0.5f, 0xF4C070}, {0.56f, 0xC09070}, {0.75f, 0x6A5060}, {1, 0x343044}}};
    if (n == 2) { skies = {{{0, 0x050818}, {0.3f, 0x0C1532}, {0.45f, 0x1C2C56}, {0.5f, 0x34476E}, {0.56f, 0x22304C}, {1, 0x0A0E18}},
                           {{0, 0x0C1020}, {0.3f, 0x161C2E}, {0.5f, 0x323C50}, {0.58f, 0x202838}, {1, 0x0A0C14}},
                           {{0, 0x100826}, {0.3f, 0x24143C}, {0.45f, 0x4A2658}, {0.5f, 0x7A4468}, {0.56f, 0x40284A}, {1, 0x0E0A18}}};
                  stars = true; clouds = false; }
    if (n == 3) { skies = {{{0, 0x160404}, {0.3f, 0x3A0A06}, {0.44f, 0x7A1C0A}, {0.5f, 0xD04A10}, {0.54f, 0xA0300C}, {0.7f, 0x6A1808}, {1, 0x3A0804}},
                           {{0, 0x120505}, {0.3f, 0x2A0C08}, {0.5f, 0x8A2C10}, {0.6f, 0x5A160A}, {1, 0x300804}},
                           {{0, 0x1C0608}, {0.3f, 0x401008}, {0.45f, 0x8A280C}, {0.5f, 0xE0601A}, {0.56f, 0xA03810}, {1, 0x3A0A06}}};
                  clouds = false; abyss = false; }
    const uint32_t cloudColors[] = {0xFFFFFF, 0x9AA2AA, 0xF8C8A0};
    const uint32_t cloudShades[] = {0xDCE6EE, 0x7E868E, 0xC88A78};
    const uint32_t nightBanks[] = {0x182036, 0x141A28, 0x22182E};
    const uint32_t below[] = {n == 2 ? 0x1E2840u : 0xE8F2F2u, n == 2 ? 0x1A2030u : 0x9AA4A8u, n == 2 ? 0x2A1E3Au : 0xE0A888u};
    for (int v = 0; v < 3; ++v) {
        const std::string name = "mesh_sky" + s + "_" + std::to_string(v + 1);
        parts.push_back({name, skyGroup, skyDome(v), Vec3(0), kSky});
        const int dome = static_cast<int>(parts.size()) - 1;
        MeshBuilder b(pal);
        skyDecor(b, stars, clouds, abyss, cloudColors[v], n == 2 ? nightBanks[v] : cloudShades[v], below[v]);
        if (!b.empty()) parts.push_back({name + "_decor", -1, b.data(), Vec3(0), kUnlit, dome});
    }

    // Materials on this file's pictures.
    const int tex = glb.addTexture(glb.addPngImage(pal.png(), "palette_landscape" + s), true);
    mats[kLit] = glb.addMaterial("material_landscape" + s, tex, Vec4(1), false, false, false);
    mats[kUnlit] = glb.addMaterial("material_landscape" + s + "_unlit", tex, Vec4(1), true, false, true);
    mats[kFloor] = glb.addMaterial("material_floor" + s, glb.addTexture(glb.addPngImage(paintFloor(n, half), "floor" + s), false, false, true),
                                   Vec4(1), false, false, false);
    mats[kSky] = glb.addMaterial("material_sky" + s, glb.addTexture(glb.addPngImage(paintSky(skies), "sky" + s), false), Vec4(1),
                                 true, false, true);
    const Vec3 glowTint = n == 3 ? Vec3(0.5f, 0.18f, 0.05f) : Vec3(0.62f, 0.45f, 0.2f);
    const int glowTex = glb.addTexture(glb.addPngImage(paintGlow(glowTint), "glow" + s), false);
    mats[kGlow] = glb.addMaterial("material_glow" + s, glowTex, Vec4(1), true, true, true,
                                  nlohmann::json{{"blend", "add"}});
    mats[kLava] = n == 3 ? glb.addMaterial("material_lava3", glb.addTexture(glb.addPngImage(paintLava(), "lava3"), false, true, true),
                                           Vec4(1), true, false, false)
                         : mats[kUnlit];
    std::vector<int> nodeOf;
    for (auto& p : parts) {
        const int mesh = glb.addMesh(p.name, p.data, mats[p.mat]);
        const int parent = p.parentPart >= 0 ? nodeOf[static_cast<size_t>(p.parentPart)] : p.parent;
        const int node = glb.addNode(p.name, parent, p.pos);
        glb.setNodeMesh(node, mesh);
        nodeOf.push_back(node);
    }

    // Light, shadows, light set, fog.
    const std::string light = "DirectionalLight" + s;
    const Vec3 d = glm::normalize(L.lightDir);
    glb.addNode(light, -1, -d * 4000.f, Quat(1, 0, 0, 0), Vec3(1),
                {{"type", "DirectionalLight"}, {"direction", {d.x, d.y, d.z}}, {"color", L.light}, {"diffuse", 0.9},
                 {"specular", 0.05}, {"ambientColor", L.ambient}, {"ambient", 0.55}});
    glb.addNode("SoftShadow" + s, -1, Vec3(0), Quat(1, 0, 0, 0), Vec3(1),
                {{"type", "SoftShadow"}, {"light", light}, {"alpha", 0.7}, {"numSamples", 5}, {"range", 1.5}, {"epsilon", 0.002}});
    glb.addNode("NearShadow" + s, -1, Vec3(0), Quat(1, 0, 0, 0), Vec3(1),
                {{"type", "NearShadow"}, {"light", light}, {"base", "SoftShadow" + s}, {"nearDistance", 4500}, {"fadeRatio", 0.1}});
    glb.addNode("LightPicker" + s, -1, Vec3(0), Quat(1, 0, 0, 0), Vec3(1), {{"type", "LightPicker"}, {"lights", {light}}});
    glb.addNode("fog_groundBottom" + s, -1, Vec3(0), Quat(1, 0, 0, 0), Vec3(1),
                {{"type", "Fog"}, {"minDistance", L.fogMin}, {"maxDistance", L.fogMax}, {"color", L.fog}});
    return glb.serialize();
}

}  // namespace assetgen
