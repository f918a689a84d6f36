#include "runtime/completion_queue.h"

#include "runtime/log.h"

#include <algorithm>
#include <exception>
#include <string>

namespace runtime {

void CompletionQueue::post(Task task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(task));
  }
  posted_.notify_all();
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

bool CompletionQueue::waitPosted(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  posted_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
  return !queue_.empty();
}

void CompletionQueue::post(Task task, Ticket ticket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_ && task) queue_.push_back(std::move(task));
    endLocked(ticket);
  }
  ended_.notify_all();
  posted_.notify_all();
}

CompletionQueue::Ticket CompletionQueue::begin(int64_t timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return 0;
  const Ticket t = nextTicket_++;
  operations_.push_back({t, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0)});
  return t;
}

void CompletionQueue::endLocked(Ticket ticket) {
  if (!ticket) return;
  for (auto it = operations_.begin(); it != operations_.end(); ++it) {
    if (it->ticket == ticket) {
      operations_.erase(it);
      return;
    }
  }
}

void CompletionQueue::end(Ticket ticket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    endLocked(ticket);
  }
  ended_.notify_all();
}

size_t CompletionQueue::outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return operations_.size();
}

bool CompletionQueue::isOutstanding(Ticket ticket) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(operations_.begin(), operations_.end(), [&](const Operation& o) { return o.ticket == ticket; });
}

bool CompletionQueue::awaitOutstanding() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (operations_.empty()) return false;
  while (!operations_.empty() && !closed_) {
    auto first = operations_.front().deadline;
    for (const auto& o : operations_) first = std::min(first, o.deadline);
    if (ended_.wait_until(lock, first) == std::cv_status::timeout) {
      // Past its own timeout the operation no longer holds the clock; its answer (or the
      // game's own timeout) comes in game time like any other.
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(operations_, [&](const Operation& o) { return o.deadline <= now; });
    }
  }
  return true;
}

void CompletionQueue::close() {
  std::vector<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    operations_.clear();
  }
  ended_.notify_all();
  posted_.notify_all();
  // Destroyed outside the lock: a task's captures may post from their destructors.
}

}  // namespace runtime
