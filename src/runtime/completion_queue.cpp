#include "runtime/completion_queue.h"

#include "runtime/log.h"

#include <exception>
#include <string>

namespace runtime {

void CompletionQueue::post(Task task) {
  if (!task) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(task));
}

size_t CompletionQueue::drain() {
  if (draining_) return 0;  // a task draining again would run the batch it is part of
  draining_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) {
      draining_ = false;
      return 0;
    }
    running_.swap(queue_);
  }
  size_t n = 0;
  for (auto& t : running_) {
    // A throwing completion must not take the frame (and the rest of the queue) down with it.
    try {
      t();
    } catch (const std::exception& e) {
      logError(std::string("completion failed: ") + e.what());
    } catch (...) {
      logError("completion failed");
    }
    ++n;
  }
  running_.clear();  // keeps capacity
  draining_ = false;
  return n;
}

size_t CompletionQueue::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void CompletionQueue::close() {
  std::vector<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a task's captures may post from their destructors.
}

}  // namespace runtime
