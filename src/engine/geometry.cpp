/*
 * Builds simple shapes and fills in normals for triangle meshes. Planes and boxes are assembled by
 * quad(), which appends four vertices and two triangles to a geometry, while the disc is a fan
 * around a centre vertex. The built shapes carry their own normals and texture coordinates;
 * computeNormalsIfMissing() serves meshes that come without normals.
 */
#include "engine/geometry.h"

#include <cmath>

namespace engine {

AABB Geometry::bounds() const {
    AABB b;
    for (const auto& p : positions) b.expand(p);
    return b;
}

std::shared_ptr<Geometry> Geometry::clone() const {
    auto g = std::make_shared<Geometry>();
    g->name = name;
    g->extras = extras;
    g->positions = positions;
    g->normals = normals;
    g->uvs = uvs;
    g->joints = joints;
    g->weights = weights;
    g->indices = indices;
    return g;
}

void Geometry::computeNormalsIfMissing() {
    // A matching count is taken to mean the normals are present; any other count discards them and
    // starts again from zero.
    if (normals.size() == positions.size()) return;
    normals.assign(positions.size(), Vec3(0));
    // Stopping at i + 2 ignores an incomplete triangle at the end of the list.
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        // A triangle with an index past the last position is skipped instead of reading outside
        // the array.
        if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
        // Left unnormalised on purpose of weighting: its length is twice the triangle's area, so
        // larger triangles pull shared vertices more.
        Vec3 n = glm::cross(positions[b] - positions[a], positions[c] - positions[a]);
        normals[a] += n;
        normals[b] += n;
        normals[c] += n;
    }
    // Vertices whose sum is zero, such as those no triangle uses, get +y, since a zero vector
    // cannot be normalised.
    for (auto& n : normals) n = glm::length(n) > 0 ? glm::normalize(n) : Vec3(0, 1, 0);
}

namespace {
// Spans a rectangle from corner o along u and v. The texture's v coordinate is 1 at o and 0 at the
// far end of v. Indices start at the current vertex count, so several quads can share one
// geometry.
void quad(Geometry& g, Vec3 o, Vec3 u, Vec3 v, Vec3 n) {
    const auto base = static_cast<uint32_t>(g.positions.size());
    const Vec3 pts[4] = {o, o + u, o + u + v, o + v};
    const Vec2 uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        g.positions.push_back(pts[i]);
        g.normals.push_back(n);
        g.uvs.push_back(uv[i]);
    }
    // Counter-clockwise seen from the side n points to.
    const bool ccw = glm::dot(glm::cross(u, v), n) > 0;
    // For u = +x and v = +y the cross product is +z: a normal of +z keeps the order 0, 1, 2, while
    // -z swaps it to 0, 2, 1.
    if (ccw) g.indices.insert(g.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    else g.indices.insert(g.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
}
}  // namespace

// The second side needs its own four vertices, because its normals point the other way.
GeometryPtr makePlane(float w, float h, bool doubleSided, PlaneAxes axes) {
    auto g = std::make_shared<Geometry>();
    g->name = "plane";
    if (axes == PlaneAxes::XY) {
        quad(*g, {-w / 2, -h / 2, 0}, {w, 0, 0}, {0, h, 0}, {0, 0, 1});
        if (doubleSided) quad(*g, {-w / 2, -h / 2, 0}, {w, 0, 0}, {0, h, 0}, {0, 0, -1});
    } else {
        quad(*g, {-w / 2, 0, h / 2}, {w, 0, 0}, {0, 0, -h}, {0, 1, 0});
        if (doubleSided) quad(*g, {-w / 2, 0, h / 2}, {w, 0, 0}, {0, 0, -h}, {0, -1, 0});
    }
    return g;
}

// Faces share no vertices, giving 24 vertices and 36 indices, so each face keeps a flat normal and
// the full texture.
GeometryPtr makeBox(float w, float h, float d) {
    auto g = std::make_shared<Geometry>();
    g->name = "box";
    const float x = w / 2, y = h / 2, z = d / 2;
    quad(*g, {-x, -y, z}, {w, 0, 0}, {0, h, 0}, {0, 0, 1});
    quad(*g, {x, -y, -z}, {-w, 0, 0}, {0, h, 0}, {0, 0, -1});
    quad(*g, {x, -y, z}, {0, 0, -d}, {0, h, 0}, {1, 0, 0});
    quad(*g, {-x, -y, -z}, {0, 0, d}, {0, h, 0}, {-1, 0, 0});
    quad(*g, {-x, y, z}, {w, 0, 0}, {0, 0, -d}, {0, 1, 0});
    quad(*g, {-x, -y, -z}, {w, 0, 0}, {0, 0, d}, {0, -1, 0});
    return g;
}

GeometryPtr makeDisc(float radius, int segments) {
    auto g = std::make_shared<Geometry>();
    g->name = "disc";
    // Fewer than three rim points would enclose no area.
    if (segments < 3) segments = 3;
    g->positions.push_back({0, 0, 0});
    g->normals.push_back({0, 1, 0});
    g->uvs.push_back({0.5f, 0.5f});
    for (int i = 0; i < segments; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(segments);
        g->positions.push_back({radius * std::cos(a), 0, radius * std::sin(a)});
        g->normals.push_back({0, 1, 0});
        g->uvs.push_back({0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)});
    }
    for (int i = 0; i < segments; ++i) {
        // Rim vertices start at 1, after the centre. The modulo closes the fan: with 8 segments,
        // the last triangle joins vertex 8 to vertex 1.
        const auto a = static_cast<uint32_t>(1 + i), b = static_cast<uint32_t>(1 + (i + 1) % segments);
        // Counter-clockwise seen from +y.
        g->indices.insert(g->indices.end(), {0u, b, a});
    }
    return g;
}

}  // namespace engine
