#pragma once
// The runtime as one object: the clock, the completion queue, timers, tweens, the per-frame
// event and the stage. The backend calls step() once per display frame.

#include <memory>

#include "runtime/clock.h"
#include "runtime/completion_queue.h"
#include "runtime/display.h"
#include "runtime/frame_event.h"
#include "runtime/timer.h"
#include "runtime/tween.h"

namespace runtime {

class Runtime {
 public:
  explicit Runtime(const Clock& clock, double canvasWidth = 640, double canvasHeight = 1136);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const Clock& clock() const { return clock_; }
  int64_t nowMs() const { return clock_.nowMs(); }
  CompletionQueue& completions() { return completions_; }
  Scheduler& scheduler() { return scheduler_; }
  Tweener& tweens() { return tweens_; }
  FrameEvent& frameEvent() { return frames_; }
  Stage& stage() { return *stage_; }
  const std::shared_ptr<Stage>& stagePtr() const { return stage_; }

  // Convenience for the common cases.
  Scheduler::Id callLater(int64_t delayMs, std::function<void()> fn) { return scheduler_.callLater(delayMs, std::move(fn)); }
  std::unique_ptr<Timer> createTimer(int64_t periodMs, int repeatCount = 0) {
    return std::make_unique<Timer>(scheduler_, periodMs, repeatCount);
  }

  // One display frame: drain the completion queue, run due timers and delayed calls, step the
  // tweens, then dispatch the per-frame event.
  void step();

 private:
  const Clock& clock_;
  CompletionQueue completions_;
  Scheduler scheduler_;
  Tweener tweens_;
  FrameEvent frames_;
  std::shared_ptr<Stage> stage_;
};

}  // namespace runtime
