/*
 * Steps the animators, then the particles, to the same time.
 */
#include "engine/scene.h"

namespace engine {

void stepFrame(int64_t nowMs) {
    stepAnimators(nowMs);
    stepParticles(nowMs);
}

}  // namespace engine
