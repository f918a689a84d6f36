#pragma once
// Low-poly modelling helpers: flat-shaded solids coloured from a small palette texture.
#include <cstdint>
#include <map>
#include <vector>

#include "glb.h"

namespace assetgen {

// A 16 x 16 grid of flat colour cells in a 64 x 64 texture.
class Palette {
public:
    // The texture coordinate of a colour's cell (added on first use; at most 256).
    Vec2 uv(uint32_t rgb);
    std::vector<uint8_t> png() const;

private:
    std::vector<uint32_t> colors_;
};

class MeshBuilder {
public:
    explicit MeshBuilder(Palette& palette) : palette_(palette) {}

    // Every following solid is bound to this joint (-1: not skinned) and placed by this matrix.
    void setJoint(int joint) { joint_ = joint; }
    void setTransform(const Mat4& m) { xf_ = m; }
    void resetTransform() { xf_ = Mat4(1.f); }

    // Single faces keep their winding (counter-clockwise = front).
    void triangle(Vec3 a, Vec3 b, Vec3 c, uint32_t color);
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, uint32_t color);
    // Axis-aligned box by centre and size.
    void box(Vec3 center, Vec3 size, uint32_t color);
    // A four-sided frustum from a bottom rectangle to a top rectangle (w along x, d along z).
    void frustum(Vec3 bottom, Vec2 bottomSize, Vec3 top, Vec2 topSize, uint32_t color, bool caps = true);
    // An n-sided prism or cone between two points (radius 0 closes it to a point).
    void tube(Vec3 a, Vec3 b, float ra, float rb, int sides, uint32_t color, bool caps = true, float twistDeg = 0);
    // A low-poly ellipsoid.
    void ellipsoid(Vec3 center, Vec3 radii, uint32_t color, int rings = 5, int segments = 8);
    // Extruded flat polygon in the x-y plane (z from -depth/2 to depth/2), convex or star-shaped around (0,0).
    void prismXY(const std::vector<Vec2>& outline, float depth, uint32_t color);

    MeshData& data() { return data_; }
    bool empty() const { return data_.positions.empty(); }

private:
    Palette& palette_;
    // Faces of the convex solid being built point away from this (model space, before xf_).
    void orientFrom(Vec3 c) { orient_ = true; center_ = c; }
    void noOrient() { orient_ = false; }
    MeshData data_;
    bool orient_ = false;
    Vec3 center_{0};
    int joint_ = -1;
    Mat4 xf_{1.f};
};

// Rotation from Euler degrees, applied x first, then y, then z.
Quat eulerDeg(float x, float y, float z);
Mat4 trs(Vec3 t, Vec3 rotDeg = Vec3(0), Vec3 s = Vec3(1));

}  // namespace assetgen
