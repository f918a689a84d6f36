#pragma once
// Hands work from worker threads to the main thread: post from anywhere, drain on the main thread
// once per frame.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace runtime {

class CompletionQueue {
 public:
  using Task = std::function<void()>;

  // Thread-safe. Tasks posted after close() are dropped.
  void post(Task task);
  // Main thread: runs every task queued before the call, in posting order; tasks posted while
  // draining wait for the next drain. Returns how many ran.
  size_t drain();
  size_t pending() const;
  // Drops what is queued and refuses new tasks (shutdown).
  void close();

 private:
  mutable std::mutex mutex_;
  std::vector<Task> queue_;
  std::vector<Task> running_;  // reused between drains
  bool closed_ = false;
  bool draining_ = false;  // main thread only
};

}  // namespace runtime
