/*
 * Builds and takes apart transform matrices and tests axis-aligned boxes. decomposeTransform
 * relies on the exact rotation order that composeTransform writes, so the two must change
 * together. An empty box stays empty when transformed and overlaps nothing.
 */
#include "engine/math.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

AABB AABB::transformed(const Mat4& m) const {
    AABB out;
    if (empty()) return out;
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick the corner: i = 5 takes max.x, min.y, max.z.
        Vec3 c((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
        out.expand(Vec3(m * Vec4(c, 1.f)));
    }
    return out;
}

bool overlaps(const AABB& a, const AABB& b) {
    if (a.empty() || b.empty()) return false;
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y &&
           a.min.z <= b.max.z && a.max.z >= b.min.z;
}

Mat4 composeTransform(const Vec3& p, const Vec3& r, const Vec3& s) {
    const float a = r.x * kDegToRad, b = r.y * kDegToRad, c = r.z * kDegToRad;
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                sc = std::sin(c);
    // R = Rz(c) * Ry(b) * Rx(a), written out (column-major: m[col][row]).
    Mat4 m(1.f);
    m[0][0] = cb * cc;
    m[0][1] = cb * sc;
    m[0][2] = -sb;
    m[1][0] = sa * sb * cc - ca * sc;
    m[1][1] = sa * sb * sc + ca * cc;
    m[1][2] = sa * cb;
    m[2][0] = ca * sb * cc + sa * sc;
    m[2][1] = ca * sb * sc - sa * cc;
    m[2][2] = ca * cb;
    m[0] *= s.x;
    m[1] *= s.y;
    m[2] *= s.z;
    m[3] = Vec4(p, 1.f);
    return m;
}

void decomposeTransform(const Mat4& m, Vec3& p, Vec3& r, Vec3& s) {
    p = Vec3(m[3]);
    Vec3 c0(m[0]), c1(m[1]), c2(m[2]);
    s = Vec3(glm::length(c0), glm::length(c1), glm::length(c2));
    // Column lengths can't show a mirroring, so the flip is put on x: scale (1, -1, 1) comes back
    // as (-1, 1, 1) with a half turn about z.
    if (glm::dot(glm::cross(c0, c1), c2) < 0) s.x = -s.x;
    if (s.x != 0) c0 /= s.x;
    if (s.y != 0) c1 /= s.y;
    if (s.z != 0) c2 /= s.z;
    // Rounding can push this past 1, where asin gives NaN.
    const float r20 = glm::clamp(c0.z, -1.f, 1.f);
    const float b = std::asin(-r20);
    float a, c;
    if (std::fabs(r20) < 0.99999f) {
        a = std::atan2(c1.z, c2.z);
        c = std::atan2(c0.y, c0.x);
    } else {
        // Gimbal lock: fold the z turn into x.
        c = 0;
        // At y = 90 the matrix holds only the difference of the x and z turns, so x 30, z 10 reads
        // back as x 20, z 0; at y = -90 it holds their sum.
        a = std::atan2(-c2.y, c1.y);
    }
    r = Vec3(a, b, c) * kRadToDeg;
}

}  // namespace engine
