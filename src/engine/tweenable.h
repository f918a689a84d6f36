#pragma once
// Engine objects expose numeric properties by name ("x", "rotationY", "panAngle",
// "redMultiplier", ...) so the runtime's tween facility can drive them.
#include "runtime/tween.h"

namespace engine {

using Animatable = runtime::Tweenable;

}  // namespace engine
