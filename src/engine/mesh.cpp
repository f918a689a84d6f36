/*
 * Ties geometry and material to a scene object, and bakes a group's meshes into one. Merging
 * gathers the meshes, copies their vertices into the group's space, and only then detaches them,
 * because their world matrices need the parent links. The first mesh found supplies the material
 * and shadow flag.
 */
#include "engine/mesh.h"

namespace engine {

Mesh::Mesh(GeometryPtr g, MaterialPtr m, std::string meshName)
    : Object3D(std::move(meshName)), geometry(std::move(g)), material(std::move(m)) {}

Object3DPtr Mesh::clone() const {
    auto m = std::make_shared<Mesh>(geometry, material);
    copyBaseInto(*m);
    if (animator) m->animator = animator->clone();
    return m;
}

void Mesh::addOwnWorldBounds(const Mat4& world, AABB& box) const {
    if (!geometry) return;
    // The turned box is boxed again, so a 2-wide cube turned 45 degrees about y reports about 2.83
    // in x and z.
    box.expand(geometry->bounds().transformed(world));
}

MeshPtr mergeChildMeshes(Object3D& group, const std::string& mergedName) {
    std::vector<MeshPtr> meshes;
    for (const auto& c : group.children()) {
        c->traverse([&](Object3D& o) {
            if (auto* m = dynamic_cast<Mesh*>(&o); m && m->geometry)
                meshes.push_back(std::static_pointer_cast<Mesh>(m->shared_from_this()));
            return true;
        });
    }
    if (meshes.size() < 2) return nullptr;

    auto geo = std::make_shared<Geometry>();
    geo->name = mergedName;
    const Mat4 groupInv = glm::inverse(group.worldMatrix());
    for (const auto& m : meshes) {
        const Mat4 toGroup = groupInv * m->worldMatrix();
        // The inverse transpose keeps normals square to the surface under uneven scale, where
        // toGroup itself would tilt them.
        const glm::mat3 nrm = glm::transpose(glm::inverse(glm::mat3(toGroup)));
        // Indices shift by the vertices already stored: after a 4-vertex mesh, index 0 of the next
        // becomes 4.
        const auto base = static_cast<uint32_t>(geo->positions.size());
        const Geometry& g = *m->geometry;
        for (size_t i = 0; i < g.positions.size(); ++i) {
            geo->positions.push_back(Vec3(toGroup * Vec4(g.positions[i], 1)));
            // Missing normals and uvs get fillers so the three arrays stay the same length.
            Vec3 n = i < g.normals.size() ? nrm * g.normals[i] : Vec3(0, 1, 0);
            geo->normals.push_back(glm::length(n) > 0 ? glm::normalize(n) : Vec3(0, 1, 0));
            geo->uvs.push_back(i < g.uvs.size() ? g.uvs[i] : Vec2(0));
        }
        for (uint32_t idx : g.indices) geo->indices.push_back(base + idx);
    }
    auto merged = std::make_shared<Mesh>(geo, meshes.front()->material, mergedName);
    merged->castsShadows = meshes.front()->castsShadows;
    for (const auto& m : meshes) m->removeFromParent();
    // Groups that held only meshes are now empty; drop them too.
    std::vector<Object3DPtr> empties;
    // Gathered first, since removing a child changes the list being walked; only direct children
    // are looked at.
    for (const auto& c : group.children())
        if (c->numChildren() == 0 && c->assetKind() == AssetKind::Group) empties.push_back(c);
    for (const auto& e : empties) e->removeFromParent();
    group.addChild(merged);
    return merged;
}

}  // namespace engine
