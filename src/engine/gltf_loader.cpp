// glTF 2.0 binary -> engine assets.
//
// Conventions of our files: node names are asset names; custom parameters live in node
// "extras"; a node whose extras carry "type" is a light ("DirectionalLight"), a light set
// ("LightPicker"), a shadow method ("SoftShadow", "NearShadow"), a fog ("Fog") or a particle
// system ("ParticleSystem", description under "particles"). Joint nodes are not scene objects.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <stb_image.h>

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

#include "engine/asset_library.h"
#include "engine/lights.h"
#include "engine/mesh.h"
#include "engine/particles.h"

namespace engine {

namespace {

// A side of 4096 means at most 4096 * 4096 * 4 = 67,108,864 bytes of RGBA for one image.
constexpr int kMaxImageSide = 4096;
// 4,194,304 vertices, counted over all merged primitives of a mesh. readRaw allows four times as
// many elements in one accessor, since index lists are usually longer than vertex lists.
constexpr size_t kMaxVertices = 1u << 22;
// Nesting kept when "extras" are copied. The top value has depth 0, so anything at depth 33 or
// below becomes null and the rest of the tree survives.
constexpr int kMaxJsonDepth = 32;

// Decodes images ourselves so an image that claims a huge size is refused before allocating.
bool loadImage(tinygltf::Image* image, const int, std::string* err, std::string*, int, int,
               const unsigned char* bytes, int size, void*) {
    // The info call reads just the image header, so the side limits are tested before stb
    // allocates any pixels.
    int w = 0, h = 0, comp = 0;
    if (size <= 0 || !stbi_info_from_memory(bytes, size, &w, &h, &comp)) {
        if (err) *err += "unreadable image; ";
        return false;
    }
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
        if (err) *err += "image too large; ";
        return false;
    }
    // The final 4 makes stb expand any source format to RGBA, while comp still reports the
    // channels found in the file. That is why component is set to 4 below and not to comp.
    unsigned char* data = stbi_load_from_memory(bytes, size, &w, &h, &comp, 4);
    if (!data) {
        if (err) *err += "unreadable image; ";
        return false;
    }
    image->width = w;
    image->height = h;
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    // The multiplication is done in size_t, and the stb buffer is copied before it is freed.
    // loadTextures later compares the vector's size with width * height * 4.
    image->image.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(data);
    return true;
}

// Copies tinygltf's own value tree into the JSON type the engine keeps as extras. Types not
// listed, and a node without extras, give null, so callers test is_object() before looking up
// keys.
nlohmann::json toJson(const tinygltf::Value& v, int depth = 0) {
    if (depth > kMaxJsonDepth) return nullptr;
    switch (v.Type()) {
        case tinygltf::BOOL_TYPE: return v.Get<bool>();
        case tinygltf::INT_TYPE: return v.Get<int>();
        case tinygltf::REAL_TYPE: return v.Get<double>();
        case tinygltf::STRING_TYPE: return v.Get<std::string>();
        case tinygltf::ARRAY_TYPE: {
            auto a = nlohmann::json::array();
            for (size_t i = 0; i < v.ArrayLen(); ++i) a.push_back(toJson(v.Get(static_cast<int>(i)), depth + 1));
            return a;
        }
        case tinygltf::OBJECT_TYPE: {
            auto o = nlohmann::json::object();
            for (const auto& k : v.Keys()) o[k] = toJson(v.Get(k), depth + 1);
            return o;
        }
        default: return nullptr;
    }
}

// Turns one parsed model into assets, appending them to out as they are made. Tables indexed like
// the file's arrays keep a null slot for unusable entries, so file indices stay valid. Methods
// report failure through fail(); run() sets the order in which the tables are filled. parseGlb
// builds this as an aggregate, so the order of the fields matters.
struct Loader {
    const tinygltf::Model& m;
    std::string& error;
    std::vector<std::shared_ptr<Asset>>& out;

    std::vector<TexturePtr> textures;      // by image index
    std::vector<MaterialPtr> materials;    // by material index
    std::vector<GeometryPtr> geometries;   // by mesh index (null if unusable)
    std::vector<int> meshMaterial;         // by mesh index
    // The skeleton reorders joints, so two lookups are needed: remap translates the slots stored
    // in vertices, nodeToJoint translates the nodes that animation channels and parent links refer
    // to.
    struct SkinData {
        SkeletonPtr skeleton;
        std::vector<int> remap;            // skin joint slot -> skeleton index
        std::map<int, int> nodeToJoint;    // node index -> skeleton index
        // Set at the end of loadAnimations, for a skin without any clips too. Meshes using the
        // same skin share it.
        AnimationSetPtr clips;
    };
    std::vector<SkinData> skins;
    // Joints of all skins together. buildNode stops at these nodes, so loadSkins has to run first.
    std::set<int> jointNodes;
    // If two lights have the same name, the one built later replaces the earlier one here.
    std::map<std::string, DirectionalLightPtr> lightsByName;
    // Kept with their extras because a picker may be built before the lights it names; run()
    // resolves the names after the whole tree is built.
    std::vector<std::pair<LightPickerPtr, nlohmann::json>> pickers;
    std::vector<std::pair<ShadowMethodPtr, nlohmann::json>> shadows;
    std::map<std::string, ShadowMethodPtr> shadowsByName;

    // Reads an accessor as float tuples of n components (normalised integers are scaled).
    bool readFloats(int index, int n, std::vector<float>& dst) {
        if (index < 0 || static_cast<size_t>(index) >= m.accessors.size()) return fail("bad accessor index");
        const auto& a = m.accessors[static_cast<size_t>(index)];
        // Components per element: 1 for SCALAR, 3 for VEC3, 16 for MAT4. Callers index the result
        // with a fixed n, so a mismatch has to be refused here.
        const int comps = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
        if (comps != n) return fail("accessor has the wrong type");
        return readRaw(a, n, dst, nullptr);
    }
    // Integer counterpart of readFloats, used for joint slots and indices. The values pass through
    // a double, which holds any uint32 exactly where a float would round above 16,777,216.
    bool readInts(int index, int n, std::vector<uint32_t>& dst) {
        if (index < 0 || static_cast<size_t>(index) >= m.accessors.size()) return fail("bad accessor index");
        const auto& a = m.accessors[static_cast<size_t>(index)];
        const int comps = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
        if (comps != n) return fail("accessor has the wrong type");
        std::vector<float> unused;
        return readRaw(a, n, unused, &dst);
    }
    // Shared reader behind readFloats and readInts: fills ints if given, otherwise f, with count *
    // n tightly packed values. All range checks come before the copy loop, which itself does no
    // bounds checks.
    bool readRaw(const tinygltf::Accessor& a, int n, std::vector<float>& f, std::vector<uint32_t>* ints) {
        if (a.sparse.isSparse) return fail("sparse accessors are not supported");
        if (a.bufferView < 0 || static_cast<size_t>(a.bufferView) >= m.bufferViews.size()) return fail("accessor without data");
        const auto& bv = m.bufferViews[static_cast<size_t>(a.bufferView)];
        if (bv.buffer < 0 || static_cast<size_t>(bv.buffer) >= m.buffers.size()) return fail("bad buffer index");
        const auto& buf = m.buffers[static_cast<size_t>(bv.buffer)].data;
        const int csize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
        if (csize <= 0) return fail("bad component type");
        // Bounds count before it is used in the size arithmetic and in the resize below.
        if (a.count > kMaxVertices * 4) return fail("accessor too large");
        const size_t elem = static_cast<size_t>(csize) * static_cast<size_t>(n);
        // A byteStride of zero means tightly packed. Three floats give elem = 12, while a stride
        // of 32 would step over the other attributes interleaved with them.
        const size_t stride = bv.byteStride ? bv.byteStride : elem;
        if (stride < elem) return fail("bad stride");
        const size_t start = bv.byteOffset + a.byteOffset;
        // Tested as a subtraction because byteOffset + byteLength could wrap around. The first
        // half of the condition makes sure the subtraction itself does not go below zero.
        if (bv.byteOffset > buf.size() || bv.byteLength > buf.size() - bv.byteOffset) return fail("buffer view out of range");
        // An empty accessor skips this, since count - 1 would wrap. The last element needs elem
        // bytes and not a full stride: 10 elements of 12 bytes at stride 32 need 32 * 9 + 12 = 300
        // bytes after the offset.
        if (a.count > 0) {
            const size_t need = a.byteOffset + stride * (a.count - 1) + elem;
            if (a.byteOffset > bv.byteLength || need > bv.byteLength) return fail("accessor out of range");
        }
        if (ints) ints->resize(a.count * static_cast<size_t>(n));
        else f.resize(a.count * static_cast<size_t>(n));
        for (size_t i = 0; i < a.count; ++i) {
            // Offsets and strides from the file need not suit the component's alignment, so wider
            // types are copied out with memcpy and not read through a cast pointer.
            const uint8_t* p = buf.data() + start + i * stride;
            for (int c = 0; c < n; ++c) {
                const uint8_t* q = p + static_cast<size_t>(c * csize);
                double v = 0;
                switch (a.componentType) {
                    case TINYGLTF_COMPONENT_TYPE_FLOAT: { float x; std::memcpy(&x, q, 4); v = x; break; }
                    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: v = *q; if (a.normalized) v /= 255.0; break;
                    // Signed types have one more negative value than positive: -128 / 127 is about
                    // -1.008, so the result is held at -1. The short case below does the same.
                    case TINYGLTF_COMPONENT_TYPE_BYTE: v = static_cast<int8_t>(*q); if (a.normalized) v = std::max(v / 127.0, -1.0); break;
                    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: { uint16_t x; std::memcpy(&x, q, 2); v = x; if (a.normalized) v /= 65535.0; break; }
                    case TINYGLTF_COMPONENT_TYPE_SHORT: { int16_t x; std::memcpy(&x, q, 2); v = x; if (a.normalized) v = std::max(v / 32767.0, -1.0); break; }
                    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: { uint32_t x; std::memcpy(&x, q, 4); v = x; break; }
                    default: return fail("bad component type");
                }
                const size_t k = i * static_cast<size_t>(n) + static_cast<size_t>(c);
                // Negative values become 0 and fractions are cut off, as the target is unsigned.
                if (ints) (*ints)[k] = v < 0 ? 0u : static_cast<uint32_t>(v);
                else f[k] = static_cast<float>(v);
            }
        }
        return true;
    }
    // Keeps the first reason and ignores later ones, so the message names the original cause. It
    // returns false so that callers can write "return fail(...)". A non-empty error is also how
    // buildNode's callers tell a failure from a node that was skipped.
    bool fail(const char* why) {
        if (error.empty()) error = why;
        return false;
    }

    void loadTextures() {
        // Sized up front so that a skipped image leaves a null at its index and the later ones do
        // not shift.
        textures.resize(m.images.size());
        for (size_t i = 0; i < m.images.size(); ++i) {
            const auto& img = m.images[i];
            // Pixels that are not 8-bit RGBA are left out without failing the file; materials
            // using them end up untextured.
            if (img.width <= 0 || img.height <= 0 || img.component != 4 || img.bits != 8) continue;
            if (img.image.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4) continue;
            auto t = std::make_shared<Texture>();
            t->name = img.name;
            t->width = img.width;
            t->height = img.height;
            t->rgba = img.image;
            textures[i] = t;
            out.push_back(t);
        }
    }

    // glTF materials point to a texture, which points to an image; this follows both steps. A bad
    // index, or an image that loadTextures skipped, gives null and not an error. Needs
    // loadTextures to have run.
    TexturePtr textureOf(int texIndex) {
        if (texIndex < 0 || static_cast<size_t>(texIndex) >= m.textures.size()) return nullptr;
        const int src = m.textures[static_cast<size_t>(texIndex)].source;
        if (src < 0 || static_cast<size_t>(src) >= textures.size()) return nullptr;
        return textures[static_cast<size_t>(src)];
    }

    void loadMaterials() {
        materials.resize(m.materials.size());
        for (size_t i = 0; i < m.materials.size(); ++i) {
            const auto& gm = m.materials[i];
            auto mat = std::make_shared<Material>();
            mat->name = gm.name;
            mat->extras = toJson(gm.extras);
            const auto& f = gm.pbrMetallicRoughness.baseColorFactor;
            if (f.size() == 4) {
                // Adding 0.5 rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128. The
                // factors (1, 0.5, 0) are packed as 0xFF8000, red in the high byte.
                auto ch = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
                mat->color = (ch(f[0]) << 16) | (ch(f[1]) << 8) | ch(f[2]);
                mat->alpha = static_cast<float>(std::clamp(f[3], 0.0, 1.0));
            }
            const int ti = gm.pbrMetallicRoughness.baseColorTexture.index;
            mat->texture = textureOf(ti);
            // A texture was found, so textureOf has already checked that ti is in range for
            // m.textures.
            if (mat->texture && ti >= 0) {
                const int s = m.textures[static_cast<size_t>(ti)].sampler;
                if (s >= 0 && static_cast<size_t>(s) < m.samplers.size()) {
                    const auto& sm = m.samplers[static_cast<size_t>(s)];
                    // An unset filter is -1 in tinygltf. An unset magFilter therefore counts as
                    // smooth and an unset minFilter as mipmapped. The mipmap filter codes are all
                    // larger than plain NEAREST and LINEAR, so one comparison covers the four of
                    // them.
                    mat->smooth = sm.magFilter != TINYGLTF_TEXTURE_FILTER_NEAREST;
                    mat->repeat = sm.wrapS == TINYGLTF_TEXTURE_WRAP_REPEAT;
                    mat->mipmap = sm.minFilter == -1 || sm.minFilter >= TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST;
                }
            }
            mat->bothSides = gm.doubleSided;
            // OPAQUE and MASK leave the material's default blend mode in place.
            if (gm.alphaMode == "BLEND") mat->blendMode = BlendMode::Alpha;
            if (gm.extensions.count("KHR_materials_unlit")) mat->lit = false;
            // Extras are applied last so that they win over the standard fields: "blend": "add"
            // replaces alpha blending, and "lit" overrides the unlit extension in either
            // direction.
            if (mat->extras.is_object()) {
                if (mat->extras.value("blend", std::string()) == "add") mat->blendMode = BlendMode::Add;
                if (auto it = mat->extras.find("lit"); it != mat->extras.end() && it->is_boolean()) mat->lit = it->get<bool>();
            }
            materials[i] = mat;
            out.push_back(mat);
        }
    }

    // Builds a skeleton per skin with parents ahead of their children, and the tables that
    // translate file numbering to that order. Any bad skin fails the whole file. loadAnimations
    // and buildNode depend on the results.
    bool loadSkins() {
        skins.resize(m.skins.size());
        // Parent of every node.
        std::vector<int> parent(m.nodes.size(), -1);
        for (size_t i = 0; i < m.nodes.size(); ++i)
            for (int c : m.nodes[i].children)
                if (c >= 0 && static_cast<size_t>(c) < m.nodes.size()) parent[static_cast<size_t>(c)] = static_cast<int>(i);
        for (size_t s = 0; s < m.skins.size(); ++s) {
            const auto& sk = m.skins[s];
            if (sk.joints.empty() || sk.joints.size() > 256) return fail("skin with no or too many joints");
            std::set<int> inSkin;
            for (int j : sk.joints) {
                if (j < 0 || static_cast<size_t>(j) >= m.nodes.size()) return fail("bad joint node");
                // nodeToJoint holds one index per node, so a repeated joint would leave one entry
                // of the skeleton unfilled.
                if (!inSkin.insert(j).second) return fail("joint listed twice");
            }
            // Order joints so that parents come first (depth, then listed order).
            std::vector<int> order(sk.joints.begin(), sk.joints.end());
            // Counts all ancestors of the node, joints or not. The limit of 1024 ends the walk if
            // the file's child links form a loop.
            auto depth = [&](int n) {
                int d = 0;
                for (int p = parent[static_cast<size_t>(n)]; p >= 0 && d < 1024; p = parent[static_cast<size_t>(p)]) ++d;
                return d;
            };
            // If the skin lists nodes 7, 3, 5 and node 3 is the parent of the other two, the
            // depths are 1, 0, 1 and the order becomes 3, 7, 5. Then nodeToJoint maps 3 to 0, 7 to
            // 1 and 5 to 2, and remap is 1, 0, 2.
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth(a) < depth(b); });
            auto skel = std::make_shared<Skeleton>();
            skel->name = sk.name.empty() ? "skeleton" : sk.name;
            SkinData sd;
            for (size_t i = 0; i < order.size(); ++i) sd.nodeToJoint[order[i]] = static_cast<int>(i);
            std::vector<float> ibm;
            if (sk.inverseBindMatrices >= 0) {
                if (!readFloats(sk.inverseBindMatrices, 16, ibm)) return false;
                // Extra matrices are tolerated; too few would make the copy below read past the
                // end.
                if (ibm.size() < sk.joints.size() * 16) return fail("too few inverse bind matrices");
            }
            skel->joints.resize(order.size());
            sd.remap.resize(sk.joints.size());
            // Walks the file's slot order, not the sorted one, because the inverse bind matrices
            // are stored by slot. The joint is then written at its sorted position ji.
            for (size_t slot = 0; slot < sk.joints.size(); ++slot) {
                const int node = sk.joints[slot];
                const int ji = sd.nodeToJoint[node];
                sd.remap[slot] = ji;
                Joint& j = skel->joints[static_cast<size_t>(ji)];
                const auto& n = m.nodes[static_cast<size_t>(node)];
                j.name = n.name;
                for (auto& ch : j.name)
                    if (ch == ':') ch = '_';
                // glTF and glm both store matrices column by column, so the 16 floats can be
                // copied as they are. Without matrices in the file the joint keeps its default
                // inverseBind.
                if (!ibm.empty()) std::memcpy(&j.inverseBind[0][0], &ibm[slot * 16], 16 * sizeof(float));
                // glm indexes by column, then row, so these four are the bottom row. 0, 0, 0, 1
                // there means the matrix has no projective part.
                j.affineBind = j.inverseBind[0][3] == 0 && j.inverseBind[1][3] == 0 && j.inverseBind[2][3] == 0 &&
                               j.inverseBind[3][3] == 1;
                const int p = parent[static_cast<size_t>(node)];
                // Looks at the direct parent alone. A joint whose parent is outside the skin, or
                // which has none (p is -1), becomes a root with parent -1.
                auto it = sd.nodeToJoint.find(p);
                j.parent = it == sd.nodeToJoint.end() ? -1 : it->second;
                nodeTRS(n, j.restTranslation, j.restRotation, j.restScale);
                jointNodes.insert(node);
            }
            sd.skeleton = skel;
            out.push_back(skel);
            skins[s] = std::move(sd);
        }
        return true;
    }

    // Gives a node's local transform as parts, starting from the identity. A full matrix takes
    // precedence over separate translation, rotation and scale. Used both for joint rest poses and
    // for scene nodes, where composeTRS puts the parts together again.
    static void nodeTRS(const tinygltf::Node& n, Vec3& t, Quat& r, Vec3& s) {
        t = Vec3(0);
        r = Quat(1, 0, 0, 0);
        s = Vec3(1);
        if (n.matrix.size() == 16) {
            Mat4 mm;
            for (int i = 0; i < 16; ++i) (&mm[0][0])[i] = static_cast<float>(n.matrix[static_cast<size_t>(i)]);
            t = Vec3(mm[3]);
            // The length of a column is the scale on that axis: a first column of (0, 2, 0) gives
            // s.x = 2 and leaves (0, 1, 0) for the rotation. A column of length zero is divided by
            // 1 to avoid NaN.
            s = Vec3(glm::length(Vec3(mm[0])), glm::length(Vec3(mm[1])), glm::length(Vec3(mm[2])));
            glm::mat3 rm(Vec3(mm[0]) / (s.x ? s.x : 1), Vec3(mm[1]) / (s.y ? s.y : 1), Vec3(mm[2]) / (s.z ? s.z : 1));
            r = glm::quat_cast(rm);
            return;
        }
        if (n.translation.size() == 3) t = Vec3(n.translation[0], n.translation[1], n.translation[2]);
        if (n.rotation.size() == 4)
            r = glm::normalize(Quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                                    static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2])));
        if (n.scale.size() == 3) s = Vec3(n.scale[0], n.scale[1], n.scale[2]);
    }

    // Splits each glTF animation into one clip per skin it touches, since an animation may move
    // several skeletons. Channels whose target is not a joint are ignored, and a skin that is not
    // touched gets no clip. Needs nodeToJoint from loadSkins.
    bool loadAnimations() {
        std::vector<std::vector<AnimationClipPtr>> perSkin(skins.size());
        for (const auto& an : m.animations) {
            std::vector<AnimationClipPtr> clips(skins.size());
            for (const auto& ch : an.channels) {
                if (ch.sampler < 0 || static_cast<size_t>(ch.sampler) >= an.samplers.size()) return fail("bad animation sampler");
                const auto& smp = an.samplers[static_cast<size_t>(ch.sampler)];
                for (size_t s = 0; s < skins.size(); ++s) {
                    auto it = skins[s].nodeToJoint.find(ch.target_node);
                    if (it == skins[s].nodeToJoint.end()) continue;
                    if (!clips[s]) {
                        clips[s] = std::make_shared<AnimationClip>();
                        clips[s]->name = an.name;
                        clips[s]->extras = toJson(an.extras);
                    }
                    AnimationClip& clip = *clips[s];
                    JointTrack* tk = nullptr;
                    for (auto& t : clip.tracks)
                        if (t.joint == it->second) tk = &t;
                    if (!tk) {
                        clip.tracks.push_back({});
                        // Taken after the push_back because growing the vector can move the
                        // tracks. Channels for the same joint share one track, each filling its
                        // own part of it.
                        tk = &clip.tracks.back();
                        tk->joint = it->second;
                    }
                    std::vector<float> times, vals;
                    if (!readFloats(smp.input, 1, times)) return false;
                    // glTF times are in seconds, clips use milliseconds: 1.5 becomes 1500.
                    for (auto& t : times) t *= 1000.f;
                    // Equal neighbouring times are accepted. Written as a negated >= so that a NaN
                    // beside another key is refused too, which a plain < would let through.
                    for (size_t i = 1; i < times.size(); ++i)
                        if (!(times[i] >= times[i - 1])) return fail("animation times out of order");
                    const bool cubic = smp.interpolation == "CUBICSPLINE";
                    const int n = ch.target_path == "rotation" ? 4 : 3;
                    if (ch.target_path != "rotation" && ch.target_path != "translation" && ch.target_path != "scale") continue;
                    if (!readFloats(smp.output, n, vals)) return false;
                    // A cubic key stores three tuples: in-tangent, value, out-tangent. The lambda
                    // below picks the middle one and the tangents are dropped. For key 2 of a
                    // cubic rotation the value starts at (2 * 3 + 1) * 4 = 28.
                    const size_t per = cubic ? 3 : 1;
                    if (vals.size() < times.size() * per * static_cast<size_t>(n)) return fail("too few animation values");
                    // The clip lasts as long as its longest channel, unless the extras give a
                    // length further down.
                    if (!times.empty()) clip.durationMs = std::max(clip.durationMs, times.back());
                    auto at = [&](size_t k, int c) { return vals[(k * per + (cubic ? 1 : 0)) * static_cast<size_t>(n) + static_cast<size_t>(c)]; };
                    if (ch.target_path == "rotation") {
                        tk->rTimes = times;
                        tk->rotations.resize(times.size());
                        for (size_t k = 0; k < times.size(); ++k) tk->rotations[k] = glm::normalize(Quat(at(k, 3), at(k, 0), at(k, 1), at(k, 2)));
                    } else {
                        auto& dstT = ch.target_path == "translation" ? tk->tTimes : tk->sTimes;
                        auto& dstV = ch.target_path == "translation" ? tk->translations : tk->scales;
                        dstT = times;
                        dstV.resize(times.size());
                        for (size_t k = 0; k < times.size(); ++k) dstV[k] = Vec3(at(k, 0), at(k, 1), at(k, 2));
                    }
                }
            }
            for (size_t s = 0; s < skins.size(); ++s) {
                if (!clips[s]) continue;
                // An explicit length wins over the last key (a clip may hold its last pose).
                if (clips[s]->extras.is_object())
                    if (auto it = clips[s]->extras.find("durationMs"); it != clips[s]->extras.end() && it->is_number())
                        clips[s]->durationMs = std::max(0.f, it->get<float>());
                // Called after the tracks and the length are final and before the clip is handed
                // out.
                clips[s]->prepare();
                perSkin[s].push_back(clips[s]);
                out.push_back(clips[s]);
            }
        }
        for (size_t s = 0; s < skins.size(); ++s) {
            auto set = std::make_shared<AnimationSet>();
            set->clips = perSkin[s];
            skins[s].clips = set;
        }
        return true;
    }

    // Merges the triangle primitives of each glTF mesh into a single Geometry with a single
    // material. Other primitive modes, and primitives without positions, are passed over. A mesh
    // left with no vertices keeps a null slot, which buildNode replaces with an empty geometry.
    bool loadMeshes() {
        geometries.resize(m.meshes.size());
        meshMaterial.assign(m.meshes.size(), -1);
        for (size_t i = 0; i < m.meshes.size(); ++i) {
            auto g = std::make_shared<Geometry>();
            g->name = m.meshes[i].name;
            // Stays true as long as all merged primitives so far are skinned, whatever the name
            // suggests. Skin data has to line up with positions one to one, so a single unskinned
            // primitive makes the whole mesh unskinned.
            bool anySkin = true;
            for (const auto& prim : m.meshes[i].primitives) {
                // tinygltf uses -1 for a mode the file does not give; glTF defines that as
                // triangles.
                if (prim.mode != -1 && prim.mode != TINYGLTF_MODE_TRIANGLES) continue;
                auto pit = prim.attributes.find("POSITION");
                if (pit == prim.attributes.end()) continue;
                std::vector<float> pos, nrm, uv, wts;
                std::vector<uint32_t> jts, idx;
                if (!readFloats(pit->second, 3, pos)) return false;
                const size_t vcount = pos.size() / 3;
                // Checked against the running total, so many small primitives cannot add up past
                // the limit. It also keeps vertex numbers well within the 32-bit indices.
                if (g->positions.size() + vcount > kMaxVertices) return fail("mesh too large");
                if (auto it = prim.attributes.find("NORMAL"); it != prim.attributes.end())
                    if (!readFloats(it->second, 3, nrm)) return false;
                if (auto it = prim.attributes.find("TEXCOORD_0"); it != prim.attributes.end())
                    if (!readFloats(it->second, 2, uv)) return false;
                auto jit = prim.attributes.find("JOINTS_0"), wit = prim.attributes.find("WEIGHTS_0");
                if (jit != prim.attributes.end() && wit != prim.attributes.end()) {
                    if (!readInts(jit->second, 4, jts) || !readFloats(wit->second, 4, wts)) return false;
                }
                const bool skinned = jts.size() == vcount * 4 && wts.size() == vcount * 4;
                anySkin = anySkin && skinned;
                if (prim.indices >= 0) {
                    if (!readInts(prim.indices, 1, idx)) return false;
                } else {
                    // Without an index list the vertices are taken in order, three to a triangle.
                    idx.resize(vcount);
                    for (size_t k = 0; k < vcount; ++k) idx[k] = static_cast<uint32_t>(k);
                }
                // Position of this primitive's first vertex in the merged arrays. If 4 vertices
                // are already there, the triangle 0, 1, 2 is stored as 4, 5, 6.
                const auto base = static_cast<uint32_t>(g->positions.size());
                for (size_t k = 0; k < vcount; ++k) {
                    g->positions.emplace_back(pos[k * 3], pos[k * 3 + 1], pos[k * 3 + 2]);
                    // Missing normals and texture coordinates are padded with zeros to keep these
                    // arrays the same length as positions.
                    g->normals.push_back(nrm.size() == vcount * 3 ? Vec3(nrm[k * 3], nrm[k * 3 + 1], nrm[k * 3 + 2]) : Vec3(0));
                    g->uvs.push_back(uv.size() == vcount * 2 ? Vec2(uv[k * 2], uv[k * 2 + 1]) : Vec2(0));
                    if (skinned) {
                        g->joints.emplace_back(jts[k * 4], jts[k * 4 + 1], jts[k * 4 + 2], jts[k * 4 + 3]);
                        g->weights.emplace_back(wts[k * 4], wts[k * 4 + 1], wts[k * 4 + 2], wts[k * 4 + 3]);
                    }
                }
                // One or two leftover indices at the end are dropped: 8 indices make two
                // triangles.
                for (size_t k = 0; k + 2 < idx.size(); k += 3) {
                    // Compared with this primitive's own count, before base is added, so an index
                    // cannot land on a vertex of another primitive.
                    if (idx[k] >= vcount || idx[k + 1] >= vcount || idx[k + 2] >= vcount) return fail("index out of range");
                    g->indices.insert(g->indices.end(), {base + idx[k], base + idx[k + 1], base + idx[k + 2]});
                }
                // The first primitive that names a material decides for the whole merged mesh.
                if (meshMaterial[i] < 0) meshMaterial[i] = prim.material;
            }
            if (!anySkin) {
                g->joints.clear();
                g->weights.clear();
            }
            bool noNormals = true;
            for (const auto& n : g->normals)
                if (n != Vec3(0)) { noNormals = false; break; }
            // Normals consisting purely of padding are cleared so that computeNormalsIfMissing
            // sees them as absent.
            if (noNormals) g->normals.clear();
            g->computeNormalsIfMissing();
            if (g->positions.empty()) continue;
            geometries[i] = g;
            out.push_back(g);
        }
        return true;
    }

    // Builds the object for a node and, recursively, its children. Null has two meanings: with
    // error set the file is bad, with error empty the node is not a scene object (a joint, light
    // picker, shadow method or fog) and its children are not visited. Callers must check error to
    // tell them apart.
    Object3DPtr buildNode(int index, int depth, std::vector<bool>& visited) {
        if (index < 0 || static_cast<size_t>(index) >= m.nodes.size() || depth > 64) { fail("bad node"); return nullptr; }
        // A glTF node has at most one parent. Refusing a second visit also stops loops in the
        // child links; the depth limit above bounds the recursion for long chains.
        if (visited[static_cast<size_t>(index)]) { fail("node used twice"); return nullptr; }
        visited[static_cast<size_t>(index)] = true;
        if (jointNodes.count(index)) return nullptr;
        const auto& n = m.nodes[static_cast<size_t>(index)];
        nlohmann::json extras = toJson(n.extras);
        // A "type" that is present but not a string makes value() throw; parseGlb catches that and
        // refuses the file. The same holds for the other value() calls here.
        const std::string type = extras.is_object() ? extras.value("type", std::string()) : std::string();

        if (type == "LightPicker") {
            auto lp = std::make_shared<LightPicker>();
            lp->name = n.name;
            lp->extras = extras;
            pickers.emplace_back(lp, extras);
            out.push_back(lp);
            return nullptr;
        }
        if (type == "SoftShadow" || type == "NearShadow") {
            auto sm = std::make_shared<ShadowMethod>();
            sm->name = n.name;
            sm->extras = extras;
            sm->kind = type == "NearShadow" ? ShadowKind::Near : ShadowKind::Soft;
            // Keys missing from the extras keep the defaults of ShadowMethod, which are passed in
            // as the fallback.
            sm->alpha = extras.value("alpha", sm->alpha);
            sm->epsilon = extras.value("epsilon", sm->epsilon);
            sm->numSamples = std::clamp(extras.value("numSamples", sm->numSamples), 1, 32);
            sm->range = extras.value("range", sm->range);
            sm->nearDistance = extras.value("nearDistance", sm->nearDistance);
            sm->fadeRatio = extras.value("fadeRatio", sm->fadeRatio);
            // The "light" and "base" names in the extras are resolved by run() after the tree is
            // complete.
            shadows.emplace_back(sm, extras);
            shadowsByName[n.name] = sm;
            out.push_back(sm);
            return nullptr;
        }
        if (type == "Fog") {
            auto fog = std::make_shared<FogMethod>();
            fog->name = n.name;
            fog->extras = extras;
            fog->minDistance = extras.value("minDistance", fog->minDistance);
            fog->maxDistance = extras.value("maxDistance", fog->maxDistance);
            fog->color = extras.value("color", fog->color);
            out.push_back(fog);
            return nullptr;
        }

        Object3DPtr obj;
        if (type == "DirectionalLight") {
            auto l = std::make_shared<DirectionalLight>(n.name);
            // Anything but three numbers leaves the default direction. The tiny z offset keeps a
            // zero vector from normalising to NaN: (0, 0, 0) comes out as (0, 0, 1).
            if (auto it = extras.find("direction"); it != extras.end() && it->is_array() && it->size() == 3 &&
                                                    (*it)[0].is_number() && (*it)[1].is_number() && (*it)[2].is_number())
                l->direction = glm::normalize(Vec3((*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()) + Vec3(0, 0, 1e-9f));
            l->color = extras.value("color", l->color);
            l->diffuse = extras.value("diffuse", l->diffuse);
            l->specular = extras.value("specular", l->specular);
            l->ambientColor = extras.value("ambientColor", l->ambientColor);
            l->ambient = extras.value("ambient", l->ambient);
            lightsByName[n.name] = l;
            obj = l;
        } else if (type == "ParticleSystem") {
            auto it = extras.find("particles");
            // Without a "particles" entry the description is built from a JSON null.
            obj = std::make_shared<ParticleSystem>(particleDescFromJson(it != extras.end() ? *it : nlohmann::json()), n.name);
        } else if (n.mesh >= 0) {
            if (static_cast<size_t>(n.mesh) >= m.meshes.size()) { fail("bad mesh index"); return nullptr; }
            // A mesh whose data was unusable still gets an (empty) geometry: callers clone it.
            GeometryPtr geo = geometries[static_cast<size_t>(n.mesh)];
            auto mesh = std::make_shared<Mesh>(geo ? geo : std::make_shared<Geometry>(), nullptr, n.name);
            const int mi = meshMaterial[static_cast<size_t>(n.mesh)];
            // Nodes with the same material index share one Material, so a change to it shows on
            // all of them. Without a usable index the node gets a default Material of its own,
            // which is not added to out.
            mesh->material = (mi >= 0 && static_cast<size_t>(mi) < materials.size()) ? materials[static_cast<size_t>(mi)]
                                                                                     : std::make_shared<Material>();
            if (n.skin >= 0) {
                if (static_cast<size_t>(n.skin) >= skins.size()) { fail("bad skin index"); return nullptr; }
                auto& sd = skins[static_cast<size_t>(n.skin)];
                if (mesh->geometry->skinned()) {
                    // Joint slots of the file -> our joint order, on this node's own copy (two
                    // nodes may share a mesh under different skins).
                    auto g = mesh->geometry->clone();
                    for (auto& j : g->joints)
                        for (int c = 0; c < 4; ++c) {
                            const unsigned slot = j[c];
                            // With remap 1, 0, 2 a vertex bound to slot 0 now refers to joint 1.
                            // Slots beyond the skin fall back to joint 0. A skin has at most 256
                            // joints, so the result fits in 16 bits.
                            j[c] = static_cast<uint16_t>(slot < sd.remap.size() ? sd.remap[slot] : 0);
                        }
                    // The shared geometry, which is also the one in out, keeps the file's slot
                    // numbers. Remapping it in place would translate it again for the next node
                    // that uses the mesh.
                    mesh->geometry = g;
                }
                // Each node gets its own Animator, while the skeleton and the clips are shared
                // through the skin.
                mesh->animator = std::make_shared<Animator>(sd.skeleton, sd.clips);
            }
            obj = mesh;
        } else {
            obj = std::make_shared<Object3D>(n.name);
        }
        obj->extras = extras;
        if (extras.is_object()) {
            if (auto it = extras.find("castsShadows"); it != extras.end() && it->is_boolean()) obj->castsShadows = it->get<bool>();
            if (auto it = extras.find("visible"); it != extras.end() && it->is_boolean()) obj->visible = it->get<bool>();
        }
        // Comes after the extras so that "castsShadows": true has no effect on a particle system.
        if (type == "ParticleSystem") obj->castsShadows = false;
        Vec3 t, s;
        Quat r;
        nodeTRS(n, t, r, s);
        obj->setTransform(composeTRS(t, r, s));
        for (int c : n.children) {
            if (auto child = buildNode(c, depth + 1, visited)) obj->addChild(child);
            // Checked after each child because a null child alone is not a failure.
            if (!error.empty()) return nullptr;
        }
        return obj;
    }

    // Builds translation * rotation * scale. Multiplying the rotation's columns by the scale
    // factors applies the scale first, along the object's own axes; the fourth column then holds
    // the translation.
    static Mat4 composeTRS(const Vec3& t, const Quat& r, const Vec3& s) {
        Mat4 mm = glm::mat4_cast(r);
        mm[0] *= s.x;
        mm[1] *= s.y;
        mm[2] *= s.z;
        mm[3] = Vec4(t, 1);
        return mm;
    }

    // Adds the objects of a finished tree to out. run() calls it per root and buildNode does not
    // register scene objects itself, so they are not entered twice.
    void registerTree(const Object3DPtr& o) {
        o->traverse([&](Object3D& x) {
            out.push_back(x.shared_from_this());
            return true;
        });
    }

    // The order matters: materials look up textures, animations look up joints, and nodes need
    // materials, meshes, skins and clips. Names are resolved last. On false the caller discards
    // whatever is already in out.
    bool run() {
        loadTextures();
        loadMaterials();
        if (!loadSkins() || !loadMeshes() || !loadAnimations()) return false;
        std::vector<bool> visited(m.nodes.size(), false);
        std::vector<int> roots;
        if (!m.scenes.empty()) {
            // A missing or invalid default scene falls back to the first one. Nodes that belong
            // only to other scenes are not built.
            const size_t si = (m.defaultScene >= 0 && static_cast<size_t>(m.defaultScene) < m.scenes.size())
                                  ? static_cast<size_t>(m.defaultScene) : 0;
            roots = m.scenes[si].nodes;
        } else {
            // Without scenes, the nodes that no other node lists as a child are taken as roots.
            std::vector<bool> isChild(m.nodes.size(), false);
            for (const auto& n : m.nodes)
                for (int c : n.children)
                    if (c >= 0 && static_cast<size_t>(c) < m.nodes.size()) isChild[static_cast<size_t>(c)] = true;
            for (size_t i = 0; i < m.nodes.size(); ++i)
                if (!isChild[i]) roots.push_back(static_cast<int>(i));
        }
        for (int r : roots) {
            auto obj = buildNode(r, 0, visited);
            if (!error.empty()) return false;
            if (obj) registerTree(obj);
        }
        // Light sets and shadows name their lights; resolve now that all lights exist.
        for (auto& [lp, ex] : pickers) {
            // Names that match no light are skipped without an error; the lights found keep the
            // order of the list.
            if (auto it = ex.find("lights"); it != ex.end() && it->is_array())
                for (const auto& ln : *it)
                    if (ln.is_string())
                        if (auto l = lightsByName.find(ln.get<std::string>()); l != lightsByName.end()) lp->lights.push_back(l->second);
        }
        for (auto& [sm, ex] : shadows) {
            if (auto l = lightsByName.find(ex.value("light", std::string())); l != lightsByName.end()) sm->light = l->second;
            // The comparison with sm keeps a shadow method that names itself from becoming its own
            // base.
            if (auto b = shadowsByName.find(ex.value("base", std::string())); b != shadowsByName.end() && b->second != sm)
                sm->base = b->second;
        }
        return true;
    }
};

// The glTF reader parses JSON recursively, so a file nested deeply enough (a few thousand
// arrays in "extras" will do) exhausts the stack. Exported models nest a dozen levels; the
// nesting is counted before the file reaches the reader.
constexpr int kMaxFileNesting = 256;

// Counts open brackets over the JSON chunk in one flat loop, without recursion. Strings have to be
// followed because brackets inside them do not nest: in "a\"[" the escaped quote does not end the
// string, so the bracket after it is not counted.
bool jsonNestedTooDeep(const uint8_t* data, size_t size) {
    if (size < 20 || std::memcmp(data, "glTF", 4) != 0) return false;  // the reader refuses it anyway
    // Reads a little-endian number byte by byte, whatever the host's byte order or alignment: the
    // bytes 10 01 00 00 (hex) give 0x110 = 272.
    auto u32 = [data](size_t at) {
        return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    };
    // A GLB has a 12-byte header, then the first chunk's length at 12, its type at 16 and its
    // content from 20. The stated length is cut to the bytes really present, so the scan stays
    // inside the buffer.
    const size_t length = std::min<size_t>(u32(12), size - 20);
    const uint8_t* json = data + 20;
    int depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = json[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // 256 open levels are accepted; the 257th ends the scan.
            if (++depth > kMaxFileNesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

// Entry point for a GLB held in memory. On true, out holds the assets with scene objects first; on
// false, out is empty and error says why. The caller's buffer is not needed afterwards, since the
// assets hold their own copies.
bool parseGlb(const uint8_t* data, size_t size, FileKind, std::vector<std::shared_ptr<Asset>>& out, std::string& error) {
    out.clear();
    error.clear();
    if (!data || size < 20) {
        error = "file too short";
        return false;
    }
    // 256 MiB. The limit also makes sure the size fits the unsigned int that tinygltf takes.
    if (size > (256u << 20)) {
        error = "file too large";
        return false;
    }
    if (jsonNestedTooDeep(data, size)) {
        error = "JSON nested deeper than " + std::to_string(kMaxFileNesting) + " levels";
        return false;
    }
    // Exceptions end here and become an ordinary error. They can come from JSON values of the
    // wrong type in extras, or from failed allocations.
    try {
        tinygltf::TinyGLTF gltf;
        // Has to be set before loading, as images are decoded during the LoadBinaryFromMemory
        // call.
        gltf.SetImageLoader(loadImage, nullptr);
        gltf.SetStoreOriginalJSONForExtrasAndExtensions(false);
        tinygltf::Model model;
        std::string err, warn;
        if (!gltf.LoadBinaryFromMemory(&model, &err, &warn, data, static_cast<unsigned int>(size))) {
            error = err.empty() ? "not a glTF binary" : err;
            while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
            return false;
        }
        // The first three fields are references to locals and parameters of this function, so the
        // loader must not outlive the call. The empty braces stand for its tables, in the order
        // they are declared.
        Loader loader{model, error, out, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
        if (!loader.run()) {
            out.clear();
            if (error.empty()) error = "malformed file";
            return false;
        }
        // Scene objects first: a node and its glTF mesh often share a name, and lookups by
        // name mean the node.
        std::stable_partition(out.begin(), out.end(),
                              [](const std::shared_ptr<Asset>& a) { return dynamic_cast<Object3D*>(a.get()) != nullptr; });
    } catch (const std::exception& e) {
        // Assets may already have been added when the exception came, so the partial result is
        // dropped.
        out.clear();
        error = std::string("malformed file: ") + e.what();
        return false;
    }
    return true;
}

}  // namespace engine
