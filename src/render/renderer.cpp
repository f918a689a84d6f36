#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <glm/gtc/type_ptr.hpp>

#include "engine/scene.h"
#include "render/atlas.h"
#include "render/canvas2d.h"
#include "render/gl.h"
#include "render/scene_list.h"
#include "render/shaders.h"
#include "runtime/display.h"

namespace render {

using engine::Mat4;
using engine::Vec3;
using engine::Vec4;

namespace {

constexpr int kShadowSize = 1024;
constexpr int kAtlasSize = 2048;
constexpr int kAtlasPages = 4;
constexpr int kAtlasMaxItem = 512;  // bigger art keeps a texture of its own
constexpr int kMaxQuads = 16384;

struct GpuMesh {
  std::weak_ptr<engine::Geometry> source;
  uint32_t revision = 0;
  size_t vertices = 0;
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei indexCount = 0, indexCapacity = 0;
  size_t sourceIndices = 0;
  uint64_t lastFrame = 0;
};

struct GpuTexture {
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
  GLuint id = 0;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

struct MeshUniforms {
  GLint model, viewProj, lightViewProj, normalOffset, skinned, textured, tex, color, lit, lightDir, lightColor, ambient, wrap,
      shadowOn, shadowMap, shadowAlpha, shadowTexel, nearFade, fogOn, fogColor, fogRange, eye, ctMul, ctAdd;
};

}  // namespace

struct Renderer::Impl {
  bool ready = false;
  Layout layout;
  FrameStats stats;
  SceneCollector collector;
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
  int samples = 0, maxSamples = 0;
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
  uint64_t frame = 0;
  int drawCalls = 0;

  ~Impl() { release(); }

  void release() {
    if (!ready) return;
    for (auto& [k, m] : meshes) destroyMesh(m);
    for (auto& [k, t] : textures) glDeleteTextures(1, &t.id);
    meshes.clear();
    textures.clear();
    GLuint texs[] = {shadowTex, sceneColor, white, dot};
    glDeleteTextures(4, texs);
    for (GLuint& t : atlasTex)
      if (t) glDeleteTextures(1, &t);
    GLuint rbs[] = {sceneDepth, msaaColor, msaaDepth};
    glDeleteRenderbuffers(3, rbs);
    GLuint fbos[] = {shadowFbo, sceneFbo, msaaFbo};
    glDeleteFramebuffers(3, fbos);
    GLuint bufs[] = {quadVbo, quadIbo, jointsUbo};
    glDeleteBuffers(3, bufs);
    glDeleteVertexArrays(1, &quadVao);
    glDeleteProgram(meshProg);
    glDeleteProgram(depthProg);
    glDeleteProgram(quadProg);
    ready = false;
  }

  static void destroyMesh(GpuMesh& m) {
    glDeleteVertexArrays(1, &m.vao);
    GLuint b[] = {m.vbo, m.ibo};
    glDeleteBuffers(2, b);
    m = {};
  }

  bool init() {
    meshProg = gl::program("mesh", shaders::kMeshVS, shaders::kMeshFS);
    depthProg = gl::program("depth", shaders::kDepthVS, shaders::kDepthFS);
    quadProg = gl::program("quad", shaders::kQuadVS, shaders::kQuadFS);
    if (!meshProg || !depthProg || !quadProg) return false;
    auto u = [&](const char* n) { return glGetUniformLocation(meshProg, n); };
    mu = {u("u_model"),      u("u_viewProj"),  u("u_lightViewProj"), u("u_normalOffset"), u("u_skinned"),    u("u_textured"),
          u("u_tex"),        u("u_color"),     u("u_lit"),           u("u_lightDir"),   u("u_lightColor"),
          u("u_ambient"),    u("u_wrap"),      u("u_shadowOn"),      u("u_shadowMap"),  u("u_shadowAlpha"),
          u("u_shadowTexel"), u("u_nearFade"), u("u_fogOn"),         u("u_fogColor"),   u("u_fogRange"),
          u("u_eye"),        u("u_ctMul"),     u("u_ctAdd")};
    depthModel = glGetUniformLocation(depthProg, "u_model");
    depthViewProj = glGetUniformLocation(depthProg, "u_viewProj");
    depthSkinned = glGetUniformLocation(depthProg, "u_skinned");
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // Four samples smooth the edges for the price of a resolve; ZANMORA_MSAA=0 turns it off.
    samples = std::min(4, std::max(0, maxSamples));
    if (const char* env = std::getenv("ZANMORA_MSAA")) samples = std::clamp(std::atoi(env), 0, std::max(0, maxSamples));
    if (samples == 1) samples = 0;
    quadMvp = glGetUniformLocation(quadProg, "u_mvp");
    quadTex = glGetUniformLocation(quadProg, "u_tex");

    glGenBuffers(1, &jointsUbo);
    glBindBuffer(GL_UNIFORM_BUFFER, jointsUbo);
    glBufferData(GL_UNIFORM_BUFFER, shaders::kMaxJoints * sizeof(Mat4), nullptr, GL_DYNAMIC_DRAW);
    for (GLuint p : {meshProg, depthProg}) {
      GLuint idx = glGetUniformBlockIndex(p, "Joints");
      if (idx != GL_INVALID_INDEX) glUniformBlockBinding(p, idx, 0);
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, jointsUbo);

    // Shadow map: a depth texture compared in the sampler (filtered 3 x 3 in the shader).
    glGenTextures(1, &shadowTex);
    glBindTexture(GL_TEXTURE_2D, shadowTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kShadowSize, kShadowSize, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &shadowFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex, 0);
    GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      std::fprintf(stderr, "zanmora: shadow map unavailable; drawing without shadows\n");
      glDeleteFramebuffers(1, &shadowFbo);
      shadowFbo = 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Quads: one index buffer for every batch, a streamed vertex buffer.
    glGenVertexArrays(1, &quadVao);
    glBindVertexArray(quadVao);
    glGenBuffers(1, &quadVbo);
    glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
    glBufferData(GL_ARRAY_BUFFER, kMaxQuads * 4 * sizeof(Vertex2D), nullptr, GL_STREAM_DRAW);
    std::vector<uint32_t> idx(size_t(kMaxQuads) * 6);
    for (uint32_t q = 0; q < uint32_t(kMaxQuads); ++q) {
      const uint32_t b = q * 4;
      const uint32_t tri[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
      std::memcpy(&idx[q * 6], tri, sizeof tri);
    }
    glGenBuffers(1, &quadIbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
    const GLsizei stride = sizeof(Vertex2D);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex2D, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex2D, u)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex2D, mul)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex2D, add)));
    glBindVertexArray(0);

    uint8_t w[4] = {255, 255, 255, 255};
    white = makeTexture(1, 1, w, false, false);
    // A soft round sprite for particles (premultiplied white).
    constexpr int kDot = 32;
    std::vector<uint8_t> d(kDot * kDot * 4);
    for (int y = 0; y < kDot; ++y)
      for (int x = 0; x < kDot; ++x) {
        float dx = (x + 0.5f) / kDot * 2 - 1, dy = (y + 0.5f) / kDot * 2 - 1;
        float a = std::clamp(1.f - std::sqrt(dx * dx + dy * dy), 0.f, 1.f);
        a = a * a * (3 - 2 * a);
        uint8_t v = uint8_t(a * 255);
        uint8_t* p = &d[(size_t(y) * kDot + x) * 4];
        p[0] = p[1] = p[2] = p[3] = v;
      }
    dot = makeTexture(kDot, kDot, d.data(), true, false);
    particleVerts.reserve(4096);
    quadScratch.reserve(4096);
    for (int p = 0; p < kAtlasPages; ++p) packers.emplace_back(kAtlasSize, kAtlasSize, 1);
    gl::checkErrors("renderer init");
    ready = true;
    return true;
  }

  static GLuint makeTexture(int w, int h, const uint8_t* px, bool smooth, bool mip, bool repeat = false) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    if (mip) glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    smooth ? (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR) : (mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, smooth ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    return t;
  }

  // --- caches -------------------------------------------------------------------------------

  GpuMesh* meshFor(const engine::Mesh& mesh) {
    const engine::Geometry* g = mesh.geometry.get();
    GpuMesh& m = meshes[g];
    m.lastFrame = frame;
    auto live = m.source.lock();
    if (m.vao && live.get() == g && m.revision == g->revision && m.vertices == g->positions.size()) return &m;
    // Geometry that changes every frame (a blade's trail) keeps its buffers: same sizes, new data.
    const bool inPlace = m.vao && live.get() == g && m.vertices == g->positions.size() && m.sourceIndices == g->indices.size();
    if (m.vao && !inPlace) destroyMesh(m);
    m.source = mesh.geometry;
    m.revision = g->revision;
    m.vertices = g->positions.size();
    m.sourceIndices = g->indices.size();
    const size_t n = g->positions.size();
    const bool hasN = g->normals.size() == n, hasUv = g->uvs.size() == n, skin = g->skinned() && g->weights.size() == n;
    vertexScratch.assign(n * 16, 0.f);
    for (size_t i = 0; i < n; ++i) {
      float* v = &vertexScratch[i * 16];
      v[0] = g->positions[i].x; v[1] = g->positions[i].y; v[2] = g->positions[i].z;
      Vec3 nn = hasN ? g->normals[i] : Vec3(0, 1, 0);
      v[3] = nn.x; v[4] = nn.y; v[5] = nn.z;
      if (hasUv) { v[6] = g->uvs[i].x; v[7] = g->uvs[i].y; }
      if (skin) {
        for (int k = 0; k < 4; ++k) v[8 + k] = float(std::min<int>(g->joints[i][k], shaders::kMaxJoints - 1));
        for (int k = 0; k < 4; ++k) v[12 + k] = g->weights[i][k];
      } else {
        v[12] = 1;
      }
    }
    // Indices pointing past the vertices would read out of bounds on some drivers.
    indexScratch.clear();
    for (size_t i = 0; i + 2 < g->indices.size(); i += 3)
      if (g->indices[i] < n && g->indices[i + 1] < n && g->indices[i + 2] < n)
        indexScratch.insert(indexScratch.end(), {g->indices[i], g->indices[i + 1], g->indices[i + 2]});
    if (inPlace) {
      glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
      glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertexScratch.size() * 4), vertexScratch.data());
      glBindVertexArray(m.vao);
      if (GLsizei(indexScratch.size()) <= m.indexCapacity) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(indexScratch.size() * 4), indexScratch.data());
        m.indexCount = GLsizei(indexScratch.size());
      }
      glBindVertexArray(0);
      return &m;
    }
    glGenVertexArrays(1, &m.vao);
    glBindVertexArray(m.vao);
    glGenBuffers(1, &m.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexScratch.size() * 4), vertexScratch.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &m.ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexScratch.size() * 4), indexScratch.data(), GL_STATIC_DRAW);
    const GLsizei stride = 16 * 4;
    const int sizes[5] = {3, 3, 2, 4, 4};
    const int offs[5] = {0, 3, 6, 8, 12};
    for (int a = 0; a < 5; ++a) {
      glEnableVertexAttribArray(GLuint(a));
      glVertexAttribPointer(GLuint(a), sizes[a], GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(size_t(offs[a]) * 4));
    }
    glBindVertexArray(0);
    m.indexCount = GLsizei(indexScratch.size());
    m.indexCapacity = m.indexCount;
    return &m;
  }

  GLuint textureFor(const std::shared_ptr<engine::Texture>& t, const engine::Material& mat) {
    if (!t || t->width <= 0 || t->height <= 0 || t->rgba.size() < size_t(t->width) * t->height * 4) return white;
    GpuTexture& g = textures[t.get()];
    g.lastFrame = frame;
    auto live = g.source.lock();
    if (g.id && live.get() == t.get() && g.revision == t->revision) return g.id;
    if (g.id) glDeleteTextures(1, &g.id);
    g.source = t;
    g.key = t.get();
    g.revision = t->revision;
    g.id = makeTexture(t->width, t->height, t->rgba.data(), mat.smooth, mat.mipmap, mat.repeat);
    return g.id;
  }

  GLuint textureFor(const runtime::BitmapData* raw, const std::vector<std::shared_ptr<runtime::BitmapData>>& keep) {
    std::shared_ptr<runtime::BitmapData> data;
    for (auto it = keep.rbegin(); it != keep.rend(); ++it)
      if (it->get() == raw) {
        data = *it;
        break;
      }
    if (!data || data->disposed() || data->pixels().size() < size_t(data->width()) * data->height() * 4) return 0;
    GpuTexture& g = textures[raw];
    g.lastFrame = frame;
    auto live = g.source.lock();
    if (g.id && live.get() == raw && g.revision == data->version()) return g.id;
    g.source = data;
    g.key = raw;
    g.revision = data->version();
    // Straight alpha in, premultiplied on the GPU so filtered edges stay clean.
    premultiply(*data);
    if (!g.id) {
      g.id = makeTexture(data->width(), data->height(), pixelScratch.data(), true, false);
    } else {
      glBindTexture(GL_TEXTURE_2D, g.id);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, data->width(), data->height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   pixelScratch.data());
    }
    return g.id;
  }

  void premultiply(const runtime::BitmapData& data) {
    const auto& px = data.pixels();
    pixelScratch.resize(px.size());
    for (size_t i = 0; i < px.size(); i += 4) {
      unsigned a = px[i + 3];
      pixelScratch[i] = uint8_t(px[i] * a / 255);
      pixelScratch[i + 1] = uint8_t(px[i + 1] * a / 255);
      pixelScratch[i + 2] = uint8_t(px[i + 2] * a / 255);
      pixelScratch[i + 3] = uint8_t(a);
    }
  }

  // Small art lives in the atlas pages; large art and overflow get textures of their own.
  TexRef texRef(const runtime::BitmapData* raw, const std::vector<std::shared_ptr<runtime::BitmapData>>& keep) {
    std::shared_ptr<runtime::BitmapData> data;
    for (auto it = keep.rbegin(); it != keep.rend(); ++it)
      if (it->get() == raw) {
        data = *it;
        break;
      }
    if (!data || data->disposed() || data->pixels().size() < size_t(data->width()) * data->height() * 4) return {};
    int w = data->width(), h = data->height();
    if (w > kAtlasMaxItem || h > kAtlasMaxItem) return {textureFor(raw, keep), 0, 0, 1, 1};
    AtlasSlot& slot = slots[raw];
    slot.lastFrame = frame;
    bool same = slot.source.lock() == data && slot.epoch == atlasEpoch && slot.page >= 0;
    if (!same || slot.rect.w != w || slot.rect.h != h) {
      std::optional<AtlasRect> r;
      int page = -1;
      for (int p = 0; p < kAtlasPages && !r; ++p)
        if ((r = packers[p].alloc(w, h))) page = p;
      if (r && !atlasTex[page]) {  // pages are made as they are needed
        glGenTextures(1, &atlasTex[page]);
        glBindTexture(GL_TEXTURE_2D, atlasTex[page]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kAtlasSize, kAtlasSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      }
      if (!r) {
        // Full: start the pages over next frame; this frame the item draws on its own.
        atlasResetPending = true;
        slots.erase(raw);
        return {textureFor(raw, keep), 0, 0, 1, 1};
      }
      slot.source = data;
      slot.page = page;
      slot.rect = *r;
      slot.epoch = atlasEpoch;
      slot.revision = 0;
    }
    if (slot.revision != data->version()) {
      slot.revision = data->version();
      premultiply(*data);
      glBindTexture(GL_TEXTURE_2D, atlasTex[slot.page]);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, slot.rect.x, slot.rect.y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixelScratch.data());
    }
    // Half a texel in from the edge, so filtering never reaches the neighbours.
    const float inv = 1.f / kAtlasSize;
    return {atlasTex[slot.page], (slot.rect.x + 0.5f) * inv, (slot.rect.y + 0.5f) * inv,
            (slot.rect.x + w - 0.5f) * inv, (slot.rect.y + h - 0.5f) * inv};
  }

  void resetAtlasIfFull() {
    if (!atlasResetPending) return;
    atlasResetPending = false;
    ++atlasEpoch;
    for (auto& p : packers) p.reset();
    slots.clear();
  }

  void purge() {
    for (auto it = slots.begin(); it != slots.end();)
      it = (it->second.source.expired() || frame - it->second.lastFrame > 1800) ? slots.erase(it) : std::next(it);
    for (auto it = meshes.begin(); it != meshes.end();) {
      if (it->second.source.expired() || frame - it->second.lastFrame > 1800) {
        destroyMesh(it->second);
        it = meshes.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = textures.begin(); it != textures.end();) {
      if (it->second.source.expired() || frame - it->second.lastFrame > 1800) {
        glDeleteTextures(1, &it->second.id);
        it = textures.erase(it);
      } else {
        ++it;
      }
    }
  }

  // --- 3D -----------------------------------------------------------------------------------

  void ensureSceneTarget() {
    const int w = std::max(1, int(std::lround(layout.windowW * resScale)));
    const int h = std::max(1, int(std::lround(layout.windowH * resScale)));
    if (sceneFbo && sceneW == w && sceneH == h) {
      sceneForW = layout.windowW;
      sceneForH = layout.windowH;
      return;
    }
    if (!sceneFbo) {
      glGenFramebuffers(1, &sceneFbo);
      glGenTextures(1, &sceneColor);
      glGenRenderbuffers(1, &sceneDepth);
    }
    sceneW = w;
    sceneH = h;
    sceneForW = layout.windowW;
    sceneForH = layout.windowH;
    glBindTexture(GL_TEXTURE_2D, sceneColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, sceneW, sceneH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindRenderbuffer(GL_RENDERBUFFER, sceneDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, sceneW, sceneH);
    glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, sceneDepth);
    if (samples > 1) {
      if (!msaaFbo) {
        glGenFramebuffers(1, &msaaFbo);
        glGenRenderbuffers(1, &msaaColor);
        glGenRenderbuffers(1, &msaaDepth);
      }
      glBindRenderbuffer(GL_RENDERBUFFER, msaaColor);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, sceneW, sceneH);
      glBindRenderbuffer(GL_RENDERBUFFER, msaaDepth);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, sceneW, sceneH);
      glBindFramebuffer(GL_FRAMEBUFFER, msaaFbo);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaaDepth);
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "zanmora: multisampling unavailable; drawing without it\n");
        samples = 0;
      }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    haveScene = false;
  }

  void uploadPalette(const engine::Mesh& mesh) {
    const auto& pal = mesh.animator->skinningMatrices();
    size_t n = std::min<size_t>(pal.size(), shaders::kMaxJoints);
    if (n == 0) return;
    glBindBuffer(GL_UNIFORM_BUFFER, jointsUbo);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(n * sizeof(Mat4)), pal.data());
  }

  void drawShadowMap() {
    if (!shadowFbo || !list.shadow || list.casters.empty()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    glViewport(0, 0, kShadowSize, kShadowSize);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_CULL_FACE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(2.f, 4.f);
    glUseProgram(depthProg);
    glUniformMatrix4fv(depthViewProj, 1, GL_FALSE, glm::value_ptr(list.lightViewProj));
    for (const DrawItem& d : list.casters) {
      GpuMesh* m = meshFor(*d.mesh);
      if (!m->indexCount) continue;
      bool skinned = d.mesh->animator && d.mesh->geometry->skinned();
      if (skinned) uploadPalette(*d.mesh);
      glUniform1i(depthSkinned, skinned);
      glUniformMatrix4fv(depthModel, 1, GL_FALSE, glm::value_ptr(d.world));
      glBindVertexArray(m->vao);
      glDrawElements(GL_TRIANGLES, m->indexCount, GL_UNSIGNED_INT, nullptr);
      ++drawCalls;
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
  }

  void drawItem(const DrawItem& d, bool shadowReady) {
    GpuMesh* m = meshFor(*d.mesh);
    if (!m->indexCount) return;
    static const engine::Material kDefault;
    const engine::Material& mat = d.material ? *d.material : kDefault;
    bool skinned = d.mesh->animator && d.mesh->geometry->skinned();
    if (skinned) uploadPalette(*d.mesh);
    glUniform1i(mu.skinned, skinned);
    glUniformMatrix4fv(mu.model, 1, GL_FALSE, glm::value_ptr(d.world));

    bool textured = mat.texture != nullptr;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textured ? textureFor(mat.texture, mat) : white);
    glUniform1i(mu.textured, textured);
    Vec3 c = textured ? Vec3(1) : engine::rgb(mat.color);
    glUniform4f(mu.color, c.r, c.g, c.b, mat.alpha);
    glUniform1i(mu.lit, mat.lit);
    if (mat.lit) {
      const engine::DirectionalLight* light = nullptr;
      if (mat.lightPicker && !mat.lightPicker->lights.empty()) light = mat.lightPicker->lights.front().get();
      Vec3 dir = light ? light->direction : Vec3(-0.4f, -1.f, -0.3f);
      if (glm::length(dir) < 1e-6f) dir = Vec3(0, -1, 0);
      dir = -glm::normalize(dir);
      Vec3 lc = light ? engine::rgb(light->color) * light->diffuse : Vec3(0.7f);
      Vec3 amb = light ? engine::rgb(light->ambientColor) * light->ambient : Vec3(0.45f);
      glUniform3f(mu.lightDir, dir.x, dir.y, dir.z);
      glUniform3f(mu.lightColor, lc.r, lc.g, lc.b);
      glUniform3f(mu.ambient, amb.r, amb.g, amb.b);
      glUniform1f(mu.wrap, mat.diffuseWrap);
      bool shadow = shadowReady && mat.shadowMethod;
      glUniform1i(mu.shadowOn, shadow);
      if (shadow) {
        const engine::ShadowMethod& eff = mat.shadowMethod->effective();
        glUniform1f(mu.shadowAlpha, std::clamp(eff.alpha, 0.f, 1.f));
        glUniform1f(mu.nearFade, mat.shadowMethod->kind == engine::ShadowKind::Near ? mat.shadowMethod->nearDistance : 0.f);
      }
    } else {
      glUniform1i(mu.shadowOn, 0);
    }
    glUniform1i(mu.fogOn, mat.fogMethod != nullptr);
    if (mat.fogMethod) {
      Vec3 fc = engine::rgb(mat.fogMethod->color);
      glUniform3f(mu.fogColor, fc.r, fc.g, fc.b);
      glUniform2f(mu.fogRange, mat.fogMethod->minDistance, mat.fogMethod->maxDistance);
    }
    if (mat.colorTransform) {
      const auto& ct = *mat.colorTransform;
      glUniform4f(mu.ctMul, ct.redMultiplier, ct.greenMultiplier, ct.blueMultiplier, ct.alphaMultiplier);
      glUniform4f(mu.ctAdd, ct.redOffset / 255.f, ct.greenOffset / 255.f, ct.blueOffset / 255.f, ct.alphaOffset / 255.f);
    } else {
      glUniform4f(mu.ctMul, 1, 1, 1, 1);
      glUniform4f(mu.ctAdd, 0, 0, 0, 0);
    }
    // Faces are not culled: the generated models do not all wind the same way, and a label
    // plane must show from whichever side the camera ends up on. Depth testing keeps the
    // hidden side of closed shapes from costing more than its rasterisation.
    (void)mat.bothSides;
    glBindVertexArray(m->vao);
    glDrawElements(GL_TRIANGLES, m->indexCount, GL_UNSIGNED_INT, nullptr);
    ++drawCalls;
  }

  void drawParticles(const engine::Camera3D& cam) {
    if (list.particles.empty()) return;
    Mat4 camWorld = glm::inverse(list.view);
    Vec3 right = glm::normalize(Vec3(camWorld[0])), up = glm::normalize(Vec3(camWorld[1]));
    glUseProgram(quadProg);
    glUniformMatrix4fv(quadMvp, 1, GL_FALSE, glm::value_ptr(list.viewProj));
    glUniform1i(quadTex, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, dot);
    glBindVertexArray(quadVao);
    glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    (void)cam;
    for (const ParticleItem& item : list.particles) {
      const engine::ParticleSystem& ps = *item.system;
      const engine::ParticleDesc& desc = ps.desc();
      float scale = glm::length(Vec3(item.world[0]));
      particleVerts.clear();
      for (const engine::Particle& p : ps.particles()) {
        if (p.lifeMs <= 0) continue;
        if (particleVerts.size() / 4 >= size_t(kMaxQuads)) break;
        Vec3 c = Vec3(item.world * Vec4(p.position, 1));
        float half = ps.sizeOf(p) * scale * 0.5f;
        Vec3 ax = right * half, ay = up * half;
        if (!desc.billboard) {
          Vec3 vel = Vec3(item.world * Vec4(p.velocity, 0));
          float speed = glm::length(vel);
          if (speed > 1e-4f) {
            Vec3 along = vel / speed;
            Vec3 side = glm::cross(along, c - list.eye);
            float sl = glm::length(side);
            side = sl > 1e-4f ? side / sl : right;
            ay = along * (half + speed * desc.stretch * 0.5f);
            ax = side * half;
          }
        }
        Vec4 col = ps.colorOf(p);
        const Vec3 corners[4] = {c - ax - ay, c + ax - ay, c + ax + ay, c - ax + ay};
        const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k)
          particleVerts.push_back({corners[k].x, corners[k].y, corners[k].z, us[k], vs[k], {col.r, col.g, col.b, col.a}, {0, 0, 0, 0}});
      }
      if (particleVerts.empty()) continue;
      if (desc.additive) glBlendFunc(GL_ONE, GL_ONE);
      else glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(particleVerts.size() * sizeof(Vertex2D)), particleVerts.data());
      glDrawElements(GL_TRIANGLES, GLsizei(particleVerts.size() / 4 * 6), GL_UNSIGNED_INT, nullptr);
      ++drawCalls;
    }
    glDepthMask(GL_TRUE);
  }

  void drawView(engine::View3D& view) {
    if (!ready) return;
    ++stats.viewDraws;
    drawCalls = 0;
    ensureSceneTarget();
    const Fit d2w = layout.deviceToWindow;
    // The view rectangle: position in canvas units, size in device pixels.
    float vx = d2w.toTargetX(layout.canvasToDevice.toTargetX(view.x));
    float vy = d2w.toTargetY(layout.canvasToDevice.toTargetY(view.y));
    float vw = view.width() * d2w.scale, vh = view.height() * d2w.scale;
    if (!(vw >= 1 && vh >= 1)) {
      vw = layout.deviceW * d2w.scale;
      vh = layout.deviceH * d2w.scale;
      vx = d2w.offsetX;
      vy = d2w.offsetY;
    }
    collector.collect(view, vw / vh, list);
    stats.triangles = list.triangles;
    stats.culled = list.culled;
    stats.casters = (shadowFbo && list.shadow) ? int(list.casters.size()) : 0;

    drawShadowMap();
    bool shadowReady = shadowFbo && list.shadow && !list.casters.empty();

    const bool msaa = samples > 1 && msaaFbo;
    glBindFramebuffer(GL_FRAMEBUFFER, msaa ? msaaFbo : sceneFbo);
    glViewport(0, 0, sceneW, sceneH);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Window pixels to the image's pixels.
    const float kx = float(sceneW) / float(std::max(1, layout.windowW)), ky = float(sceneH) / float(std::max(1, layout.windowH));
    // Only the emulated screen shows the view's background; the letterbox stays black.
    int sx = int(std::lround(d2w.offsetX * kx)), sw = int(std::lround(layout.deviceW * d2w.scale * kx));
    int sh = int(std::lround(layout.deviceH * d2w.scale * ky));
    int sy = sceneH - int(std::lround(d2w.offsetY * ky)) - sh;
    glEnable(GL_SCISSOR_TEST);
    glScissor(sx, sy, sw, sh);
    Vec3 bg = engine::rgb(view.backgroundColor);
    glClearColor(bg.r, bg.g, bg.b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(int(std::lround(vx * kx)), sceneH - int(std::lround((vy + vh) * ky)), int(std::lround(vw * kx)),
               int(std::lround(vh * ky)));

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    // The engine's world is left-handed: its front faces wind clockwise on screen.
    glFrontFace(GL_CW);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(meshProg);
    glUniformMatrix4fv(mu.viewProj, 1, GL_FALSE, glm::value_ptr(list.viewProj));
    glUniformMatrix4fv(mu.lightViewProj, 1, GL_FALSE, glm::value_ptr(list.lightViewProj));
    glUniform3f(mu.eye, list.eye.x, list.eye.y, list.eye.z);
    glUniform1i(mu.tex, 0);
    glUniform1i(mu.shadowMap, 1);
    glUniform1f(mu.shadowTexel, 1.f / kShadowSize);
    // About one and a half shadow-map texels of the square the map covers.
    glUniform1f(mu.normalOffset, collector.shadowExtent * 2 / kShadowSize * 1.5f);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, shadowTex);
    for (const DrawItem& d : list.opaque) drawItem(d, shadowReady);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    for (const DrawItem& d : list.transparent) {
      if (d.material && d.material->blendMode == engine::BlendMode::Add) glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      else glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      drawItem(d, shadowReady);
    }
    glDepthMask(GL_TRUE);
    if (view.camera()) drawParticles(*view.camera());
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    if (msaa) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, msaaFbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, sceneFbo);
      glBlitFramebuffer(0, 0, sceneW, sceneH, 0, 0, sceneW, sceneH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    haveScene = true;
    stats.samples = msaa ? samples : 0;
    stats.resolution = resScale;
    stats.drawCalls3D = drawCalls;
    stats.glErrors += gl::checkErrors("3D view");
  }

  // --- compose -----------------------------------------------------------------------------

  void present(const runtime::DisplayObject* root, const std::vector<const runtime::DisplayObject*>& overlays) {
    if (!ready) return;
    ++frame;
    ++stats.frames;
    int calls = stats.drawCalls3D;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, layout.windowW, layout.windowH);
    glDisable(GL_SCISSOR_TEST);
    if (haveScene && sceneForW == layout.windowW && sceneForH == layout.windowH) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, sceneFbo);
      const bool same = sceneW == layout.windowW && sceneH == layout.windowH;
      glBlitFramebuffer(0, 0, sceneW, sceneH, 0, 0, layout.windowW, layout.windowH, GL_COLOR_BUFFER_BIT,
                        same ? GL_NEAREST : GL_LINEAR);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      ++calls;
    } else {
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    Fit c2w = layout.canvasToWindow();
    if (root) canvas.build(*root, c2w);
    else canvas.build(runtime::Container(), c2w);
    for (const runtime::DisplayObject* o : overlays)
      if (o) canvas.append(*o, c2w);
    const auto& verts = canvas.vertices();
    if (!verts.empty()) {
      const Fit d2w = layout.deviceToWindow;
      int sx = int(std::lround(d2w.offsetX)), sw = int(std::lround(layout.deviceW * d2w.scale));
      int sh = int(std::lround(layout.deviceH * d2w.scale));
      int sy = layout.windowH - int(std::lround(d2w.offsetY)) - sh;
      glEnable(GL_SCISSOR_TEST);
      glScissor(sx, sy, sw, sh);
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_CULL_FACE);
      glUseProgram(quadProg);
      Mat4 ortho = glm::orthoRH_NO(0.f, float(layout.windowW), float(layout.windowH), 0.f, -1.f, 1.f);
      glUniformMatrix4fv(quadMvp, 1, GL_FALSE, glm::value_ptr(ortho));
      glUniform1i(quadTex, 0);
      glActiveTexture(GL_TEXTURE0);
      glBindVertexArray(quadVao);
      glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
      size_t count = std::min(verts.size(), size_t(kMaxQuads) * 4);
      resetAtlasIfFull();
      // Resolve each run's texture, move its UVs into the atlas, and merge neighbouring runs
      // that end up on the same texture into one draw.
      quadScratch.assign(verts.begin(), verts.begin() + long(count));
      runs.clear();
      for (const Batch2D& b : canvas.batches()) {
        if (size_t(b.firstQuad + b.quads) * 4 > count) break;
        TexRef t = texRef(b.texture, canvas.textures());
        if (!t.id) {
          // Nothing to show: keep the quads out of the draw by making them empty.
          for (int q = b.firstQuad; q < b.firstQuad + b.quads; ++q)
            for (int k = 0; k < 4; ++k) quadScratch[size_t(q) * 4 + k].mul[3] = quadScratch[size_t(q) * 4 + k].add[3] = 0;
          continue;
        }
        for (int q = b.firstQuad; q < b.firstQuad + b.quads; ++q)
          for (int k = 0; k < 4; ++k) {
            Vertex2D& v = quadScratch[size_t(q) * 4 + k];
            v.u = t.u0 + v.u * (t.u1 - t.u0);
            v.v = t.v0 + v.v * (t.v1 - t.v0);
          }
        if (!runs.empty() && runs.back().tex == t.id && runs.back().first + runs.back().quads == b.firstQuad)
          runs.back().quads += b.quads;
        else
          runs.push_back({t.id, b.firstQuad, b.quads});
      }
      glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * sizeof(Vertex2D)), quadScratch.data());
      for (const RunRef& r : runs) {
        glBindTexture(GL_TEXTURE_2D, r.tex);
        glDrawElements(GL_TRIANGLES, r.quads * 6, GL_UNSIGNED_INT,
                       reinterpret_cast<void*>(size_t(r.first) * 6 * sizeof(uint32_t)));
        ++calls;
      }
      glBindVertexArray(0);
      glDisable(GL_BLEND);
      glDisable(GL_SCISSOR_TEST);
    }
    stats.drawCalls = calls;
    if (frame % 300 == 0) purge();
    stats.glErrors += gl::checkErrors("present");
  }
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}
Renderer::~Renderer() = default;

bool Renderer::init() { return impl_->init(); }
bool Renderer::ready() const { return impl_->ready; }
void Renderer::setLayout(const Layout& l) { impl_->layout = l; }
const Layout& Renderer::layout() const { return impl_->layout; }
void Renderer::drawView(engine::View3D& view) { impl_->drawView(view); }
void Renderer::present(const runtime::DisplayObject* root, const std::vector<const runtime::DisplayObject*>& overlays) {
  impl_->present(root, overlays);
}
const FrameStats& Renderer::stats() const { return impl_->stats; }
void Renderer::setResolutionScale(float scale) {
  impl_->resScale = std::isfinite(scale) ? std::clamp(scale, 0.5f, 1.f) : 1.f;
}
float Renderer::resolutionScale() const { return impl_->resScale; }
TextRenderer& Renderer::text() { return sharedText(); }

Image Renderer::capture() const {
  Image img;
  const Layout& l = impl_->layout;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  img.width = l.windowW;
  img.height = l.windowH;
  img.rgba = gl::readPixels(l.windowW, l.windowH);
  return img;
}

}  // namespace render
