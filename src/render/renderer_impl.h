/*
 * Gathers the GL object names, caches, scratch vectors and counters that the renderer's passes
 * work on in one Impl. For a 3D draw, drawView has the collector fill the list, gets buffers and
 * textures through meshFor and textureFor, and leaves the picture in sceneColor with haveScene and
 * sceneNew set. Cache entries pair GL names with a weak pointer to their source and a revision, so
 * holding one does not keep a game object alive. Scratch vectors are members so that their
 * capacity can carry over to the next use.
 */
#pragma once
// The renderer's insides, shared by its three parts: the GPU caches (gpu_cache.cpp), the 3D
// scene pass (scene_pass.cpp) and the window compose pass (compose_pass.cpp).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "engine/scene.h"
#include "render/atlas.h"
#include "render/canvas2d.h"
#include "render/gl.h"
#include "render/renderer.h"
#include "render/scene_list.h"
#include "render/shaders.h"
#include "runtime/display.h"

namespace render {

using engine::Mat4;
using engine::Vec3;
using engine::Vec4;

// Internal to the renderer's parts.
inline constexpr int kShadowSize = 1024;
inline constexpr int kAtlasSize = 2048;
inline constexpr int kAtlasPages = 4;
inline constexpr int kAtlasMaxItem = 512;  // bigger art keeps a texture of its own
// drawParticles stops a system at this many quads: 65536 vertices at four each, 98304 indices at
// six.
inline constexpr int kMaxQuads = 16384;

// The map holding these is keyed by raw address, which a new geometry can reuse once the old one
// dies; the weak pointer can tell the two apart.
struct GpuMesh {
  std::weak_ptr<engine::Geometry> source;
  uint32_t revision = 0;
  size_t vertices = 0;
  GLuint vao = 0, vbo = 0, ibo = 0;
  // The scene pass skips a mesh whose indexCount is 0.
  GLsizei indexCount = 0, indexCapacity = 0;
  size_t sourceIndices = 0;
  uint64_t lastFrame = 0;
};

struct GpuTexture {
  // Type-erased, so that an entry can stand for an engine texture or for a bitmap.
  std::weak_ptr<void> source;
  const void* key = nullptr;
  uint64_t revision = 0;
  GLuint id = 0;
  uint64_t lastFrame = 0;
};

struct AtlasSlot {
  std::weak_ptr<runtime::BitmapData> source;
  uint64_t revision = 0;
  int page = -1;
  AtlasRect rect;
  uint64_t epoch = 0;
  uint64_t lastFrame = 0;
};

struct TexRef {
  // The default rectangle spans the whole texture, as suits art that is not in the atlas.
  GLuint id = 0;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// Uniform values stay with the program between draws, so what varies by material must be set again
// for each item, switched-off features included.
struct MeshUniforms {
  GLint model, viewProj, lightViewProj, normalOffset, skinned, textured, tex, color, lit, lightDir, lightColor, ambient, wrap,
      shadowOn, shadowMap, shadowAlpha, shadowTexel, nearFade, fogOn, fogColor, fogRange, eye, ctMul, ctAdd;
};

struct Renderer::Impl {
  bool ready = false;
  Layout layout;
  FrameStats stats;
  SceneCollector collector;
  // Refilled by each 3D draw. Its items hold raw pointers into the scene, so do not read them
  // after the scene may have changed.
  SceneList list;
  Canvas2D canvas{sharedText()};

  GLuint meshProg = 0, depthProg = 0, quadProg = 0;
  MeshUniforms mu{};
  GLint depthModel = -1, depthViewProj = -1, depthSkinned = -1;
  GLint quadMvp = -1, quadTex = -1;
  GLuint jointsUbo = 0;

  GLuint shadowFbo = 0, shadowTex = 0;
  GLuint sceneFbo = 0, sceneColor = 0, sceneDepth = 0;
  int sceneW = 0, sceneH = 0;            // the 3D image, at the resolution scale
  int sceneForW = 0, sceneForH = 0;      // the window size it was made for
  float resScale = 1;
  // Multisampled drawing target, resolved into the scene image after each 3D draw.
  GLuint msaaFbo = 0, msaaColor = 0, msaaDepth = 0;
  // ensureSceneTarget sets samples to 0 if the multisampled framebuffer turns out incomplete.
  int samples = 0, maxSamples = 0;
  // False again whenever ensureSceneTarget remakes the image's storage, until drawView has filled
  // it.
  bool haveScene = false;

  GLuint quadVao = 0, quadVbo = 0, quadIbo = 0;
  GLuint white = 0, dot = 0;

  std::unordered_map<const engine::Geometry*, GpuMesh> meshes;
  std::unordered_map<const void*, GpuTexture> textures;
  std::vector<float> vertexScratch;
  std::vector<uint32_t> indexScratch;
  std::vector<uint8_t> pixelScratch;
  std::vector<Vertex2D> particleVerts;
  std::vector<Vertex2D> quadScratch;
  GLuint atlasTex[kAtlasPages] = {};
  std::vector<ShelfPacker> packers;
  std::unordered_map<const runtime::BitmapData*, AtlasSlot> slots;
  uint64_t atlasEpoch = 1;
  struct RunRef {
    GLuint tex;
    int first, quads;
  };
  std::vector<RunRef> runs;
  bool atlasResetPending = false;
  // The picture last composed, to skip a frame that would compose the same one again.
  bool sceneNew = false;  // a 3D image drawn since
  struct Shown {
    int windowW = 0, windowH = 0;
    std::vector<Vertex2D> vertices;
    std::vector<Batch2D> batches;
    std::vector<std::pair<const runtime::BitmapData*, uint64_t>> art;  // texture and its version
  } shown;
  uint64_t frame = 0;
  // Restarted by drawView, which copies the count to stats.drawCalls3D when it ends.
  int drawCalls = 0;

  ~Impl() { release(); }

  void release();
  static void destroyMesh(GpuMesh& m);
  bool init();
  static GLuint makeTexture(int w, int h, const uint8_t* px, bool smooth, bool mip, bool repeat = false);

  // --- caches -------------------------------------------------------------------------------

  GpuMesh* meshFor(const engine::Mesh& mesh);
  GLuint textureFor(const std::shared_ptr<engine::Texture>& t, const engine::Material& mat);
  GLuint textureFor(const runtime::BitmapData* raw, const std::vector<std::shared_ptr<runtime::BitmapData>>& keep);
  void premultiply(const runtime::BitmapData& data);
  TexRef texRef(const runtime::BitmapData* raw, const std::vector<std::shared_ptr<runtime::BitmapData>>& keep);
  void resetAtlasIfFull();
  void purge();

  // --- 3D -----------------------------------------------------------------------------------

  void ensureSceneTarget();
  void uploadPalette(const engine::Mesh& mesh);
  void drawShadowMap();
  void drawItem(const DrawItem& d, bool shadowReady);
  void drawParticles(const engine::Camera3D& cam);
  void drawSilhouettes();
  void drawFlat(const DrawItem& d, uint32_t color, float alpha);
  void drawView(engine::View3D& view);

  // --- compose -----------------------------------------------------------------------------

  bool present(const runtime::DisplayObject* root, const std::vector<const runtime::DisplayObject*>& overlays,
               bool onlyIfChanged);
  bool pictureChanged();
};

}  // namespace render
