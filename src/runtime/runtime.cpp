/*
 * Steps its parts in a fixed order, so a zero-delay call queued while completions drain runs that
 * same frame.
 */
#include "runtime/runtime.h"

namespace runtime {

Runtime::Runtime(const Clock& clock, double canvasWidth, double canvasHeight)
    : clock_(clock), scheduler_(clock), tweens_(clock), stage_(Stage::create(canvasWidth, canvasHeight)) {}

void Runtime::step() {
  completions_.drain();
  scheduler_.run();
  tweens_.step();
  frames_.dispatch();
}

}  // namespace runtime
