#pragma once
// The CPU half of drawing a 3D view: walk the scene once, cull against the camera, and sort
// what is left into lists the GL half draws. No GL here, so it can be measured on its own.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/scene.h"

namespace render {

struct DrawItem {
  const engine::Mesh* mesh = nullptr;
  const engine::Material* material = nullptr;
  engine::Mat4 world{1.f};
  float depth = 0;          // distance from the eye, for sorting
  uint64_t key = 0;         // opaque sort key: program, texture, material
  bool castsShadow = false;
  engine::Vec3 centre{0};   // world bounding sphere
  float radius = 0;
};

struct ParticleItem {
  const engine::ParticleSystem* system = nullptr;
  engine::Mat4 world{1.f};
  float depth = 0;
};

struct SceneList {
  std::vector<DrawItem> opaque;       // front to back
  std::vector<DrawItem> transparent;  // back to front
  std::vector<DrawItem> casters;      // shadow-map pass
  std::vector<DrawItem> silhouettes;  // shown through what hides them
  std::vector<ParticleItem> particles;  // back to front
  engine::Mat4 view{1.f}, proj{1.f}, viewProj{1.f};
  engine::Vec3 eye{0};
  engine::Vec3 focus{0};  // what the camera looks at; the shadow map centres there
  const engine::ShadowMethod* shadow = nullptr;  // the first soft shadow a drawn material uses
  const engine::DirectionalLight* shadowLight = nullptr;
  engine::Mat4 lightViewProj{1.f};
  int culled = 0;
  int triangles = 0;
  void clear();
};

class SceneCollector {
 public:
  // Fills `out` (clearing it first) for the view's camera with the given aspect ratio.
  void collect(const engine::View3D& view, float aspect, SceneList& out);
  // Half-extent of the square the shadow map covers, in world units.
  float shadowExtent = 2600;

 private:
  struct Bounds {
    uint32_t revision = 0;
    size_t vertices = 0;
    engine::Vec3 centre{0};
    float radius = 0;
  };
  const Bounds& boundsOf(const engine::Geometry& g);
  void walk(const engine::Object3D& node, const engine::Mat4& parent, SceneList& out);
  bool visible(const engine::Vec3& centre, float radius) const;

  engine::Vec4 planes_[6];
  std::unordered_map<const engine::Geometry*, Bounds> bounds_;
};

}  // namespace render
