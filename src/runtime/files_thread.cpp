// Native builds: file jobs run in order on one worker thread.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/completion_queue.h"
#include "runtime/files_worker.h"

namespace runtime {

struct Files::Worker::State {
  CompletionQueue& completions;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<Job, FileCallback>> jobs;
  bool stopping = false;
  std::thread thread;

  explicit State(CompletionQueue& q) : completions(q) {}

  void loop() {
    while (true) {
      std::pair<Job, FileCallback> job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      FileResult r = job.first();
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return;
      }
      if (job.second)
        completions.post([cb = std::move(job.second), res = std::move(r)]() mutable { cb(std::move(res)); });
    }
  }
};

Files::Worker::Worker(CompletionQueue& completions) : s_(std::make_unique<State>(completions)) {
  s_->thread = std::thread([s = s_.get()] { s->loop(); });
}

Files::Worker::~Worker() { stop(); }

bool Files::Worker::add(Job& job, FileCallback& done) {
  std::lock_guard<std::mutex> lock(s_->mutex);
  if (s_->stopping) return false;
  s_->jobs.emplace_back(std::move(job), std::move(done));
  s_->cv.notify_one();
  return true;
}

void Files::Worker::stop() {
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->stopping = true;
    s_->jobs.clear();
  }
  s_->cv.notify_all();
  if (s_->thread.joinable()) s_->thread.join();
}

}  // namespace runtime
