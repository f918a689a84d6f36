// The four arenas in world units: a floating platform whose top is the plane y = 0, its sky
// variants, lights, shadow and fog settings, obstacles and decoration.
//   0 green meadow disc (radius 1800) with rocks and a small shrine
//   1 grey stone square (+-1800) with four stone lanterns
//   2 night-blue walled yard (walls at +-1650) with lamps
//   3 red rock disc over lava with four rock spires
#include <cmath>

#include "assetgen.h"
#include "builder.h"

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

// A faceted floating island: flat top (square or disc) and a jagged rocky underside.
void island(MeshBuilder& b, int n, const StageLook& L, bool square, float half) {
    const int seg = square ? 4 : 24;
    auto rim = [&](int i, float r) {
        if (square) {
            const float a = 0.7853982f + 1.5707963f * static_cast<float>(i);
            return Vec3(std::cos(a) * r * 1.41421356f, 0, std::sin(a) * r * 1.41421356f);
        }
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(seg);
        return Vec3(std::cos(a) * r, 0, std::sin(a) * r);
    };
    // Top: a ring of tiles in two shades so the ground reads at a distance.
    const int rings = square ? 6 : 4;
    for (int k = 0; k < rings; ++k) {
        const float r0 = half * static_cast<float>(k) / static_cast<float>(rings), r1 = half * static_cast<float>(k + 1) / static_cast<float>(rings);
        for (int i = 0; i < seg; ++i) {
            const Vec3 a0 = rim(i, r0), a1 = rim(i + 1, r0), b0 = rim(i, r1), b1 = rim(i + 1, r1);
            const uint32_t c = ((k + i) % 2) ? L.top : L.topEdge;
            if (k == 0) b.triangle(a0, b1, b0, c);
            else b.quad(a0, a1, b1, b0, c);  // counter-clockwise seen from above
        }
    }
    if (square) {
        // Paving lines on the stone square.
        for (int i = -5; i <= 5; ++i) {
            const float p = static_cast<float>(i) * half / 6;
            const uint32_t line = n == 2 ? L.cliffDark : L.detail2;
            b.quad({p - 6, 0.5f, half}, {p + 6, 0.5f, half}, {p + 6, 0.5f, -half}, {p - 6, 0.5f, -half}, line);
            b.quad({-half, 0.5f, p - 6}, {-half, 0.5f, p + 6}, {half, 0.5f, p + 6}, {half, 0.5f, p - 6}, line);
        }
    }
    // Rim band and the tapering underside down to a point far below.
    const float depths[] = {0, -120, -500, -1100, -1900};
    const float radii[] = {1.0f, 0.97f, 0.78f, 0.45f, 0.08f};
    uint32_t rng = 1234u + static_cast<uint32_t>(n);
    auto jitter = [&]() {
        rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5;
        return static_cast<float>(rng % 1000) / 1000.f;
    };
    const int useg = square ? 16 : 24;
    std::vector<std::vector<Vec3>> ringPts(5);
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < useg; ++i) {
            Vec3 p;
            if (square) {
                const float t = static_cast<float>(i) / static_cast<float>(useg) * 4;
                const int side = static_cast<int>(t);
                const float f = t - static_cast<float>(side);
                const Vec3 c0 = rim(side, half), c1 = rim(side + 1, half);
                p = glm::mix(c0, c1, f);
            } else {
                p = rim(i, half);
            }
            const float j = k == 0 ? 1.f : 0.85f + 0.3f * jitter();
            p = Vec3(p.x * radii[k] * j, depths[k] * (k == 0 ? 1.f : (0.9f + 0.2f * jitter())), p.z * radii[k] * j);
            ringPts[static_cast<size_t>(k)].push_back(p);
        }
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < useg; ++i) {
            const auto& A = ringPts[static_cast<size_t>(k)];
            const auto& B = ringPts[static_cast<size_t>(k + 1)];
            const size_t i0 = static_cast<size_t>(i), i1 = static_cast<size_t>((i + 1) % useg);
            const uint32_t c = k == 0 ? L.topEdge : ((i + k) % 3 == 0 ? L.cliffDark : L.cliff);
            b.quad(A[i0], A[i1], B[i1], B[i0], c);
        }
    const Vec3 tip(0, -2300, 0);
    for (int i = 0; i < useg; ++i) {
        const auto& A = ringPts[4];
        b.triangle(A[static_cast<size_t>(i)], A[static_cast<size_t>((i + 1) % useg)], tip, L.cliffDark);
    }
}

void rock(MeshBuilder& b, Vec3 at, float size, uint32_t c, uint32_t c2, int seed) {
    b.tube(at + Vec3(0, -size * 0.2f, 0), at + Vec3(size * 0.1f, size * 0.9f, 0), size * 0.6f, size * 0.18f, 5,
           (seed % 2) ? c : c2, true, static_cast<float>(seed * 37));
}

void sky(MeshBuilder& b, const std::vector<uint32_t>& bands, bool stars, bool clouds, uint32_t cloud, uint32_t shade) {
    const float R = 15000;
    const int seg = 64;  // the horizon seen from high above stays round
    const int n = static_cast<int>(bands.size());
    for (int k = 0; k < n; ++k) {
        // Bands from the zenith down to below the horizon.
        const float e0 = 1.5707963f - 2.2f * static_cast<float>(k) / static_cast<float>(n);
        const float e1 = 1.5707963f - 2.2f * static_cast<float>(k + 1) / static_cast<float>(n);
        for (int i = 0; i < seg; ++i) {
            const float a0 = 6.2831853f * static_cast<float>(i) / seg, a1 = 6.2831853f * static_cast<float>(i + 1) / seg;
            auto p = [&](float e, float a) { return R * Vec3(std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a)); };
            // Inward-facing.
            if (k == 0) b.triangle(p(e0, a0), p(e1, a0), p(e1, a1), bands[static_cast<size_t>(k)]);
            else b.quad(p(e0, a0), p(e1, a0), p(e1, a1), p(e0, a1), bands[static_cast<size_t>(k)]);
        }
    }
    // Closed underneath in the lowest band's colour: a camera high over the arena looks down
    // past its edge, below the last band.
    const float eLow = 1.5707963f - 2.2f, eNadir = -1.5707963f;
    for (int i = 0; i < seg; ++i) {
        const float a0 = 6.2831853f * static_cast<float>(i) / seg, a1 = 6.2831853f * static_cast<float>(i + 1) / seg;
        auto p = [&](float e, float a) { return R * Vec3(std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a)); };
        b.triangle(p(eLow, a0), p(eNadir, a0), p(eLow, a1), bands.back());
    }
    uint32_t rng = 99;
    auto rnd = [&]() { rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5; return static_cast<float>(rng % 10000) / 10000.f; };
    if (clouds) {
        // Puffy clusters: a flat grey underside with white puffs on top, hung inside the dome.
        for (int i = 0; i < 12; ++i) {
            const float a = rnd() * 6.283f, e = 0.10f + rnd() * 0.32f, size = 700 + rnd() * 700;
            const Vec3 c = (R * 0.9f) * Vec3(std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a));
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
    if (stars) {
        for (int i = 0; i < 60; ++i) {
            const float a = rnd() * 6.283f, e = 0.15f + rnd() * 1.3f, s = 0.006f;
            auto p = [&](float de, float da) {
                return (R * 0.97f) * Vec3(std::cos(e + de) * std::cos(a + da), std::sin(e + de), std::cos(e + de) * std::sin(a + da));
            };
            b.quad(p(-s, -s), p(s, -s), p(s, s), p(-s, s), 0xFFFFF0);
        }
    }
}

}  // namespace

std::vector<uint8_t> buildLandscape(int n) {
    Glb glb;
    Palette pal;
    const StageLook L = stageLook(n);
    const std::string s = std::to_string(n);
    const bool square = n == 1 || n == 2;
    const float half = 1800;

    // Every mesh node collects its own builder; the palette is shared by the whole file.
    struct Part { std::string name; int parent; MeshData data; Vec3 pos; nlohmann::json extras; bool unlit; };
    std::vector<Part> parts;

    const int land = glb.addNode("landscape" + s, -1);
    {
        MeshBuilder b(pal);
        island(b, n, L, square, half);
        parts.push_back({"ground" + s, land, b.data(), Vec3(0), nullptr, false});
    }
    if (n == 2) {  // walls on all four sides at +-1650 (inner faces), with a coping
        MeshBuilder b(pal);
        for (int side = 0; side < 4; ++side) {
            const float a = 1.5707963f * static_cast<float>(side);
            const Vec3 dir(std::cos(a), 0, std::sin(a)), perp(-std::sin(a), 0, std::cos(a));
            b.setTransform(trs(dir * 1700.f, {0, -static_cast<float>(side) * 90.f, 0}));
            b.box({0, 130, 0}, {100, 260, 3500}, 0x4A5466);
            b.box({0, 270, 0}, {130, 20, 3540}, 0x5E6A80);
            for (int k = -3; k <= 3; ++k) b.box({-51, 130, static_cast<float>(k) * 480}, {4, 240, 8}, 0x353C4A);
            (void)perp;
        }
        b.resetTransform();
        parts.push_back({"walls2", land, b.data(), Vec3(0), nullptr, false});
    }
    if (n == 3) {  // lava far below: molten rock broken by dark crust, on a jittered mesh
        MeshBuilder b(pal);
        const uint32_t hot[] = {0xFF5A1A, 0xFF7A22, 0xF2480E, 0xFFA030};
        const uint32_t crust[] = {0x7A1A08, 0x521006};
        uint32_t rng = 31;
        auto next = [&]() { rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5; return rng; };
        const int cells = 18;
        const float size = 30000.f / cells;
        std::vector<Vec3> grid(static_cast<size_t>((cells + 1) * (cells + 1)));
        for (int i = 0; i <= cells; ++i)
            for (int j = 0; j <= cells; ++j) {
                const bool edge = i == 0 || j == 0 || i == cells || j == cells;
                const float jx = edge ? 0 : (static_cast<float>(next() % 1000) / 1000.f - 0.5f) * size * 0.7f;
                const float jz = edge ? 0 : (static_cast<float>(next() % 1000) / 1000.f - 0.5f) * size * 0.7f;
                grid[static_cast<size_t>(i * (cells + 1) + j)] =
                    Vec3(-15000 + size * static_cast<float>(i) + jx, -2600 - static_cast<float>(next() % 80), -15000 + size * static_cast<float>(j) + jz);
            }
        auto at = [&](int i, int j) { return grid[static_cast<size_t>(i * (cells + 1) + j)]; };
        auto pick = [&]() { const uint32_t r = next() % 10; return r < 3 ? crust[r % 2] : hot[r % 4]; };
        for (int i = 0; i < cells; ++i)
            for (int j = 0; j < cells; ++j) {
                b.triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1), pick());
                b.triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j), pick());
            }
        parts.push_back({"lava3", land, b.data(), Vec3(0), nullptr, true});
    } else {  // far scenery below the island: drifting cloud sheets
        MeshBuilder b(pal);
        const uint32_t c = n == 2 ? 0x2E3646 : n == 1 ? 0x8A8A8A : 0x9CC29C;
        for (int i = 0; i < 8; ++i) {
            const float a = 0.785f * static_cast<float>(i), r = 5200 + 900 * static_cast<float>(i % 3);
            const Vec3 ctr(r * std::cos(a), -2400 - 200 * static_cast<float>(i % 2), r * std::sin(a));
            for (int k = -1; k <= 1; ++k)
                b.ellipsoid(ctr + Vec3(static_cast<float>(k) * 900, (k == 0 ? 120.f : 0.f), static_cast<float>(k * k) * 250),
                            {k == 0 ? 1100.f : 800.f, k == 0 ? 260.f : 180.f, 700}, c, 3, 7);
        }
        parts.push_back({"clouds" + s, land, b.data(), Vec3(0), nullptr, false});
    }

    // Obstacles: each a group with its body as the first child.
    struct Obs { Vec3 pos; bool isStatic; int kind; };
    std::vector<Obs> obstacles;
    if (n == 0) obstacles = {{{-1050, 0, 250}, true, 0}, {{1000, 0, -350}, true, 0}};
    if (n == 1) obstacles = {{{-900, 0, -900}, true, 1}, {{900, 0, -900}, true, 1}, {{-900, 0, 900}, true, 1}, {{900, 0, 900}, true, 1}};
    if (n == 2) obstacles = {{{0, 0, 0}, true, 2}, {{-1000, 0, 300}, true, 3}, {{1000, 0, -300}, true, 3}};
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
        parts.push_back({"mesh_obs" + s + "_" + std::to_string(i), g, b.data(), Vec3(0), nullptr, false});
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
            parts.push_back({"rock" + std::to_string(i), rocks, b.data(), Vec3(0), nullptr, false});
        }
        // The shrine stands on its own little floating rock beside the arena, out of the fight.
        const int shrine = glb.addNode("shrine", land, {0, 0, 0});
        const Vec3 at(-1850, 60, 1850);
        {
            MeshBuilder b(pal);
            b.tube(at + Vec3(0, -10, 0), at + Vec3(0, -40, 0), 380, 370, 8, L.topEdge, true, 11);
            b.tube(at + Vec3(0, -40, 0), at + Vec3(0, -700, 0), 370, 30, 8, L.cliff, true, 11);
            b.box(at + Vec3(0, 15, 0), {420, 30, 360}, 0x9E9C95);
            parts.push_back({"shrine_base", shrine, b.data(), Vec3(0), nullptr, false});
        }
        {
            MeshBuilder b(pal);
            for (int i = 0; i < 4; ++i)
                b.box(at + Vec3((i % 2 ? 150.f : -150.f), 150, (i / 2 ? 120.f : -120.f)), {26, 240, 26}, 0xB23A2A);
            b.box(at + Vec3(0, 150, 0), {260, 180, 200}, 0xE8D8B0);
            parts.push_back({"shrine_posts", shrine, b.data(), Vec3(0), nullptr, false});
        }
        {
            MeshBuilder b(pal);
            b.frustum(at + Vec3(0, 270, 0), {440, 380}, at + Vec3(0, 390, 0), {60, 40}, 0x4E3A2A);
            b.box(at + Vec3(0, 275, 0), {460, 14, 400}, 0x3A2A1E);
            parts.push_back({"shrine_roof", shrine, b.data(), Vec3(0), nullptr, false});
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
            parts.push_back({"flowers0", land, b.data(), Vec3(0), nullptr, false});
        }
    }
    if (n == 2) {
        // Lamps along the walls: hidden while the fighters line up, lit when the fight starts.
        const int lights = glb.addNode("lights", land);
        int k = 0;
        for (int side = 0; side < 4; ++side)
            for (int j = -1; j <= 1; ++j) {
                const float a = 1.5707963f * static_cast<float>(side);
                const Vec3 dir(std::cos(a), 0, std::sin(a)), perp(-std::sin(a), 0, std::cos(a));
                const Vec3 at = dir * 1620.f + perp * (static_cast<float>(j) * 1000.f);
                MeshBuilder b(pal);
                b.box(at + Vec3(0, 330, 0), {60, 90, 60}, 0xFFD27A);
                b.box(at + Vec3(0, 380, 0), {80, 12, 80}, 0x2A2F3A);
                parts.push_back({"lamp" + std::to_string(k++), lights, b.data(), Vec3(0), nullptr, true});
            }
    }

    // Skies: sunny, rain, sunset.
    const int skyGroup = glb.addNode("sky" + s, -1);
    std::vector<std::vector<uint32_t>> skies;
    bool stars = false, clouds = true;
    if (n == 0) skies = {{0x3F8FD9, 0x5FA6E3, 0x86BEEB, 0xB5D8F0, 0xD6EAF2, 0x517A51},
                         {0x4C5660, 0x5B6570, 0x6B7580, 0x7B848E, 0x8A929A, 0x3F5F3F},
                         {0x2E2A5C, 0x5B3A78, 0xA4507A, 0xE07A5F, 0xF4B26A, 0x3F5F3F}};
    if (n == 1) skies = {{0x4A86C0, 0x6A9ECE, 0x93B8DA, 0xBBD0E2, 0xD8E2EA, 0x707070},
                         {0x50565C, 0x5E646A, 0x6C7278, 0x7A8086, 0x888E94, 0x505050},
                         {0x30305A, 0x604070, 0xA85A70, 0xE08A60, 0xF2BA70, 0x505050}};
    if (n == 2) { skies = {{0x070B1E, 0x0C1430, 0x142044, 0x1E2E58, 0x2C3E66, 0x46505A},
                           {0x0E1220, 0x161C2C, 0x1E2638, 0x283244, 0x323C4E, 0x46505A},
                           {0x120A28, 0x24143C, 0x3C2050, 0x5A3060, 0x7A4468, 0x46505A}};
                  stars = true; clouds = false; }
    if (n == 3) { skies = {{0x1A0505, 0x3A0A06, 0x5E1408, 0x8A240C, 0xB8400E, 0x7D240E},
                           {0x140606, 0x2A0C08, 0x44140C, 0x601E10, 0x7E2A12, 0x7D240E},
                           {0x200808, 0x401008, 0x6A1C0A, 0x9A300C, 0xD0500E, 0x7D240E}};
                  clouds = false; }
    const uint32_t cloudColors[] = {0xFFFFFF, 0x9AA2AA, 0xF8C8A0};
    const uint32_t cloudShades[] = {0xDCE6EE, 0x7E868E, 0xC88A78};
    for (int v = 0; v < 3; ++v) {
        MeshBuilder b(pal);
        sky(b, skies[static_cast<size_t>(v)], stars, clouds, cloudColors[v], cloudShades[v]);
        parts.push_back({"mesh_sky" + s + "_" + std::to_string(v + 1), skyGroup, b.data(), Vec3(0), nullptr, true});
    }

    // Materials: one lit and one unlit, both on this file's palette.
    const int png = glb.addPngImage(pal.png(), "palette_landscape" + s);
    const int tex = glb.addTexture(png, true);
    const int lit = glb.addMaterial("material_landscape" + s, tex, Vec4(1), false, false, false);
    const int unlit = glb.addMaterial("material_landscape" + s + "_unlit", tex, Vec4(1), true, false, true);
    for (auto& p : parts) {
        const int mesh = glb.addMesh(p.name, p.data, p.unlit ? unlit : lit);
        const int node = glb.addNode(p.name, p.parent, p.pos);
        glb.setNodeMesh(node, mesh);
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
