/*
 * Creates and frees the renderer's GL objects and forwards the public calls to Impl. init builds
 * the programs, the joint buffer, the shadow map, the quad buffers and two small textures, and
 * sets ready only at its end; release does nothing until then. Both need the GL context to be
 * current, as does capture. Drawing itself goes through Impl's drawView and present, while the
 * layout, the statistics and the resolution scale are kept in Impl as shared state.
 */
#include "render/renderer_impl.h"

namespace render {

void Renderer::Impl::release() {
  // Together with the reset at the end, this makes a second call do nothing.
  if (!ready) return;
  for (auto& [k, m] : meshes) destroyMesh(m);
  for (auto& [k, t] : textures) glDeleteTextures(1, &t.id);
  meshes.clear();
  textures.clear();
  // GL ignores the name 0 when deleting, so objects that were never made need no test here or
  // below.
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

void Renderer::Impl::destroyMesh(GpuMesh& m) {
  glDeleteVertexArrays(1, &m.vao);
  GLuint b[] = {m.vbo, m.ibo};
  glDeleteBuffers(2, b);
  // Zeroing the names means that destroying the same mesh again deletes nothing.
  m = {};
}

bool Renderer::Impl::init() {
  meshProg = gl::program("mesh", shaders::kMeshVS, shaders::kMeshFS);
  depthProg = gl::program("depth", shaders::kDepthVS, shaders::kDepthFS);
  quadProg = gl::program("quad", shaders::kQuadVS, shaders::kQuadFS);
  // Leaves ready false, so the renderer does not count as usable.
  if (!meshProg || !depthProg || !quadProg) return false;
  auto u = [&](const char* n) { return glGetUniformLocation(meshProg, n); };
  // The values fill mu in the order its fields are declared, so a new uniform must take the same
  // place in both; a mix-up of equal types compiles and sets the wrong one. A name the shader does
  // not use gives -1, which glUniform calls ignore.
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
  // Capped at what the driver offers. Text that is not a number reads as 0 and also turns
  // multisampling off.
  if (const char* env = std::getenv("ZANMORA_MSAA")) samples = std::clamp(std::atoi(env), 0, std::max(0, maxSamples));
  // One sample would cost a resolve and smooth nothing, so it counts as off.
  if (samples == 1) samples = 0;
  quadMvp = glGetUniformLocation(quadProg, "u_mvp");
  quadTex = glGetUniformLocation(quadProg, "u_tex");

  glGenBuffers(1, &jointsUbo);
  glBindBuffer(GL_UNIFORM_BUFFER, jointsUbo);
  // Reserves room for kMaxJoints matrices; the contents are undefined until some are uploaded.
  glBufferData(GL_UNIFORM_BUFFER, shaders::kMaxJoints * sizeof(Mat4), nullptr, GL_DYNAMIC_DRAW);
  // Both programs read the block from binding point 0, so one upload of joints serves them both.
  for (GLuint p : {meshProg, depthProg}) {
    GLuint idx = glGetUniformBlockIndex(p, "Joints");
    // The index is invalid when the linked program has no such block, and binding it would raise a
    // GL error.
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
  // With comparison on, linear filtering works on the results of the depth tests and not on the
  // depths, which softens the shadow's edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glGenFramebuffers(1, &shadowFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex, 0);
  // There is no colour attachment, and older desktop GL calls such a framebuffer incomplete unless
  // drawing and reading colour are switched off.
  GLenum none = GL_NONE;
  glDrawBuffers(1, &none);
  glReadBuffer(GL_NONE);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::fprintf(stderr, "zanmora: shadow map unavailable; drawing without shadows\n");
    glDeleteFramebuffers(1, &shadowFbo);
    // Zero marks shadows as absent, and init carries on without them. The depth texture stays and
    // is freed in release.
    shadowFbo = 0;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // Quads: one index buffer for every batch, a streamed vertex buffer.
  glGenVertexArrays(1, &quadVao);
  glBindVertexArray(quadVao);
  glGenBuffers(1, &quadVbo);
  glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
  // This buffer and the index buffer are sized for kMaxQuads, so no single draw may hold more.
  glBufferData(GL_ARRAY_BUFFER, kMaxQuads * 4 * sizeof(Vertex2D), nullptr, GL_STREAM_DRAW);
  std::vector<uint32_t> idx(size_t(kMaxQuads) * 6);
  for (uint32_t q = 0; q < uint32_t(kMaxQuads); ++q) {
    const uint32_t b = q * 4;
    // Quad 1 gets 4, 5, 6 and 4, 6, 7: the same split along the 0-2 diagonal that rasterQuad uses,
    // so both passes interpolate alike.
    const uint32_t tri[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
    std::memcpy(&idx[q * 6], tri, sizeof tri);
  }
  glGenBuffers(1, &quadIbo);
  // The vertex array records this binding, so it must be made while quadVao is bound and not be
  // undone before that is unbound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
  const GLsizei stride = sizeof(Vertex2D);
  glEnableVertexAttribArray(0);
  // Each pointer call records the buffer bound to GL_ARRAY_BUFFER at that moment, so quadVbo has
  // to stay bound throughout. Locations 0 to 3 must agree with the inputs of the quad shader.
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
      // Pixel centres are mapped to -1..1, so the fade ends on the circle that touches the sides
      // and the corners stay clear.
      float dx = (x + 0.5f) / kDot * 2 - 1, dy = (y + 0.5f) / kDot * 2 - 1;
      float a = std::clamp(1.f - std::sqrt(dx * dx + dy * dy), 0.f, 1.f);
      // Smoothstep keeps 0, 0.5 and 1 in place but flattens both ends, so neither the centre nor
      // the rim shows a crease.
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

// px must hold w * h * 4 bytes. The caller owns the returned name, and the new texture is left
// bound on the active unit.
GLuint Renderer::Impl::makeTexture(int w, int h, const uint8_t* px, bool smooth, bool mip, bool repeat) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  if (mip) glGenerateMipmap(GL_TEXTURE_2D);
  // A mipmap filter on a texture without its levels would make it incomplete, so the choice
  // depends on mip. Magnifying has no mipmap modes.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  smooth ? (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR) : (mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, smooth ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  return t;
}

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Renderer::~Renderer() = default;

bool Renderer::init() { return impl_->init(); }
bool Renderer::ready() const { return impl_->ready; }
void Renderer::setLayout(const Layout& l) { impl_->layout = l; }
const Layout& Renderer::layout() const { return impl_->layout; }
void Renderer::drawView(engine::View3D& view) { impl_->drawView(view); }
void Renderer::present(const runtime::DisplayObject* root, const std::vector<const runtime::DisplayObject*>& overlays) {
  impl_->present(root, overlays, false);
}
// Takes the same path as present with the last argument true, and returns the result that present
// drops.
bool Renderer::presentIfChanged(const runtime::DisplayObject* root,
                                const std::vector<const runtime::DisplayObject*>& overlays) {
  return impl_->present(root, overlays, true);
}
const FrameStats& Renderer::stats() const { return impl_->stats; }
void Renderer::setResolutionScale(float scale) {
  // clamp would let NaN through, so values that are not finite mean full resolution; 0.3 becomes
  // 0.5 and 2 becomes 1.
  impl_->resScale = std::isfinite(scale) ? std::clamp(scale, 0.5f, 1.f) : 1.f;
}
float Renderer::resolutionScale() const { return impl_->resScale; }
TextRenderer& Renderer::text() { return sharedText(); }

Image Renderer::capture() const {
  Image img;
  const Layout& l = impl_->layout;
  // The window's framebuffer stays bound afterwards, so code that draws elsewhere must bind its
  // own again. The image has the layout's window size, whatever the resolution scale.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  img.width = l.windowW;
  img.height = l.windowH;
  img.rgba = gl::readPixels(l.windowW, l.windowH);
  return img;
}

}  // namespace render
