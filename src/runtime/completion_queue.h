#pragma once
// Hands work from worker threads to the main thread: post from anywhere, drain on the main thread
// once per frame.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  // Blocks until a task is queued or the queue closes, at most until `deadline`; true when a task
  // is queued. For a thread with nothing to do until an answer arrives (instead of polling).
  bool waitPosted(std::chrono::steady_clock::time_point deadline);
  // Drops what is queued and refuses new tasks (shutdown).
  void close();

  // Work whose answer is posted later (a file read, a loopback request). A host on a virtual
  // clock waits for it before moving game time on, so the answer lands in the same frame
  // however busy the machine is. Thread-safe; 0 is no ticket.
  using Ticket = uint64_t;
  Ticket begin(int64_t timeoutMs);
  // Posts the answer and ends the operation in one step, so a waiter never sees neither.
  void post(Task task, Ticket ticket);
  void end(Ticket ticket);
  size_t outstanding() const;
  bool isOutstanding(Ticket ticket) const;
  // Blocks until every outstanding operation has posted its answer; one that runs past its own
  // timeout (in real time) stops holding the clock. Returns whether there was anything to wait for.
  bool awaitOutstanding();

 private:
  mutable std::mutex mutex_;
  std::vector<Task> queue_;
  std::vector<Task> running_;  // reused between drains
  bool closed_ = false;
  struct Operation {
    Ticket ticket;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Operation> operations_;
  Ticket nextTicket_ = 1;
  std::condition_variable ended_;
  std::condition_variable posted_;
  void endLocked(Ticket ticket);
  bool draining_ = false;  // main thread only
};

}  // namespace runtime
