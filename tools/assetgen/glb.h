#pragma once
// A thin builder over tinygltf's model for writing our .awd/.awp files.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/math.h"

namespace tinygltf { class Model; }

namespace assetgen {

using engine::Mat4;
using engine::Quat;
using engine::Vec2;
using engine::Vec3;
using engine::Vec4;

// Flat-shaded triangles; every vertex is bound to one joint (or none).
struct MeshData {
    std::vector<Vec3> positions, normals;
    std::vector<Vec2> uvs;
    std::vector<uint16_t> joints;  // one per vertex
    bool skinned = false;
};

class Glb {
public:
    Glb();
    ~Glb();
    Glb(const Glb&) = delete;
    Glb& operator=(const Glb&) = delete;

    // Returns the index of the new image/texture/material.
    int addPngImage(const std::vector<uint8_t>& png, const std::string& name);
    // Linear textures may repeat and carry mipmaps (a floor seen at a grazing angle).
    int addTexture(int image, bool nearest, bool repeat = false, bool mipmap = false);
    int addMaterial(const std::string& name, int texture, Vec4 color, bool unlit, bool blend, bool doubleSided,
                    const nlohmann::json& extras = nullptr);
    int addMesh(const std::string& name, const MeshData& data, int material);
    // A node; parent -1 puts it at the scene root.
    int addNode(const std::string& name, int parent, Vec3 t = Vec3(0), Quat r = Quat(1, 0, 0, 0), Vec3 s = Vec3(1),
                const nlohmann::json& extras = nullptr);
    void setNodeMesh(int node, int mesh, int skin = -1);
    int addSkin(const std::string& name, const std::vector<int>& jointNodes, const std::vector<Mat4>& inverseBind,
                int skeletonRoot);
    struct Channel {
        int node;
        std::vector<float> times;   // seconds
        std::vector<Quat> rotations;
        std::vector<Vec3> translations;
    };
    void addAnimation(const std::string& name, const std::vector<Channel>& channels, const nlohmann::json& extras = nullptr);

    std::vector<uint8_t> serialize();
    tinygltf::Model& model() { return *model_; }

private:
    int addAccessor(const void* data, size_t bytes, size_t count, int componentType, int type, int target,
                    const std::vector<double>& mn = {}, const std::vector<double>& mx = {});
    tinygltf::Model* model_;
    std::vector<uint8_t> bin_;
};

std::vector<uint8_t> encodePng(int w, int h, const std::vector<uint8_t>& rgba);

}  // namespace assetgen
