// The 3D pass: shadow map, opaque and transparent meshes, particles, into the offscreen image.
#include "render/renderer_impl.h"

namespace render {

// Makes the image match the window size times resScale, at least one pixel each way: a 1600 by 900
// window at 0.85 gives 1360 by 765. When the size already fits, the storage and the picture in it
// are kept.
void Renderer::Impl::ensureSceneTarget() {
  const int w = std::max(1, int(std::lround(layout.windowW * resScale)));
  const int h = std::max(1, int(std::lround(layout.windowH * resScale)));
  if (sceneFbo && sceneW == w && sceneH == h) {
    // Different windows can need the same image, as 1000 pixels at scale 0.5 and 500 at scale 1
    // do, so the window size is noted even when nothing is remade.
    sceneForW = layout.windowW;
    sceneForH = layout.windowH;
    return;
  }
  // The names are made once; a later resize only gives them new storage.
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
  // GL's default minifying filter expects mipmaps, and this texture has one level, so without this
  // it would be incomplete and sample as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindRenderbuffer(GL_RENDERBUFFER, sceneDepth);
  // drawSilhouettes needs the stencil bits. The multisampled target has them too, since drawView
  // may draw into either.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, sceneW, sceneH);
  glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneColor, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, sceneDepth);
  if (samples > 1) {
    if (!msaaFbo) {
      glGenFramebuffers(1, &msaaFbo);
      glGenRenderbuffers(1, &msaaColor);
      glGenRenderbuffers(1, &msaaDepth);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, msaaColor);
    // A multisample resolve needs the same colour format and the same rectangle on both sides, so
    // keep this in step with sceneColor.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, sceneW, sceneH);
    glBindRenderbuffer(GL_RENDERBUFFER, msaaDepth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, sceneW, sceneH);
    glBindFramebuffer(GL_FRAMEBUFFER, msaaFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, msaaDepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      std::fprintf(stderr, "zanmora: multisampling unavailable; drawing without it\n");
      // From here on the samples > 1 tests fail, so drawView renders straight into sceneFbo and
      // later resizes skip this block.
      samples = 0;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The new storage has no defined contents until the next 3D draw ends.
  haveScene = false;
}

// Callers must have checked that the mesh has an animator. All skinned meshes share this one
// buffer, so the upload has to come right before the draw that uses it. Matrices past kMaxJoints
// are dropped, which keeps the write within that many entries.
void Renderer::Impl::uploadPalette(const engine::Mesh& mesh) {
  const auto& pal = mesh.animator->skinningMatrices();
  size_t n = std::min<size_t>(pal.size(), shaders::kMaxJoints);
  if (n == 0) return;
  glBindBuffer(GL_UNIFORM_BUFFER, jointsUbo);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(n * sizeof(Mat4)), pal.data());
}

// Draws the casters' depth as the light sees them. The early return uses the same conditions as
// shadowReady in drawView; change both together, or meshes would sample a map that was not drawn
// this frame.
void Renderer::Impl::drawShadowMap() {
  if (!shadowFbo || !list.shadow || list.casters.empty()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
  glViewport(0, 0, kShadowSize, kShadowSize);
  // glClear obeys both the scissor box and the depth mask, so these are set before it; otherwise
  // old depth could survive in the map.
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glClear(GL_DEPTH_BUFFER_BIT);
  glDisable(GL_CULL_FACE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes the stored depth away from the light, more on steep slopes, so that lit surfaces do not
  // shadow themselves.
  glPolygonOffset(2.f, 4.f);
  glUseProgram(depthProg);
  glUniformMatrix4fv(depthViewProj, 1, GL_FALSE, glm::value_ptr(list.lightViewProj));
  for (const DrawItem& d : list.casters) {
    GpuMesh* m = meshFor(*d.mesh);
    if (!m->indexCount) continue;
    // An animator alone is not enough: the geometry must carry skinning data as well.
    bool skinned = d.mesh->animator && d.mesh->geometry->skinned();
    if (skinned) uploadPalette(*d.mesh);
    glUniform1i(depthSkinned, skinned);
    glUniformMatrix4fv(depthModel, 1, GL_FALSE, glm::value_ptr(d.world));
    glBindVertexArray(m->vao);
    glDrawElements(GL_TRIANGLES, m->indexCount, GL_UNSIGNED_INT, nullptr);
    ++drawCalls;
  }
  // Left on, the offset would also shift the depth of the scene meshes drawn next.
  glDisable(GL_POLYGON_OFFSET_FILL);
}

// Draws one mesh with its material. The mesh program must be current with the per-view uniforms
// set, and blending and depth writes are the caller's choice. A mesh without a material gets a
// default-constructed one.
void Renderer::Impl::drawItem(const DrawItem& d, bool shadowReady) {
  GpuMesh* m = meshFor(*d.mesh);
  if (!m->indexCount) return;
  static const engine::Material kDefault;
  const engine::Material& mat = d.material ? *d.material : kDefault;
  bool skinned = d.mesh->animator && d.mesh->geometry->skinned();
  if (skinned) uploadPalette(*d.mesh);
  glUniform1i(mu.skinned, skinned);
  glUniformMatrix4fv(mu.model, 1, GL_FALSE, glm::value_ptr(d.world));

  bool textured = mat.texture != nullptr;
  // drawView leaves unit 1 active for the shadow map, so unit 0 has to be selected before binding,
  // or the map would be replaced.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, textured ? textureFor(mat.texture, mat) : white);
  glUniform1i(mu.textured, textured);
  // A textured material passes white here, so mat.color counts only without a texture; alpha
  // counts either way.
  Vec3 c = textured ? Vec3(1) : engine::rgb(mat.color);
  glUniform4f(mu.color, c.r, c.g, c.b, mat.alpha);
  glUniform1i(mu.lit, mat.lit);
  if (mat.lit) {
    const engine::DirectionalLight* light = nullptr;
    // Only the picker's first light is used. With no picker, an empty one or a null entry, the
    // fixed direction and levels below apply.
    if (mat.lightPicker && !mat.lightPicker->lights.empty()) light = mat.lightPicker->lights.front().get();
    Vec3 dir = light ? light->direction : Vec3(-0.4f, -1.f, -0.3f);
    // Normalising a zero vector would give NaN, so such a light shines straight down.
    if (glm::length(dir) < 1e-6f) dir = Vec3(0, -1, 0);
    // Flipped to point from the surface towards the light: a light shining along (0, -1, 0) is
    // passed as (0, 1, 0).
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
      // The strength comes from the effective method, but the kind and the near distance from the
      // material's own. A fade of 0 is passed for kinds other than Near.
      const engine::ShadowMethod& eff = mat.shadowMethod->effective();
      glUniform1f(mu.shadowAlpha, std::clamp(eff.alpha, 0.f, 1.f));
      glUniform1f(mu.nearFade, mat.shadowMethod->kind == engine::ShadowKind::Near ? mat.shadowMethod->nearDistance : 0.f);
    }
  } else {
    // Without this, an unlit mesh would keep the shadow switch of the mesh drawn before it.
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
    // Offsets are in colour steps of 0 to 255, the shader's in 0 to 1, so 51 becomes 0.2.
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

// Builds one quad per live particle on the CPU, already in world space, and draws each system in
// one call. It switches to the quad program, so work that needs the mesh program has to come
// before it.
void Renderer::Impl::drawParticles(const engine::Camera3D& cam) {
  if (list.particles.empty()) return;
  Mat4 camWorld = glm::inverse(list.view);
  // The first two columns of the inverse view matrix are the camera's right and up axes in world
  // space.
  Vec3 right = glm::normalize(Vec3(camWorld[0])), up = glm::normalize(Vec3(camWorld[1]));
  glUseProgram(quadProg);
  glUniformMatrix4fv(quadMvp, 1, GL_FALSE, glm::value_ptr(list.viewProj));
  glUniform1i(quadTex, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, dot);
  glBindVertexArray(quadVao);
  glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
  // Particles are tested against the scene's depth but do not write it, so they cannot cut holes
  // in one another.
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  (void)cam;
  for (const ParticleItem& item : list.particles) {
    const engine::ParticleSystem& ps = *item.system;
    const engine::ParticleDesc& desc = ps.desc();
    // Measured on the x axis alone, so a system's scale is taken to be uniform.
    float scale = glm::length(Vec3(item.world[0]));
    particleVerts.clear();
    for (const engine::Particle& p : ps.particles()) {
      if (p.lifeMs <= 0) continue;
      // Particles beyond the cap are left out of this frame.
      if (particleVerts.size() / 4 >= size_t(kMaxQuads)) break;
      Vec3 c = Vec3(item.world * Vec4(p.position, 1));
      float half = ps.sizeOf(p) * scale * 0.5f;
      Vec3 ax = right * half, ay = up * half;
      if (!desc.billboard) {
        // With w = 0 the velocity is turned and scaled but not moved by the system's position.
        Vec3 vel = Vec3(item.world * Vec4(p.velocity, 0));
        float speed = glm::length(vel);
        // A nearly still particle has no usable direction and keeps the camera-facing axes.
        if (speed > 1e-4f) {
          Vec3 along = vel / speed;
          // At right angles to both the motion and the line of sight, so the streak shows its
          // broad side. A particle flying straight along that line gives a zero vector, and the
          // camera's right axis stands in.
          Vec3 side = glm::cross(along, c - list.eye);
          float sl = glm::length(side);
          side = sl > 1e-4f ? side / sl : right;
          // With half 10, speed 100 and stretch 0.2 the half-length is 10 + 10 = 20, so the streak
          // is 40 long and 20 wide.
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
    // The source factor is GL_ONE both here and below, so the colours count as already multiplied
    // by their alpha.
    if (desc.additive) glBlendFunc(GL_ONE, GL_ONE);
    else glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Each system overwrites the start of the shared quad buffer, so it must be drawn before the
    // next one is written.
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(particleVerts.size() * sizeof(Vertex2D)), particleVerts.data());
    glDrawElements(GL_TRIANGLES, GLsizei(particleVerts.size() / 4 * 6), GL_UNSIGNED_INT, nullptr);
    ++drawCalls;
  }
  // The next drawView clears depth without setting the mask first when there is no shadow pass,
  // and a clear with the mask off would do nothing.
  glDepthMask(GL_TRUE);
}

// A mesh in one plain colour, unlit, as the mesh program draws it.
void Renderer::Impl::drawFlat(const DrawItem& d, uint32_t color, float alpha) {
  // Sets only what differs from mesh to mesh; drawSilhouettes has already switched off lighting,
  // fog, shadow and colour transform.
  GpuMesh* m = meshFor(*d.mesh);
  if (!m->indexCount) return;
  const bool skinned = d.mesh->animator && d.mesh->geometry->skinned();
  if (skinned) uploadPalette(*d.mesh);
  glUniform1i(mu.skinned, skinned);
  glUniformMatrix4fv(mu.model, 1, GL_FALSE, glm::value_ptr(d.world));
  glUniform1i(mu.textured, 0);
  const Vec3 c = engine::rgb(color);
  glUniform4f(mu.color, c.r, c.g, c.b, alpha);
  glBindVertexArray(m->vao);
  glDrawElements(GL_TRIANGLES, m->indexCount, GL_UNSIGNED_INT, nullptr);
  ++drawCalls;
}

// Meshes that must stay in view show through whatever opaque hides them: first the pixels
// where each is itself the nearest surface are marked, then, wherever the depth test says
// something nearer covers it and no mark is set, it is drawn once in its flat colour.
void Renderer::Impl::drawSilhouettes() {
  // Relies on drawView's mesh program still being current and on the opaque depth being complete.
  if (list.silhouettes.empty()) return;
  glUniform1i(mu.lit, 0);
  glUniform1i(mu.fogOn, 0);
  glUniform1i(mu.shadowOn, 0);
  glUniform4f(mu.ctMul, 1, 1, 1, 1);
  glUniform4f(mu.ctAdd, 0, 0, 0, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, white);
  glEnable(GL_STENCIL_TEST);
  glDepthMask(GL_FALSE);
  // Writes the mark only where the stencil and depth tests both pass.
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDisable(GL_BLEND);
  // The mesh has already been drawn at this very depth, so equal must pass; a strict less would
  // mark nothing of its own surface.
  glDepthFunc(GL_LEQUAL);
  glStencilFunc(GL_ALWAYS, 1, 0xFF);
  for (const DrawItem& d : list.silhouettes) drawFlat(d, 0, 1);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDepthFunc(GL_GREATER);
  // The replace operation still holds, so a pixel is marked as soon as it is tinted. Overlapping
  // triangles, or a second silhouette behind the first, therefore do not blend there twice.
  glStencilFunc(GL_NOTEQUAL, 1, 0xFF);
  // Pulled a little towards the eye, so that feet in the floor do not count as hidden.
  glEnable(GL_POLYGON_OFFSET_FILL);
  // The units are smallest depth steps, so on a 24-bit buffer this is about 0.00012 of the depth
  // range.
  glPolygonOffset(0.f, -2000.f);
  for (const DrawItem& d : list.silhouettes) drawFlat(d, d.mesh->silhouetteColor, std::min(d.mesh->silhouetteAlpha, 1.f));
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_STENCIL_TEST);
  glDepthMask(GL_TRUE);
}

// Renders one view in a fixed order: collect, shadow map, clears, opaque, transparent,
// silhouettes, particles, then the multisample resolve. Later steps test against the depth that
// the opaque meshes leave.
void Renderer::Impl::drawView(engine::View3D& view) {
  if (!ready) return;
  ++stats.viewDraws;
  drawCalls = 0;
  ensureSceneTarget();
  const Fit d2w = layout.deviceToWindow;
  // The view rectangle: position in canvas units, size in device pixels.
  float vx = d2w.toTargetX(layout.canvasToDevice.toTargetX(view.x));
  float vy = d2w.toTargetY(layout.canvasToDevice.toTargetY(view.y));
  float vw = view.width() * d2w.scale, vh = view.height() * d2w.scale;
  // Written as a negation so that NaN fails too. A view under one pixel takes the whole emulated
  // screen, which also keeps a zero height out of the aspect ratio below.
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

  // Once frames come late enough to lower the resolution, the edge smoothing goes first.
  const bool msaa = samples > 1 && msaaFbo && resScale >= 1;
  glBindFramebuffer(GL_FRAMEBUFFER, msaa ? msaaFbo : sceneFbo);
  glViewport(0, 0, sceneW, sceneH);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  // Zero means unmarked to drawSilhouettes.
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // Window pixels to the image's pixels.
  const float kx = float(sceneW) / float(std::max(1, layout.windowW)), ky = float(sceneH) / float(std::max(1, layout.windowH));
  // Only the emulated screen shows the view's background; the letterbox stays black.
  int sx = int(std::lround(d2w.offsetX * kx)), sw = int(std::lround(layout.deviceW * d2w.scale * kx));
  int sh = int(std::lround(layout.deviceH * d2w.scale * ky));
  // GL counts rows from the bottom, the layout from the top: in an image 700 high, a screen 600
  // high and 40 from the top starts at row 700 - 40 - 600 = 60.
  int sy = sceneH - int(std::lround(d2w.offsetY * ky)) - sh;
  glEnable(GL_SCISSOR_TEST);
  // Stays on through all the drawing below, so a view reaching past the emulated screen cannot
  // paint the letterbox.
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
  // Transparent meshes are hidden by opaque ones but leave the depth alone, so they do not block
  // what is drawn after them.
  glDepthMask(GL_FALSE);
  for (const DrawItem& d : list.transparent) {
    if (d.material && d.material->blendMode == engine::BlendMode::Add) glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    else glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    drawItem(d, shadowReady);
  }
  glDepthMask(GL_TRUE);
  drawSilhouettes();
  if (view.camera()) drawParticles(*view.camera());
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // Must come before the blit below, which the scissor box would otherwise clip.
  glDisable(GL_SCISSOR_TEST);
  glBindVertexArray(0);
  if (msaa) {
    // Averages the samples into the plain texture; depth and stencil are not copied.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msaaFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, sceneFbo);
    glBlitFramebuffer(0, 0, sceneW, sceneH, 0, 0, sceneW, sceneH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  haveScene = true;
  sceneNew = true;
  stats.samples = msaa ? samples : 0;
  stats.resolution = resScale;
  stats.drawCalls3D = drawCalls;
  stats.glErrors += gl::checkErrors("3D view");
}

}  // namespace render
