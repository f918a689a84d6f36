#pragma once
// A drawable: geometry + material, optionally skinned and animated.
#include <memory>

#include "engine/animation.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/object3d.h"

namespace engine {

class Mesh : public Object3D {
public:
    Mesh(GeometryPtr geometry = nullptr, MaterialPtr material = nullptr, std::string meshName = {});
    AssetKind assetKind() const override { return AssetKind::Mesh; }

    GeometryPtr geometry;
    MaterialPtr material;
    // Set on skinned meshes; the renderer skins with animator->skinningMatrices().
    AnimatorPtr animator;
    // Above 0, whatever opaque stands in front of the mesh shows it through as a flat colour
    // of this opacity (the player's fighter behind a wall).
    float silhouetteAlpha = 0;
    uint32_t silhouetteColor = 0xFFFFFF;

    // Shares geometry and material; clones the animator so the copy animates on its own.
    Object3DPtr clone() const override;

protected:
    void addOwnWorldBounds(const Mat4& world, AABB& box) const override;
};
using MeshPtr = std::shared_ptr<Mesh>;

// Moves every mesh of the group's subtree into one new mesh (positions taken into the group's
// space) using the first mesh's material, and adds it to the group under `mergedName`.
// Returns null and changes nothing when the group holds fewer than two meshes.
MeshPtr mergeChildMeshes(Object3D& group, const std::string& mergedName = "mergedMesh");

}  // namespace engine
