/*
 * Builds a glTF 2.0 scene in memory and turns it into GLB bytes. Geometry, images, skin matrices
 * and animation keys are packed into one growing byte array, while a tinygltf model records the
 * views, accessors and objects that refer to it by index. The add methods that return an int give
 * the index of the new entry, so callers work upwards: image before texture, texture before
 * material, parent node before child. Serializing comes last, since only then is the byte array
 * copied into the model as buffer 0.
 */
#include "glb.h"

#include <cstring>
#include <sstream>

#include <stb_image_write.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#endif
#define TINYGLTF_NO_FS
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#include <tiny_gltf.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace assetgen {

namespace {
// Converts JSON recursively, so nested arrays and objects keep their shape. Null and any other
// unmatched kind end up as a default, empty Value.
tinygltf::Value toValue(const nlohmann::json& j) {
    if (j.is_boolean()) return tinygltf::Value(j.get<bool>());
    // Must come before the is_number test, which is also true for integers: 3 becomes an int here,
    // while 3.5 falls through and becomes a double.
    if (j.is_number_integer()) return tinygltf::Value(static_cast<int>(j.get<int64_t>()));
    if (j.is_number()) return tinygltf::Value(j.get<double>());
    if (j.is_string()) return tinygltf::Value(j.get<std::string>());
    if (j.is_array()) {
        tinygltf::Value::Array a;
        for (const auto& e : j) a.push_back(toValue(e));
        return tinygltf::Value(std::move(a));
    }
    if (j.is_object()) {
        tinygltf::Value::Object o;
        for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = toValue(it.value());
        return tinygltf::Value(std::move(o));
    }
    return tinygltf::Value();
}

// Callback for stb_image_write, with ctx carrying the output vector. It appends rather than
// assigns, so the result is right even if the data arrives in several pieces.
void pngWrite(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    auto* p = static_cast<uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}
}  // namespace

// Expects tightly packed 8-bit RGBA, so rgba must hold at least w * h * 4 bytes. A 2x2 image needs
// 16 bytes, with a row stride of 8.
std::vector<uint8_t> encodePng(int w, int h, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(pngWrite, &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

Glb::Glb() : model_(new tinygltf::Model) {
    model_->asset.version = "2.0";
    model_->asset.generator = "zanmora-assetgen";
    // Scene 0 must exist from the start, because addNode attaches parentless nodes to it.
    model_->scenes.emplace_back();
    model_->defaultScene = 0;
}

Glb::~Glb() { delete model_; }

// Copies the bytes into the shared array, so data need not outlive the call. Padding first puts
// the view on a 4-byte boundary, as float components require: with 10 bytes stored, two zeros are
// added and the view starts at 12. The caller must keep bytes consistent with count, componentType
// and type.
int Glb::addAccessor(const void* data, size_t bytes, size_t count, int componentType, int type, int target,
                     const std::vector<double>& mn, const std::vector<double>& mx) {
    while (bin_.size() % 4) bin_.push_back(0);
    tinygltf::BufferView bv;
    bv.buffer = 0;
    bv.byteOffset = bin_.size();
    bv.byteLength = bytes;
    // Zero means no target; skin matrices and animation keys pass it because they are not vertex
    // data.
    if (target) bv.target = target;
    const auto* p = static_cast<const uint8_t*>(data);
    bin_.insert(bin_.end(), p, p + bytes);
    model_->bufferViews.push_back(bv);
    tinygltf::Accessor a;
    a.bufferView = static_cast<int>(model_->bufferViews.size() - 1);
    a.componentType = componentType;
    a.type = type;
    a.count = count;
    a.minValues = mn;
    a.maxValues = mx;
    model_->accessors.push_back(a);
    return static_cast<int>(model_->accessors.size() - 1);
}

// The PNG is embedded as it stands through a buffer view, with no accessor, since it is an opaque
// blob and not an array of elements.
int Glb::addPngImage(const std::vector<uint8_t>& png, const std::string& name) {
    while (bin_.size() % 4) bin_.push_back(0);
    tinygltf::BufferView bv;
    bv.buffer = 0;
    bv.byteOffset = bin_.size();
    bv.byteLength = png.size();
    bin_.insert(bin_.end(), png.begin(), png.end());
    model_->bufferViews.push_back(bv);
    tinygltf::Image img;
    img.name = name;
    img.mimeType = "image/png";
    img.bufferView = static_cast<int>(model_->bufferViews.size() - 1);
    model_->images.push_back(img);
    return static_cast<int>(model_->images.size() - 1);
}

int Glb::addTexture(int image, bool nearest, bool repeat, bool mipmap) {
    tinygltf::Sampler s;
    s.magFilter = nearest ? TINYGLTF_TEXTURE_FILTER_NEAREST : TINYGLTF_TEXTURE_FILTER_LINEAR;
    // The nearest flag wins over mipmap; trilinear filtering is picked only when nearest is false
    // and mipmap is true.
    s.minFilter = nearest ? TINYGLTF_TEXTURE_FILTER_NEAREST
                          : mipmap ? TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR : TINYGLTF_TEXTURE_FILTER_LINEAR;
    s.wrapS = repeat ? TINYGLTF_TEXTURE_WRAP_REPEAT : TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    s.wrapT = s.wrapS;
    model_->samplers.push_back(s);
    tinygltf::Texture t;
    t.source = image;
    t.sampler = static_cast<int>(model_->samplers.size() - 1);
    model_->textures.push_back(t);
    return static_cast<int>(model_->textures.size() - 1);
}

int Glb::addMaterial(const std::string& name, int texture, Vec4 color, bool unlit, bool blend, bool doubleSided,
                     const nlohmann::json& extras) {
    tinygltf::Material m;
    m.name = name;
    m.pbrMetallicRoughness.baseColorFactor = {color.r, color.g, color.b, color.a};
    m.pbrMetallicRoughness.metallicFactor = 0;
    m.pbrMetallicRoughness.roughnessFactor = 1;
    // A negative texture leaves the index unset, so the material shows just its base colour.
    if (texture >= 0) m.pbrMetallicRoughness.baseColorTexture.index = texture;
    m.doubleSided = doubleSided;
    if (blend) m.alphaMode = "BLEND";
    if (unlit) {
        m.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object());
        auto& used = model_->extensionsUsed;
        // glTF requires used extensions to be declared at the top level; the search keeps the name
        // listed once however many unlit materials are added.
        if (std::find(used.begin(), used.end(), "KHR_materials_unlit") == used.end()) used.push_back("KHR_materials_unlit");
    }
    if (!extras.is_null()) m.extras = toValue(extras);
    model_->materials.push_back(m);
    return static_cast<int>(model_->materials.size() - 1);
}

// Writes a non-indexed triangle list, so each three consecutive vertices form one triangle.
// Normals and uvs, and joints when skinned, must have at least as many entries as positions,
// because the vertex count n sizes all the copies.
int Glb::addMesh(const std::string& name, const MeshData& d, int material) {
    const size_t n = d.positions.size();
    // The bounds start inverted so that the first vertex replaces both; glTF requires min and max
    // on POSITION.
    Vec3 mn(1e30f), mx(-1e30f);
    for (const auto& p : d.positions) {
        mn = glm::min(mn, p);
        mx = glm::max(mx, p);
    }
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    prim.material = material;
    prim.attributes["POSITION"] = addAccessor(d.positions.data(), n * 12, n, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                              TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, {mn.x, mn.y, mn.z},
                                              {mx.x, mx.y, mx.z});
    prim.attributes["NORMAL"] = addAccessor(d.normals.data(), n * 12, n, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                            TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER);
    prim.attributes["TEXCOORD_0"] = addAccessor(d.uvs.data(), n * 8, n, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                TINYGLTF_TYPE_VEC2, TINYGLTF_TARGET_ARRAY_BUFFER);
    if (d.skinned) {
        // Each vertex follows a single joint at full weight, with the other three slots zero.
        // Joints 3 and 5 give the bytes 3,0,0,0,5,0,0,0. The values index the skin's joint list,
        // not the nodes, and must fit in 0 to 255.
        std::vector<uint8_t> j(n * 4, 0);
        std::vector<float> w(n * 4, 0.f);
        for (size_t i = 0; i < n; ++i) {
            j[i * 4] = static_cast<uint8_t>(d.joints[i]);
            w[i * 4] = 1.f;
        }
        prim.attributes["JOINTS_0"] = addAccessor(j.data(), j.size(), n, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                                  TINYGLTF_TYPE_VEC4, TINYGLTF_TARGET_ARRAY_BUFFER);
        prim.attributes["WEIGHTS_0"] = addAccessor(w.data(), w.size() * 4, n, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                   TINYGLTF_TYPE_VEC4, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    tinygltf::Mesh mesh;
    mesh.name = name;
    mesh.primitives.push_back(prim);
    model_->meshes.push_back(mesh);
    return static_cast<int>(model_->meshes.size() - 1);
}

int Glb::addNode(const std::string& name, int parent, Vec3 t, Quat r, Vec3 s, const nlohmann::json& extras) {
    tinygltf::Node n;
    n.name = name;
    // Transforms equal to the identity are left out, since glTF assumes those defaults. The Quat
    // constructor takes w first, but glTF stores x, y, z, w.
    if (t != Vec3(0)) n.translation = {t.x, t.y, t.z};
    if (r != Quat(1, 0, 0, 0)) n.rotation = {r.x, r.y, r.z, r.w};
    if (s != Vec3(1)) n.scale = {s.x, s.y, s.z};
    if (!extras.is_null()) n.extras = toValue(extras);
    model_->nodes.push_back(n);
    const int idx = static_cast<int>(model_->nodes.size() - 1);
    // A negative parent makes a root of scene 0; otherwise parent must be an index already
    // returned by this method.
    if (parent < 0) model_->scenes[0].nodes.push_back(idx);
    else model_->nodes[static_cast<size_t>(parent)].children.push_back(idx);
    return idx;
}

void Glb::setNodeMesh(int node, int mesh, int skin) {
    model_->nodes[static_cast<size_t>(node)].mesh = mesh;
    model_->nodes[static_cast<size_t>(node)].skin = skin;
}

// The ibm entries pair with jointNodes by position, so both need the same order and length. Each
// matrix takes 64 bytes, being 16 floats.
int Glb::addSkin(const std::string& name, const std::vector<int>& jointNodes, const std::vector<Mat4>& ibm,
                 int skeletonRoot) {
    tinygltf::Skin s;
    s.name = name;
    s.joints = jointNodes;
    s.skeleton = skeletonRoot;
    s.inverseBindMatrices = addAccessor(ibm.data(), ibm.size() * 64, ibm.size(), TINYGLTF_COMPONENT_TYPE_FLOAT,
                                        TINYGLTF_TYPE_MAT4, 0);
    model_->skins.push_back(s);
    return static_cast<int>(model_->skins.size() - 1);
}

void Glb::addAnimation(const std::string& name, const std::vector<Channel>& channels, const nlohmann::json& extras) {
    tinygltf::Animation an;
    an.name = name;
    for (const auto& c : channels) {
        // The first and last times serve as the accessor's min and max, so the times must be in
        // ascending order.
        const double t0 = c.times.empty() ? 0 : c.times.front(), t1 = c.times.empty() ? 0 : c.times.back();
        // One time accessor is shared by the rotation and translation samplers, so each non-empty
        // key list needs one entry per time.
        const int in = addAccessor(c.times.data(), c.times.size() * 4, c.times.size(), TINYGLTF_COMPONENT_TYPE_FLOAT,
                                   TINYGLTF_TYPE_SCALAR, 0, {t0}, {t1});
        if (!c.rotations.empty()) {
            std::vector<float> v;
            // Quaternions are copied component by component to fix the order as x, y, z, w,
            // independent of how Quat lays them out in memory.
            for (const auto& q : c.rotations) v.insert(v.end(), {q.x, q.y, q.z, q.w});
            const int out = addAccessor(v.data(), v.size() * 4, c.rotations.size(), TINYGLTF_COMPONENT_TYPE_FLOAT,
                                        TINYGLTF_TYPE_VEC4, 0);
            tinygltf::AnimationSampler s;
            s.input = in;
            s.output = out;
            s.interpolation = "LINEAR";
            an.samplers.push_back(s);
            tinygltf::AnimationChannel ch;
            ch.sampler = static_cast<int>(an.samplers.size() - 1);
            ch.target_node = c.node;
            ch.target_path = "rotation";
            an.channels.push_back(ch);
        }
        if (!c.translations.empty()) {
            const int out = addAccessor(c.translations.data(), c.translations.size() * 12, c.translations.size(),
                                        TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 0);
            tinygltf::AnimationSampler s;
            s.input = in;
            s.output = out;
            s.interpolation = "LINEAR";
            an.samplers.push_back(s);
            tinygltf::AnimationChannel ch;
            ch.sampler = static_cast<int>(an.samplers.size() - 1);
            ch.target_node = c.node;
            ch.target_path = "translation";
            an.channels.push_back(ch);
        }
    }
    if (!extras.is_null()) an.extras = toValue(extras);
    model_->animations.push_back(an);
}

std::vector<uint8_t> Glb::serialize() {
    while (bin_.size() % 4) bin_.push_back(0);
    // Clearing first means a repeated call replaces the buffer rather than adding a second one;
    // the views all point at buffer 0.
    model_->buffers.clear();
    if (!bin_.empty()) {
        tinygltf::Buffer b;
        b.data = bin_;
        model_->buffers.push_back(b);
    }
    tinygltf::TinyGLTF writer;
    std::ostringstream os;
    // The last two arguments turn pretty printing off and binary GLB output on.
    writer.WriteGltfSceneToStream(model_, os, false, true);
    const std::string s = os.str();
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace assetgen
