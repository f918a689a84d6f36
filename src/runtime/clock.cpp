/*
 * Reads the platform's clocks: timer time is a steady count taken from the moment the clock was
 * built, while dates come from the adjustable system clock.
 */
#include "runtime/clock.h"

#include <chrono>

namespace runtime {
namespace {
int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

SystemClock::SystemClock() : start_(steadyMs()) {}

int64_t SystemClock::nowMs() const { return steadyMs() - start_; }

int64_t SystemClock::epochMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace runtime
