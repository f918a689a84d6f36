#pragma once
// Shared by the runtime tests: a manual clock (time is outside) and a pump for work that
// finishes on real worker threads.

#include <chrono>
#include <functional>
#include <thread>

#include "runtime/completion_queue.h"

namespace rtest {

// Drains the queue until `done` holds or a few seconds pass; returns done().
inline bool pumpUntil(runtime::CompletionQueue& q, const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    q.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace rtest
