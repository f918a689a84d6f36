#pragma once
// The whole engine in one include.
#include "engine/animation.h"
#include "engine/asset.h"
#include "engine/asset_library.h"
#include "engine/camera.h"
#include "engine/geometry.h"
#include "engine/lights.h"
#include "engine/material.h"
#include "engine/math.h"
#include "engine/mesh.h"
#include "engine/object3d.h"
#include "engine/particles.h"
#include "engine/view.h"

namespace engine {

// Once per display frame, after the runtime's frame step: advances automatic animators and
// running particle systems to the runtime clock.
void stepFrame(int64_t nowMs);

}  // namespace engine
