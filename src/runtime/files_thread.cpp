// Native builds: file jobs run in order on one worker thread.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/completion_queue.h"
#include "runtime/files_worker.h"

namespace runtime {

// The mutex guards jobs and stopping, which the caller's thread and the worker share.
struct Files::Worker::State {
  CompletionQueue& completions;
  std::mutex mutex;
  std::condition_variable cv;
  struct Queued {
    Job job;
    FileCallback done;
    // Begun when the job is queued and given back once: with the posted result, or through end()
    // when there is no callback or the worker is stopping.
    CompletionQueue::Ticket ticket;
  };
  std::deque<Queued> jobs;
  bool stopping = false;
  std::thread thread;

  explicit State(CompletionQueue& q) : completions(q) {}

  void loop() {
    while (true) {
      Queued job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        // Stopping is tested first after waking, so it wins over jobs still waiting.
        cv.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs without the lock, so add() can queue more work during a slow read.
      FileResult r = job.job();
      {
        std::lock_guard<std::mutex> lock(mutex);
        // stop() may have been called while the job ran; its result is then discarded.
        if (stopping) {
          completions.end(job.ticket);
          return;
        }
      }
      if (job.done)
        completions.post([cb = std::move(job.done), res = std::move(r)]() mutable { cb(std::move(res)); }, job.ticket);
      else
        completions.end(job.ticket);
    }
  }
};

Files::Worker::Worker(CompletionQueue& completions) : s_(std::make_unique<State>(completions)) {
  // The thread holds a bare pointer to the state, so it must be joined before the state is freed.
  s_->thread = std::thread([s = s_.get()] { s->loop(); });
}

Files::Worker::~Worker() { stop(); }

bool Files::Worker::add(Job& job, FileCallback& done) {
  std::lock_guard<std::mutex> lock(s_->mutex);
  if (s_->stopping) return false;
  // A read has no timeout of its own; a disk that hangs this long no longer holds the clock.
  constexpr int64_t kReadHoldMs = 30000;
  s_->jobs.push_back({std::move(job), std::move(done), s_->completions.begin(kReadHoldMs)});
  s_->cv.notify_one();
  return true;
}

// The lock is released before the join because the loop needs it to finish; joining while holding
// it would deadlock. A second call finds nothing to join.
void Files::Worker::stop() {
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->stopping = true;
    for (auto& j : s_->jobs) s_->completions.end(j.ticket);
    s_->jobs.clear();
  }
  s_->cv.notify_all();
  if (s_->thread.joinable()) s_->thread.join();
}

}  // namespace runtime
