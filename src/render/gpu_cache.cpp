// GPU copies of meshes, textures and interface art, kept while their sources live.
#include "render/renderer_impl.h"

namespace render {

// Entries are keyed by the geometry's address and end one of three ways: returned as they are when
// the revision matches, refilled in their existing buffers when only the data changed, or
// destroyed and rebuilt when the sizes or the owner differ.
GpuMesh* Renderer::Impl::meshFor(const engine::Mesh& mesh) {
  const engine::Geometry* g = mesh.geometry.get();
  GpuMesh& m = meshes[g];
  m.lastFrame = frame;
  // An address can be reused after its geometry is freed. The weak pointer then locks to null, so
  // the new geometry is not mistaken for the old one.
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
  // An attribute array whose length does not match the positions counts as absent: normals then
  // point up, UVs are zero and the mesh is treated as unskinned.
  const bool hasN = g->normals.size() == n, hasUv = g->uvs.size() == n, skin = g->skinned() && g->weights.size() == n;
  vertexScratch.assign(n * 16, 0.f);
  for (size_t i = 0; i < n; ++i) {
    float* v = &vertexScratch[i * 16];
    v[0] = g->positions[i].x; v[1] = g->positions[i].y; v[2] = g->positions[i].z;
    Vec3 nn = hasN ? g->normals[i] : Vec3(0, 1, 0);
    v[3] = nn.x; v[4] = nn.y; v[5] = nn.z;
    if (hasUv) { v[6] = g->uvs[i].x; v[7] = g->uvs[i].y; }
    if (skin) {
      // Joint numbers are clamped to the last one the shader has room for.
      for (int k = 0; k < 4; ++k) v[8 + k] = float(std::min<int>(g->joints[i][k], shaders::kMaxJoints - 1));
      for (int k = 0; k < 4; ++k) v[12 + k] = g->weights[i][k];
    } else {
      // Unskinned vertices put full weight on joint 0, the joint numbers being zero from the
      // assign above.
      v[12] = 1;
    }
  }
  // Indices pointing past the vertices would read out of bounds on some drivers.
  indexScratch.clear();
  // A triangle with one bad index is dropped whole, and so are leftover indices: seven indices
  // give at most two triangles.
  for (size_t i = 0; i + 2 < g->indices.size(); i += 3)
    if (g->indices[i] < n && g->indices[i + 1] < n && g->indices[i + 2] < n)
      indexScratch.insert(indexScratch.end(), {g->indices[i], g->indices[i + 1], g->indices[i + 2]});
  if (inPlace) {
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertexScratch.size() * 4), vertexScratch.data());
    // The index buffer binding belongs to the bound vertex array, so this mesh's array is bound
    // before its index buffer; otherwise another array's binding would be changed.
    glBindVertexArray(m.vao);
    // glBufferSubData cannot enlarge a buffer, and the count left after filtering can vary even
    // when the source count does not.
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
  // Sixteen floats per vertex, 64 bytes: position at 0, normal at 3, UV at 6, joints at 8, weights
  // at 12. The fill loop above uses the same offsets, so the two must change together.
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

GLuint Renderer::Impl::textureFor(const std::shared_ptr<engine::Texture>& t, const engine::Material& mat) {
  // The size check keeps the upload from reading past the pixel array; the cast to size_t makes
  // the product wide enough for large images.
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

// Finds the owning pointer for raw in keep before touching it, so raw itself is only compared,
// never dereferenced. Returns 0 when it is not listed, is disposed or has too few pixels, which
// present() takes as nothing to draw.
GLuint Renderer::Impl::textureFor(const runtime::BitmapData* raw, const std::vector<std::shared_ptr<runtime::BitmapData>>& keep) {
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
    // Reuses the texture name and replaces its whole image, so a changed size is fine and the
    // sampling settings stay.
    glBindTexture(GL_TEXTURE_2D, g.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, data->width(), data->height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixelScratch.data());
  }
  return g.id;
}

// Leaves its result in pixelScratch, which the next call overwrites, so callers upload straight
// away. Division truncates: 200 at alpha 128 becomes 25600 / 255 = 100.
void Renderer::Impl::premultiply(const runtime::BitmapData& data) {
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

// Gives small art a place in a shared atlas page, so that neighbouring runs can become one draw,
// and sends larger art to textureFor(). A slot is kept while its source, epoch and size hold; a
// new version alone is uploaded into the same rectangle.
TexRef Renderer::Impl::texRef(const runtime::BitmapData* raw, const std::vector<std::shared_ptr<runtime::BitmapData>>& keep) {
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
    // Pages are tried in order, stopping at the first with room.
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
      // The slot has no place, so it is removed and the item asks again next time. This leaves the
      // slot reference dangling, hence the immediate return.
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
  // An item at x 10 with width 4 is sampled from 10.5 to 13.5 texels, divided by the page size.
  return {atlasTex[slot.page], (slot.rect.x + 0.5f) * inv, (slot.rect.y + 0.5f) * inv,
          (slot.rect.x + w - 0.5f) * inv, (slot.rect.y + h - 0.5f) * inv};
}

// Empties the packers and slots together, since a surviving slot could point at space given to
// other art. The page textures stay and are overwritten as items are placed again.
void Renderer::Impl::resetAtlasIfFull() {
  if (!atlasResetPending) return;
  atlasResetPending = false;
  ++atlasEpoch;
  for (auto& p : packers) p.reset();
  slots.clear();
}

// Drops entries whose source is gone or that went unused for more than 1800 composed frames.
// present() calls it every 300 frames, so an idle entry can outlast that limit a little. Slots own
// no GL object and are just erased; their atlas space comes back at the next reset.
void Renderer::Impl::purge() {
  for (auto it = slots.begin(); it != slots.end();)
    it = (it->second.source.expired() || frame - it->second.lastFrame > 1800) ? slots.erase(it) : std::next(it);
  for (auto it = meshes.begin(); it != meshes.end();) {
    if (it->second.source.expired() || frame - it->second.lastFrame > 1800) {
      // GL objects are freed before the entry goes, because their names are lost with it.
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

}  // namespace render
