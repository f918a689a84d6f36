// The window pass: the latest 3D image, then the display tree and overlays as batched quads.
#include "render/renderer_impl.h"

namespace render {

// Builds the 2D quads before anything is drawn, because deciding whether the picture changed means
// comparing those quads with the last ones. Returns false, leaving the window untouched, when the
// renderer is not ready or when onlyIfChanged is set and nothing differs.
bool Renderer::Impl::present(const runtime::DisplayObject* root, const std::vector<const runtime::DisplayObject*>& overlays,
                             bool onlyIfChanged) {
  if (!ready) return false;
  Fit c2w = layout.canvasToWindow();
  if (root) canvas.build(*root, c2w);
  else canvas.build(runtime::Container(), c2w);
  for (const runtime::DisplayObject* o : overlays)
    if (o) canvas.append(*o, c2w);
  // pictureChanged() stands on the left of && so that it runs on forced frames too. Swapped, a
  // forced frame would skip it and leave sceneNew and the remembered picture out of date.
  if (!pictureChanged() && onlyIfChanged) return false;
  ++frame;
  ++stats.frames;
  int calls = stats.drawCalls3D;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, layout.windowW, layout.windowH);
  // The scissor test would clip both the blit and the clear below, leaving stale pixels outside
  // its box.
  glDisable(GL_SCISSOR_TEST);
  // The 3D image is used only if it was made for the present window size; after a resize the
  // background is black until a matching one exists. Its own resolution may still differ, and then
  // the blit scales it with linear filtering.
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
  const auto& verts = canvas.vertices();
  if (!verts.empty()) {
    const Fit d2w = layout.deviceToWindow;
    int sx = int(std::lround(d2w.offsetX)), sw = int(std::lround(layout.deviceW * d2w.scale));
    int sh = int(std::lround(layout.deviceH * d2w.scale));
    // GL counts scissor rows from the bottom, the layout from the top. With a window 800 high,
    // offsetY 50 and sh 600, sy is 800 - 50 - 600 = 150.
    int sy = layout.windowH - int(std::lround(d2w.offsetY)) - sh;
    glEnable(GL_SCISSOR_TEST);
    glScissor(sx, sy, sw, sh);
    glEnable(GL_BLEND);
    // Source factor GL_ONE expects premultiplied colours, which is how the interface art is
    // uploaded.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glUseProgram(quadProg);
    // Bottom is windowH and top is 0, so y runs downwards as in the canvas's window pixels.
    Mat4 ortho = glm::orthoRH_NO(0.f, float(layout.windowW), float(layout.windowH), 0.f, -1.f, 1.f);
    glUniformMatrix4fv(quadMvp, 1, GL_FALSE, glm::value_ptr(ortho));
    glUniform1i(quadTex, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(quadVao);
    glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
    size_t count = std::min(verts.size(), size_t(kMaxQuads) * 4);
    // This must come before the first texRef() of the frame. A reset between two runs could give
    // an atlas area to new art while earlier quads still point at it.
    resetAtlasIfFull();
    // Resolve each run's texture, move its UVs into the atlas, and merge neighbouring runs
    // that end up on the same texture into one draw.
    quadScratch.assign(verts.begin(), verts.begin() + long(count));
    runs.clear();
    for (const Batch2D& b : canvas.batches()) {
      // A run that would pass the quad limit is dropped whole, along with those after it.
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
          // Maps 0..1 onto the item's part of the page: with u0 0.25 and u1 0.5, u 0.5 becomes
          // 0.375. Art with a texture of its own gets 0..1 back and is unchanged.
          v.u = t.u0 + v.u * (t.u1 - t.u0);
          v.v = t.v0 + v.v * (t.v1 - t.v0);
        }
      // Merging needs the same texture and touching quad ranges, so paint order is kept and
      // skipped quads are never bridged: a run of quads 0 to 2 can only grow by a batch starting
      // at 3.
      if (!runs.empty() && runs.back().tex == t.id && runs.back().first + runs.back().quads == b.firstQuad)
        runs.back().quads += b.quads;
      else
        runs.push_back({t.id, b.firstQuad, b.quads});
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * sizeof(Vertex2D)), quadScratch.data());
    for (const RunRef& r : runs) {
      glBindTexture(GL_TEXTURE_2D, r.tex);
      // Each quad takes six indices, and the offset is in bytes: a run starting at quad 10 begins
      // at index 60, byte 240.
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
  return true;
}

// Whether this frame's picture differs from the one last composed: a new 3D image, another
// window, or other quads or art in the 2D layer. Remembers this frame's for the next.
bool Renderer::Impl::pictureChanged() {
  bool changed = sceneNew || shown.windowW != layout.windowW || shown.windowH != layout.windowH;
  sceneNew = false;
  shown.windowW = layout.windowW;
  shown.windowH = layout.windowH;
  const auto& verts = canvas.vertices();
  // Sizes are compared first, since memcmp reads the same length from both arrays.
  if (!changed && (verts.size() != shown.vertices.size() ||
                   std::memcmp(verts.data(), shown.vertices.data(), verts.size() * sizeof(Vertex2D)) != 0))
    changed = true;
  const auto& batches = canvas.batches();
  if (!changed && batches.size() != shown.batches.size()) changed = true;
  for (size_t i = 0; !changed && i < batches.size(); ++i) {
    const Batch2D &a = batches[i], &b = shown.batches[i];
    changed = a.texture != b.texture || a.firstQuad != b.firstQuad || a.quads != b.quads || a.smooth != b.smooth;
  }
  const auto& textures = canvas.textures();
  if (!changed && textures.size() != shown.art.size()) changed = true;
  // The version catches art repainted in place, where the pointer and the quads stay the same.
  for (size_t i = 0; !changed && i < textures.size(); ++i)
    changed = textures[i].get() != shown.art[i].first || (textures[i] && textures[i]->version() != shown.art[i].second);
  if (changed) {
    shown.vertices.assign(verts.begin(), verts.end());
    shown.batches.assign(batches.begin(), batches.end());
    shown.art.clear();
    for (const auto& t : textures) shown.art.emplace_back(t.get(), t ? t->version() : 0);
  }
  return changed;
}

}  // namespace render
