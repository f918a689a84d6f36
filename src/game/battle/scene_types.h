/*
 * Gives the battle code short names for the engine's shared handles, the tween types and the math
 * types, so that its declarations need not spell out the engine and runtime namespaces.
 */
#pragma once
// The engine and runtime types the battle code holds.
#include <memory>

#include "engine/animation.h"
#include "engine/material.h"
#include "engine/math.h"
#include "engine/mesh.h"
#include "engine/object3d.h"

#include "runtime/tween.h"

namespace game {

using ObjectPtr = std::shared_ptr<engine::Object3D>;
using MeshPtr = std::shared_ptr<engine::Mesh>;
using MaterialPtr = std::shared_ptr<engine::Material>;
using AnimatorPtr = std::shared_ptr<engine::Animator>;
using TweenPtr = runtime::Tweener::Id;  // 0: none
using runtime::Ease;
using runtime::TweenProp;
using Props = std::initializer_list<runtime::TweenProp>;
using Vec3 = engine::Vec3;
using Box = engine::AABB;

// Starts at the origin; the pads keep stage coordinates in it.
struct Point2 {
    double x = 0, y = 0;
};

}  // namespace game
