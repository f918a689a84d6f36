#pragma once
// The one clock that timers, tweens and animators read.

#include <cstdint>

namespace runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary epoch (monotonic, whole numbers).
  virtual int64_t nowMs() const = 0;
  // Wall-clock milliseconds since 1970-01-01 UTC, for dates.
  virtual int64_t epochMs() const = 0;
};

// Time that moves only when told to (headless runs and tests).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startEpochMs = 0, int64_t startNowMs = 0)
      : now_(startNowMs), epochAtZero_(startEpochMs - startNowMs) {}
  int64_t nowMs() const override { return now_; }
  int64_t epochMs() const override { return epochAtZero_ + now_; }
  void advance(int64_t ms) { now_ += ms; }
  void setNow(int64_t ms) { now_ = ms; }
  void setEpoch(int64_t epochMs) { epochAtZero_ = epochMs - now_; }

 private:
  int64_t now_;
  int64_t epochAtZero_;
};

}  // namespace runtime
