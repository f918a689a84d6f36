#include "render/resolution.h"

#include <algorithm>

namespace render {

namespace {
constexpr double kLate = 1.1;   // of the period: the dispatcher skips the view past 1.25
constexpr double kEasy = 0.6;
constexpr int kLateRun = 3;
constexpr int kEasyRun = 45;
constexpr float kDown = 0.85f, kUp = 1.1f;
}  // namespace

bool ResolutionGovernor::frame(double workMs, double periodMs) {
  if (!(periodMs > 0) || !(workMs >= 0)) return false;
  const float before = scale_;
  ++calm_;
  if (workMs > periodMs * kLate) {
    easy_ = 0;
    if (++late_ >= kLateRun && scale_ > kMin) {
      // A step up that made frames late was a mistake: wait twice as long before the next.
      if (tryingUp_ && calm_ < 60) probation_ = std::min(probation_ * 2, 60 * 60);
      scale_ = std::max(kMin, scale_ * kDown);
      late_ = 0;
      calm_ = 0;
      tryingUp_ = false;
    }
  } else {
    late_ = 0;
    ++easy_;
    // Room to spare, or (where the display's wait hides the room) long enough without trouble.
    if (scale_ < kMax && ((workMs < periodMs * kEasy && easy_ >= kEasyRun) || calm_ >= probation_)) {
      scale_ = std::min(kMax, scale_ * kUp);
      easy_ = 0;
      calm_ = 0;
      tryingUp_ = true;
    }
  }
  if (calm_ > 600) probation_ = 180;
  return scale_ != before;
}

}  // namespace render
