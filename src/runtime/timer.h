#pragma once
// Delayed calls and repeating timers on the runtime clock (not scaled by the game speed).

#include <cstdint>
#include <functional>
#include <vector>

namespace runtime {

class Clock;
class Timer;

// Runs what is due; stepped from the frame step.
class Scheduler {
 public:
  using Id = int64_t;

  explicit Scheduler(const Clock& clock) : clock_(clock) {}
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Calls fn once, delayMs after now (at the first frame step at or after that time).
  Id callLater(int64_t delayMs, std::function<void()> fn);
  void cancel(Id id);
  bool pending(Id id) const;

  // Fires due delayed calls and timer ticks, each in time order. A timer that fell several
  // periods behind ticks once per elapsed period.
  void run();
  int64_t now() const;

 private:
  friend class Timer;
  struct Call {
    Id id;
    int64_t due;
    std::function<void()> fn;
  };
  void attach(Timer* t);
  void detach(Timer* t);
  Timer* firing_ = nullptr;       // the timer whose handler runs now
  bool firingDestroyed_ = false;  // it was destroyed by its own handler

  const Clock& clock_;
  std::vector<Call> calls_;
  std::vector<Timer*> timers_;
  Id nextId_ = 1;
};

// A repeating timer: ticks every periodMs while running; with repeatCount > 0 it stops after
// that many ticks and then calls its complete handler. repeatCount 0 repeats for ever.
class Timer {
 public:
  using TickHandler = std::function<void(int count)>;
  using CompleteHandler = std::function<void()>;

  Timer(Scheduler& scheduler, int64_t periodMs, int repeatCount = 0);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starts (or restarts after stop) counting a full period from now; the count is kept.
  void start();
  void stop();
  // Stops and sets the count back to 0.
  void reset();
  bool running() const { return running_; }
  int currentCount() const { return count_; }
  int repeatCount() const { return repeatCount_; }
  int64_t period() const { return periodMs_; }

  // One handler of each kind; empty = none.
  void onTick(TickHandler h) { tick_ = std::move(h); }
  void onComplete(CompleteHandler h) { complete_ = std::move(h); }

 private:
  friend class Scheduler;
  void fireDue();

  Scheduler* scheduler_;
  int64_t periodMs_;
  int repeatCount_;
  int count_ = 0;
  bool running_ = false;
  int64_t nextDue_ = 0;
  TickHandler tick_;
  CompleteHandler complete_;
};

}  // namespace runtime
