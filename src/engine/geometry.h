#pragma once
// Vertex data, textures and the built-in shapes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/asset.h"
#include "engine/math.h"

namespace engine {

// RGBA8 pixels. Shared between every material that shows it; never freed while shared.
class Texture : public Asset {
public:
    AssetKind assetKind() const override { return AssetKind::Texture; }
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    // Bumped whenever the pixels change, so the renderer knows to upload again.
    uint32_t revision = 0;
};
using TexturePtr = std::shared_ptr<Texture>;

// Triangle list. Joint data is present only on skinned geometry (4 influences per vertex).
class Geometry : public Asset {
public:
    AssetKind assetKind() const override { return AssetKind::Geometry; }

    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<glm::u16vec4> joints;
    std::vector<Vec4> weights;
    std::vector<uint32_t> indices;
    // Bumped whenever the data changes (renderer upload cache).
    uint32_t revision = 0;

    bool skinned() const { return !joints.empty() && joints.size() == positions.size(); }
    size_t vertexCount() const { return positions.size(); }
    AABB bounds() const;
    std::shared_ptr<Geometry> clone() const;
    // Fills flat normals for any geometry that has none.
    void computeNormalsIfMissing();
};
using GeometryPtr = std::shared_ptr<Geometry>;

enum class PlaneAxes { XY, XZ };

// A width x height rectangle centred on the origin. XY faces +z (and -z when two-sided);
// XZ faces +y.
GeometryPtr makePlane(float width, float height, bool doubleSided = false, PlaneAxes axes = PlaneAxes::XY);
GeometryPtr makeBox(float width, float height, float depth);
// A flat disc in the x-z plane, facing +y.
GeometryPtr makeDisc(float radius, int segments);

}  // namespace engine
