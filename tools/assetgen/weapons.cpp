// The nine weapons. Grip at the origin, blade along +x from about x = 8 to x = 60 (the game's
// blade collider spans that), edge up (+y), flat facing z.
#include <cmath>

#include "assetgen.h"
#include "builder.h"

namespace assetgen {

namespace {

// A blade as a chain of thin boxes from x0 to x1, rising by `curve` at the tip.
void blade(MeshBuilder& b, float x0, float x1, float width, float thick, float curve, uint32_t color, uint32_t edge,
           int segments = 6, bool pointed = true) {
    // Seen from match distance a true-to-life blade is a hairline: keep it broad and thick
    // enough to read as a shape, with a dark spine against the bright edge.
    width *= 1.35f;
    thick *= 2.2f;
    auto yAt = [&](float x) { const float t = (x - x0) / (x1 - x0); return curve * t * t; };
    const float step = (x1 - x0) / static_cast<float>(segments);
    for (int i = 0; i < segments; ++i) {
        const float a = x0 + step * static_cast<float>(i), c = a + step;
        const bool last = i == segments - 1 && pointed;
        const float ya = yAt(a), yc = yAt(c);
        const float wa = width, wc = last ? 0.15f : width;
        // Body of the blade and its bright edge strip, as two frustums lying along x.
        b.setTransform(trs({a, ya, 0}, {0, 0, std::atan2(yc - ya, step) * engine::kRadToDeg - 90}));
        const float len = std::sqrt(step * step + (yc - ya) * (yc - ya));
        b.frustum({0, 0, 0}, {wa * 0.7f, thick}, {0, len, 0}, {wc * 0.7f, thick}, color);
        b.frustum({wa * 0.45f, 0, 0}, {wa * 0.3f, thick * 0.5f}, {wc * 0.45f, len, 0}, {std::max(0.1f, wc * 0.3f), thick * 0.5f}, edge);
        const uint32_t spine = ((color >> 1) & 0x7F7F7F);
        b.frustum({-wa * 0.38f, 0, 0}, {wa * 0.16f, thick * 1.15f}, {-wc * 0.38f, len, 0}, {std::max(0.1f, wc * 0.16f), thick * 1.15f}, spine);
    }
    b.resetTransform();
}

void grip(MeshBuilder& b, float x0, float x1, float r, uint32_t color, uint32_t wrap) {
    b.tube({x0, 0, 0}, {x1, 0, 0}, r, r * 0.95f, 6, color);
    for (float x = x0 + 1.5f; x < x1 - 0.5f; x += 3)
        b.tube({x, 0, 0}, {x + 1.2f, 0, 0}, r * 1.12f, r * 1.12f, 6, wrap);
}

MeshData weaponMesh(int id, Palette& pal) {
    MeshBuilder b(pal);
    const uint32_t steel = 0xD8DEE4, edge = 0xFFFFFF;
    switch (id) {
        case 0:  // katana: black wrapped grip, round gold guard, curved blade
            grip(b, -12, 6, 1.3f, 0x1A1A1A, 0x6D1B1B);
            b.tube({6, 0, 0}, {7.4f, 0, 0}, 3.6f, 3.6f, 10, 0xC9A227);
            blade(b, 7.4f, 60, 2.8f, 0.7f, 3.5f, steel, edge);
            break;
        case 1:  // plain wooden-mounted sword: no guard, pale wood grip
            grip(b, -12, 7.5f, 1.35f, 0xD7B98E, 0xC8A878);
            b.tube({7.5f, 0, 0}, {8.2f, 0, 0}, 1.5f, 1.5f, 8, 0xB89A6E);
            blade(b, 8.2f, 60, 2.6f, 0.6f, 1.5f, 0xE6EAEE, edge);
            break;
        case 2:  // long sword: cross guard, pommel, straight double edge
            b.ellipsoid({-13, 0, 0}, {1.8f, 1.8f, 1.8f}, 0xB0B8C0, 3, 6);
            grip(b, -12, 5, 1.2f, 0x4E342E, 0x3E2723);
            b.box({6, 0, 0}, {1.6f, 12, 1.8f}, 0xB0B8C0);
            blade(b, 7, 64, 3.6f, 0.8f, 0, 0xE0E6EC, edge, 5);
            break;
        case 3:  // glowing saber: metal hilt, a bright luminous blade
            b.tube({-12, 0, 0}, {7, 0, 0}, 1.5f, 1.5f, 8, 0x8C949C);
            b.tube({-6, 0, 0}, {-4, 0, 0}, 1.8f, 1.8f, 8, 0x222222);
            b.tube({5, 0, 0}, {7, 0, 0}, 1.9f, 1.9f, 8, 0x222222);
            b.tube({7, 0, 0}, {61, 0, 0}, 2.2f, 1.9f, 8, 0x7FF6FF);
            b.tube({7, 0, 0}, {60.5f, 0, 0}, 1.2f, 1.0f, 6, 0xFFFFFF);
            break;
        case 4:  // black blade with a red edge and a jagged spine
            grip(b, -12, 6, 1.3f, 0x222222, 0x8B0000);
            b.box({6.6f, 0, 0}, {1.4f, 6, 2.6f}, 0x3A0000);
            blade(b, 7.4f, 61, 3.4f, 0.8f, 2.5f, 0x151515, 0xE53935);
            for (int i = 0; i < 5; ++i) {
                const float x = 14 + 9 * static_cast<float>(i);
                b.tube({x, -1.8f, 0}, {x + 3, -3.6f, 0}, 0.7f, 0, 4, 0x151515);
            }
            break;
        case 5:  // flowing blade: pale blue, curved, silver guard
            grip(b, -12, 6, 1.3f, 0x0D2B52, 0x90CAF9);
            b.tube({6, 0, 0}, {7.4f, 0, 0}, 3.2f, 3.2f, 6, 0xB0BEC5);
            blade(b, 7.4f, 60, 3.0f, 0.7f, 4.5f, 0x90CAF9, 0xE3F2FD);
            break;
        case 6:  // flame blade: red blade with flame tongues along the edge
            grip(b, -12, 6, 1.3f, 0x2B1B17, 0xFF6F00);
            b.box({6.6f, 0, 0}, {1.4f, 7, 2.8f}, 0x5D1A00);
            blade(b, 7.4f, 58, 3.2f, 0.8f, 2, 0xD84315, 0xFFB300);
            for (int i = 0; i < 5; ++i) {
                const float x = 12 + 9.5f * static_cast<float>(i);
                b.tube({x, 1.8f, 0}, {x + 4, 4.5f + static_cast<float>(i % 2), 0}, 0.9f, 0, 4, 0xFF8F00);
            }
            break;
        case 7: {  // crescent blade: a wide moon-shaped arc on a short grip
            grip(b, -12, 6, 1.3f, 0x263238, 0xB0BEC5);
            b.box({6.6f, 0, 0}, {1.4f, 5, 2.4f}, 0x90A4AE);
            const int n = 9;
            for (int i = 0; i < n; ++i) {
                const float a0 = -0.5f + 1.9f * static_cast<float>(i) / n, a1 = -0.5f + 1.9f * static_cast<float>(i + 1) / n;
                const float r = 24, cx = 34, cy = -12;
                const Vec3 p0(cx + r * std::sin(a0) * 1.05f, cy + r * std::cos(a0), 0);
                const Vec3 p1(cx + r * std::sin(a1) * 1.05f, cy + r * std::cos(a1), 0);
                const float w0 = 0.8f + 2.6f * std::sin(3.14159f * static_cast<float>(i) / n);
                b.tube(p0, p1, w0, 0.8f + 2.6f * std::sin(3.14159f * static_cast<float>(i + 1) / n), 4, i % 2 ? 0xCFD8DC : 0xECEFF1);
            }
            b.tube({7.4f, 0, 0}, {20, 7, 0}, 1.2f, 1.0f, 4, 0x90A4AE);
            break;
        }
        default:  // polearm: a long shaft with a curved blade at the end
            b.tube({-34, 0, 0}, {34, 0, 0}, 1.1f, 1.1f, 6, 0x5D4037);
            for (float x = -30; x < 30; x += 12) b.tube({x, 0, 0}, {x + 1.2f, 0, 0}, 1.25f, 1.25f, 6, 0x212121);
            b.tube({-35, 0, 0}, {-34, 0, 0}, 1.3f, 1.0f, 6, 0x9E9E9E);
            b.tube({34, 0, 0}, {36, 0, 0}, 2.2f, 2.2f, 8, 0xC9A227);
            blade(b, 36, 62, 3.4f, 0.8f, 5, steel, edge, 5);
            break;
    }
    return b.data();
}

}  // namespace

std::vector<uint8_t> buildWeapon(int id) {
    Glb glb;
    Palette pal;
    const MeshData data = weaponMesh(id, pal);
    const std::string n = std::to_string(id);
    const int png = glb.addPngImage(pal.png(), "palette_weapon" + n);
    const int tex = glb.addTexture(png, true);
    const bool glow = id == 3;
    const int mat = glb.addMaterial("material_weapon" + n, tex, Vec4(1), glow, false, false);
    const int mesh = glb.addMesh("mesh_weapon" + n, data, mat);
    const int group = glb.addNode("weapon" + n, -1, Vec3(0), Quat(1, 0, 0, 0), Vec3(1), nlohmann::json{{"weapon", id}});
    const int node = glb.addNode("mesh_weapon" + n, group);
    glb.setNodeMesh(node, mesh);
    return glb.serialize();
}

}  // namespace assetgen
