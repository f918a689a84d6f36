#include "runtime/timer.h"

#include <algorithm>
#include <limits>

#include "runtime/clock.h"

namespace runtime {

namespace {
// A clock that jumps hours ahead must not spin a 1 ms timer millions of times in one frame.
constexpr int kMaxFiresPerRun = 100000;
}  // namespace

Scheduler::~Scheduler() {
  for (Timer* t : timers_) t->scheduler_ = nullptr;
}

int64_t Scheduler::now() const { return clock_.nowMs(); }

Scheduler::Id Scheduler::callLater(int64_t delayMs, std::function<void()> fn) {
  Id id = nextId_++;
  calls_.push_back({id, clock_.nowMs() + std::max<int64_t>(0, delayMs), std::move(fn)});
  return id;
}

void Scheduler::cancel(Id id) {
  auto it = std::find_if(calls_.begin(), calls_.end(), [id](const Call& c) { return c.id == id; });
  if (it != calls_.end()) calls_.erase(it);
}

bool Scheduler::pending(Id id) const {
  return std::any_of(calls_.begin(), calls_.end(), [id](const Call& c) { return c.id == id; });
}

void Scheduler::attach(Timer* t) { timers_.push_back(t); }

void Scheduler::detach(Timer* t) {
  auto it = std::find(timers_.begin(), timers_.end(), t);
  if (it != timers_.end()) timers_.erase(it);
  if (firing_ == t) firingDestroyed_ = true;
}

void Scheduler::run() {
  const int64_t now = clock_.nowMs();
  // Calls made while running wait for the next frame, even with no delay.
  const Id lastEligible = nextId_ - 1;
  for (int fires = 0; fires < kMaxFiresPerRun; ++fires) {
    size_t callIdx = calls_.size();
    int64_t best = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < calls_.size(); ++i) {
      if (calls_[i].id <= lastEligible && calls_[i].due <= now && calls_[i].due < best) {
        best = calls_[i].due;
        callIdx = i;
      }
    }
    Timer* timer = nullptr;
    for (Timer* t : timers_) {
      if (t->running_ && t->nextDue_ <= now && t->nextDue_ < best) {
        best = t->nextDue_;
        timer = t;
      }
    }
    if (timer) {
      timer->fireDue();
    } else if (callIdx < calls_.size()) {
      auto fn = std::move(calls_[callIdx].fn);
      calls_.erase(calls_.begin() + static_cast<std::ptrdiff_t>(callIdx));
      if (fn) fn();
    } else {
      return;
    }
  }
}

Timer::Timer(Scheduler& scheduler, int64_t periodMs, int repeatCount)
    : scheduler_(&scheduler), periodMs_(periodMs < 1 ? 1 : periodMs), repeatCount_(repeatCount < 0 ? 0 : repeatCount) {
  scheduler_->attach(this);
}

Timer::~Timer() {
  if (scheduler_) scheduler_->detach(this);
}

void Timer::start() {
  if (running_ || !scheduler_) return;
  if (repeatCount_ > 0 && count_ >= repeatCount_) return;  // finished: reset() first
  running_ = true;
  nextDue_ = scheduler_->now() + periodMs_;
}

void Timer::stop() { running_ = false; }

void Timer::reset() {
  running_ = false;
  count_ = 0;
}

void Timer::fireDue() {
  Scheduler* s = scheduler_;
  ++count_;
  nextDue_ += periodMs_;
  const int count = count_;
  const bool last = repeatCount_ > 0 && count_ >= repeatCount_;
  if (last) running_ = false;
  // The handler may stop, reset, re-handle or destroy this timer: after it, touch nothing if
  // it is gone. Moving the handler out keeps it alive while it runs, without a copy.
  if (tick_) {
    TickHandler h = std::move(tick_);
    s->firing_ = this;
    s->firingDestroyed_ = false;
    h(count);
    const bool gone = s->firingDestroyed_;
    s->firing_ = nullptr;
    if (gone) return;
    if (!tick_) tick_ = std::move(h);
  }
  if (last && count_ == count && !running_ && complete_) {
    CompleteHandler h = std::move(complete_);
    s->firing_ = this;
    s->firingDestroyed_ = false;
    h();
    const bool gone = s->firingDestroyed_;
    s->firing_ = nullptr;
    if (gone) return;
    if (!complete_) complete_ = std::move(h);
  }
}

}  // namespace runtime
