#pragma once
// Picks the 3D view's resolution from how long frames take: lower when they come late, so
// the arena keeps moving on a slow device, and back up when there is room again. Fed the
// work time of each frame that drew the 3D view (not the time spent waiting for the display).

namespace render {

class ResolutionGovernor {
 public:
  static constexpr float kMin = 0.5f, kMax = 1.f;

  float scale() const { return scale_; }

  // workMs: from the frame's start until its picture was handed over; periodMs: the frame
  // rate's period. Returns true when the scale changed.
  bool frame(double workMs, double periodMs);

 private:
  float scale_ = kMax;
  int late_ = 0;      // late frames in a row
  int easy_ = 0;      // frames in a row with plenty of room
  int calm_ = 0;      // frames since the last step down
  int probation_ = 180;  // frames to wait before trying a step up; doubles when it fails
  bool tryingUp_ = false;
};

}  // namespace render
