/*
 * Builds flat-shaded meshes out of single triangles. Each solid splits into triangles and quads
 * that end in triangle(), which fixes the winding, applies the current matrix, computes one normal
 * per face and appends three unshared vertices to data_. A solid calls orientFrom() with a point
 * inside itself before its first face and noOrient() after its last, so later single faces keep
 * their own winding. Colours enter the palette as triangles are added, so png() must be called
 * after the last face.
 */
#include "builder.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace assetgen {

// The coordinate is the centre of a 4 x 4 pixel cell, as far as possible from the neighbouring
// colours when the texture is filtered. The 18th colour has i = 17, so column 1, row 1, and lands
// at 6/64 on both axes. Once 256 colours are stored, a new one takes the first cell.
Vec2 Palette::uv(uint32_t rgb) {
    size_t i = 0;
    while (i < colors_.size() && colors_[i] != rgb) ++i;
    if (i == colors_.size()) {
        if (colors_.size() >= 256) i = 0;
        else colors_.push_back(rgb);
    }
    const float cx = static_cast<float>(i % 16), cy = static_cast<float>(i / 16);
    return {(cx * 4 + 2) / 64.f, (cy * 4 + 2) / 64.f};
}

// Cells that no colour has claimed come out white, and alpha keeps the 255 it was filled with.
std::vector<uint8_t> Palette::png() const {
    std::vector<uint8_t> px(64 * 64 * 4, 255);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const size_t i = static_cast<size_t>((y / 4) * 16 + x / 4);
            const uint32_t c = i < colors_.size() ? colors_[i] : 0xFFFFFF;
            uint8_t* p = &px[static_cast<size_t>((y * 64 + x) * 4)];
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    return encodePng(64, 64, px);
}

Quat eulerDeg(float x, float y, float z) {
    const float d = engine::kDegToRad;
    return glm::angleAxis(z * d, Vec3(0, 0, 1)) * glm::angleAxis(y * d, Vec3(0, 1, 0)) *
           glm::angleAxis(x * d, Vec3(1, 0, 0));
}

// Scaling the rotation's columns applies the scale first, then the rotation, then the move.
Mat4 trs(Vec3 t, Vec3 r, Vec3 s) {
    Mat4 m = glm::mat4_cast(eulerDeg(r.x, r.y, r.z));
    m[0] *= s.x;
    m[1] *= s.y;
    m[2] *= s.z;
    m[3] = Vec4(t, 1);
    return m;
}

void MeshBuilder::triangle(Vec3 a, Vec3 b, Vec3 c, uint32_t color) {
    // Swapping b and c turns a face whose normal points back at center_. The test runs before xf_
    // because center_ is given in the same untransformed space.
    if (orient_ && glm::dot(glm::cross(b - a, c - a), (a + b + c) / 3.f - center_) < 0) std::swap(b, c);
    a = Vec3(xf_ * Vec4(a, 1));
    b = Vec3(xf_ * Vec4(b, 1));
    c = Vec3(xf_ * Vec4(c, 1));
    Vec3 n = glm::cross(b - a, c - a);
    const float len = glm::length(n);
    if (len < 1e-9f) return;  // degenerate faces only upset validators
    n /= len;
    const Vec2 uv = palette_.uv(color);
    for (const Vec3& p : {a, b, c}) {
        data_.positions.push_back(p);
        data_.normals.push_back(n);
        data_.uvs.push_back(uv);
        data_.joints.push_back(static_cast<uint16_t>(joint_ < 0 ? 0 : joint_));
    }
    data_.skinned = joint_ >= 0;
}

void MeshBuilder::quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, uint32_t color) {
    triangle(a, b, c, color);
    triangle(a, c, d, color);
}

void MeshBuilder::box(Vec3 c, Vec3 s, uint32_t color) {
    frustum(c - Vec3(0, s.y / 2, 0), Vec2(s.x, s.z), c + Vec3(0, s.y / 2, 0), Vec2(s.x, s.z), color);
}

void MeshBuilder::frustum(Vec3 b, Vec2 bs, Vec3 t, Vec2 ts, uint32_t color, bool caps) {
    orientFrom((b + t) * 0.5f);
    const Vec3 b0 = b + Vec3(-bs.x / 2, 0, -bs.y / 2), b1 = b + Vec3(bs.x / 2, 0, -bs.y / 2),
               b2 = b + Vec3(bs.x / 2, 0, bs.y / 2), b3 = b + Vec3(-bs.x / 2, 0, bs.y / 2);
    const Vec3 t0 = t + Vec3(-ts.x / 2, 0, -ts.y / 2), t1 = t + Vec3(ts.x / 2, 0, -ts.y / 2),
               t2 = t + Vec3(ts.x / 2, 0, ts.y / 2), t3 = t + Vec3(-ts.x / 2, 0, ts.y / 2);
    // Counter-clockwise seen from outside.
    quad(b3, b2, t2, t3, color);
    quad(b2, b1, t1, t2, color);
    quad(b1, b0, t0, t1, color);
    quad(b0, b3, t3, t0, color);
    if (caps) {
        quad(t3, t2, t1, t0, color);
        quad(b0, b1, b2, b3, color);
    }
    noOrient();
}

void MeshBuilder::tube(Vec3 a, Vec3 b, float ra, float rb, int sides, uint32_t color, bool caps, float twistDeg) {
    Vec3 axis = b - a;
    const float len = glm::length(axis);
    if (len < 1e-6f) return;
    axis /= len;
    // The reference point sits nearer the wide end, where a cone has the most room around it.
    orientFrom(a + (b - a) * (ra >= rb ? 0.33f : 0.67f));
    // The cross product with y shrinks to nothing along a vertical axis, so steep tubes start from
    // x instead.
    Vec3 u = std::fabs(axis.y) < 0.9f ? glm::normalize(glm::cross(axis, Vec3(0, 1, 0))) : Vec3(1, 0, 0);
    Vec3 v = glm::cross(axis, u);
    // Keep u perpendicular in the degenerate case too.
    u = glm::normalize(glm::cross(v, axis));
    auto ring = [&](Vec3 c, float r, int i) {
        const float ang = (6.2831853f * static_cast<float>(i) / static_cast<float>(sides)) + twistDeg * engine::kDegToRad;
        return c + r * (std::cos(ang) * u + std::sin(ang) * v);
    };
    for (int i = 0; i < sides; ++i) {
        const Vec3 a0 = ring(a, ra, i), a1 = ring(a, ra, i + 1), b0 = ring(b, rb, i), b1 = ring(b, rb, i + 1);
        if (ra > 0 && rb > 0) quad(a0, a1, b1, b0, color);
        else if (rb <= 0) triangle(a0, a1, b, color);
        else triangle(a, b1, b0, color);
        if (caps) {
            if (ra > 0) triangle(a, a1, a0, color);
            if (rb > 0) triangle(b, b0, b1, color);
        }
    }
    noOrient();
}

void MeshBuilder::ellipsoid(Vec3 c, Vec3 r, uint32_t color, int rings, int segments) {
    orientFrom(c);
    auto pt = [&](int i, int j) {
        const float th = 3.14159265f * static_cast<float>(i) / static_cast<float>(rings);
        const float ph = 6.2831853f * static_cast<float>(j) / static_cast<float>(segments);
        return c + Vec3(r.x * std::sin(th) * std::cos(ph), r.y * std::cos(th), r.z * std::sin(th) * std::sin(ph));
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const Vec3 p00 = pt(i, j), p01 = pt(i, j + 1), p10 = pt(i + 1, j), p11 = pt(i + 1, j + 1);
            // At the poles one edge of the quad shrinks to a point, so a single triangle closes
            // each segment; 5 rings by 8 segments give 64 triangles.
            if (i == 0) triangle(p00, p11, p10, color);
            else if (i == rings - 1) triangle(p00, p01, p10, color);
            else quad(p00, p01, p11, p10, color);
        }
    noOrient();
}

void MeshBuilder::prismXY(const std::vector<Vec2>& o, float depth, uint32_t color) {
    const size_t n = o.size();
    if (n < 3) return;
    const float h = depth / 2;
    Vec2 c(0);
    for (const auto& p : o) c += p;
    c /= static_cast<float>(n);
    // The faces fan out from the average of the points, so the outline must be visible in full
    // from there.
    orientFrom(Vec3(c, 0));
    for (size_t i = 0; i < n; ++i) {
        const Vec2 p = o[i], q = o[(i + 1) % n];
        triangle(Vec3(c, h), Vec3(p, h), Vec3(q, h), color);
        triangle(Vec3(c, -h), Vec3(q, -h), Vec3(p, -h), color);
        quad(Vec3(p, -h), Vec3(q, -h), Vec3(q, h), Vec3(p, h), color);
    }
    noOrient();
}

}  // namespace assetgen
