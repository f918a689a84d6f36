#include "render/scene_list.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace render {

using engine::Mat4;
using engine::Vec3;
using engine::Vec4;

void SceneList::clear() {
  opaque.clear();
  transparent.clear();
  casters.clear();
  silhouettes.clear();
  particles.clear();
  shadow = nullptr;
  shadowLight = nullptr;
  culled = 0;
  triangles = 0;
}

const SceneCollector::Bounds& SceneCollector::boundsOf(const engine::Geometry& g) {
  Bounds& b = bounds_[&g];
  if (b.revision != g.revision || b.vertices != g.positions.size() || (b.radius == 0 && !g.positions.empty())) {
    b.revision = g.revision;
    b.vertices = g.positions.size();
    engine::AABB box;
    for (const Vec3& p : g.positions) box.expand(p);
    b.centre = box.empty() ? Vec3(0) : box.center();
    b.radius = box.empty() ? 0 : glm::length(box.size()) * 0.5f;
  }
  return b;
}

bool SceneCollector::visible(const Vec3& c, float r) const {
  for (const Vec4& p : planes_)
    if (p.x * c.x + p.y * c.y + p.z * c.z + p.w < -r) return false;
  return true;
}

void SceneCollector::walk(const engine::Object3D& node, const Mat4& parent, SceneList& out) {
  if (!node.visible) return;
  Mat4 world = parent * node.localMatrix();
  switch (node.assetKind()) {
    case engine::AssetKind::Mesh: {
      const auto& mesh = static_cast<const engine::Mesh&>(node);
      if (!mesh.geometry || mesh.geometry->positions.empty() || mesh.geometry->indices.empty()) break;
      const engine::Material* mat = mesh.material.get();
      if (mat && mat->alpha <= 0) break;
      const Bounds& b = boundsOf(*mesh.geometry);
      Vec3 centre = Vec3(world * Vec4(b.centre, 1));
      float scale = std::max({glm::length(Vec3(world[0])), glm::length(Vec3(world[1])), glm::length(Vec3(world[2]))});
      // A skinned body leaves its bind pose; give it room rather than pop out at the edges.
      float radius = b.radius * scale * (mesh.animator ? 2.f : 1.f);
      if (!visible(centre, radius)) {
        ++out.culled;
        break;
      }
      DrawItem item;
      item.mesh = &mesh;
      item.material = mat;
      item.world = world;
      item.depth = glm::length(centre - out.eye);
      item.centre = centre;
      item.radius = radius;
      bool lit = !mat || mat->lit;
      // A body fading out through its colour transform blends too, or it would just vanish.
      bool transparent = mat && (mat->transparent() || (mat->colorTransform && mat->colorTransform->alphaMultiplier < 1));
      item.castsShadow = mesh.castsShadows && lit && !transparent;
      uint64_t tex = mat && mat->texture ? uint64_t(reinterpret_cast<uintptr_t>(mat->texture.get()) >> 4) & 0xFFFFFFF : 0;
      item.key = (uint64_t(mesh.animator ? 1 : 0) << 62) | (uint64_t(lit) << 61) | (tex << 32) |
                 (uint64_t(reinterpret_cast<uintptr_t>(mat) >> 4) & 0xFFFFFFFF);
      out.triangles += int(mesh.geometry->indices.size() / 3);
      if (mat && !out.shadow && mat->shadowMethod) {
        const engine::ShadowMethod& eff = mat->shadowMethod->effective();
        out.shadow = &eff;
        out.shadowLight = eff.light ? eff.light.get() : mat->shadowMethod->light.get();
      }
      (transparent ? out.transparent : out.opaque).push_back(item);
      if (mesh.silhouetteAlpha > 0 && !transparent) out.silhouettes.push_back(item);
      break;
    }
    case engine::AssetKind::ParticleSystem: {
      const auto& ps = static_cast<const engine::ParticleSystem&>(node);
      if (ps.liveCount() == 0) break;
      ParticleItem p;
      p.system = &ps;
      p.world = world;
      p.depth = glm::length(Vec3(world[3]) - out.eye);
      out.particles.push_back(p);
      break;
    }
    default:
      break;
  }
  for (const auto& child : node.children())
    if (child) walk(*child, world, out);
}

void SceneCollector::collect(const engine::View3D& view, float aspect, SceneList& out) {
  out.clear();
  const auto& cam = view.camera();
  const auto& scene = view.scene();
  if (!cam || !scene) return;
  // A shake moves only the picture: the camera the game steers stays where it is.
  out.view = cam->viewMatrix() * glm::translate(Mat4(1.f), -cam->shake);
  float saved = cam->aspect;
  cam->aspect = aspect > 0 ? aspect : saved;
  out.proj = cam->projectionMatrix();
  cam->aspect = saved;
  out.viewProj = out.proj * out.view;
  out.eye = Vec3(glm::inverse(out.view)[3]);
  out.focus = out.eye + cam->forward() * 1500.f;
  if (auto hover = cam->controller.lock())
    if (auto target = hover->lookAtObject()) out.focus = target->scenePosition();

  // Frustum planes from the combined matrix (Gribb-Hartmann), normalised.
  const Mat4& m = out.viewProj;
  Vec4 row0(m[0][0], m[1][0], m[2][0], m[3][0]);
  Vec4 row1(m[0][1], m[1][1], m[2][1], m[3][1]);
  Vec4 row2(m[0][2], m[1][2], m[2][2], m[3][2]);
  Vec4 row3(m[0][3], m[1][3], m[2][3], m[3][3]);
  planes_[0] = row3 + row0;
  planes_[1] = row3 - row0;
  planes_[2] = row3 + row1;
  planes_[3] = row3 - row1;
  planes_[4] = row3 + row2;
  planes_[5] = row3 - row2;
  for (Vec4& p : planes_) {
    float len = glm::length(Vec3(p));
    if (len > 0) p /= len;
  }

  walk(*scene, Mat4(1.f), out);

  // Casters: what is drawn opaque and lit and wants to cast (a caster out of view may miss its
  // shadow at the screen edge; the arena is small enough for that not to show).
  if (out.shadow && out.shadowLight) {
    Vec3 dir = out.shadowLight->direction;
    if (glm::length(dir) < 1e-6f) dir = Vec3(0, -1, 0);
    dir = glm::normalize(dir);
    Vec3 up = std::abs(dir.y) > 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
    Vec3 centre(out.focus.x, 0, out.focus.z);
    float e = shadowExtent;
    Mat4 lv = glm::lookAtRH(centre - dir * (e * 2), centre, up);
    Mat4 lp = glm::orthoRH_NO(-e, e, -e, e, 1.f, e * 4);
    out.lightViewProj = lp * lv;
    // Only what lies inside the shadow map's square can darken anything.
    for (const DrawItem& d : out.opaque) {
      if (!d.castsShadow) continue;
      Vec4 c = out.lightViewProj * Vec4(d.centre, 1);
      float r = d.radius / e;
      if (std::abs(c.x) > 1 + r || std::abs(c.y) > 1 + r) continue;
      out.casters.push_back(d);
    }
  }

  // Opaque front to back by the far side of each bounding sphere: the fighters, then the
  // floor, the sky last, so that the depth test turns away what is hidden before it is shaded
  // (what costs on a slow device is pixels, not the few state changes between draws).
  std::sort(out.opaque.begin(), out.opaque.end(), [](const DrawItem& a, const DrawItem& b) {
    const float fa = a.depth + a.radius, fb = b.depth + b.radius;
    return fa != fb ? fa < fb : a.key < b.key;
  });
  std::sort(out.transparent.begin(), out.transparent.end(),
            [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
  std::sort(out.particles.begin(), out.particles.end(),
            [](const ParticleItem& a, const ParticleItem& b) { return a.depth > b.depth; });
}

}  // namespace render
