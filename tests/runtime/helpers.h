#pragma once
// Shared by the runtime tests: a manual clock (time is outside) and a pump for work that
// finishes on real worker threads.

#include <chrono>
#include <functional>

#include "runtime/completion_queue.h"

namespace rtest {

// Drains the queue until `done` holds or a few seconds pass, sleeping only until the next answer
// is posted; returns done(). `done` must turn on an answer, not on another thread's state.
inline bool pumpUntil(runtime::CompletionQueue& q, const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (q.drain() == 0) q.waitPosted(end);
  }
  return true;
}

}  // namespace rtest
