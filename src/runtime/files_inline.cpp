// Browser builds have no threads: a file job runs at once and its result waits on the
// completion queue like any other, so callers see the same order of events.
#include "runtime/completion_queue.h"
#include "runtime/files_worker.h"

namespace runtime {

struct Files::Worker::State {
  CompletionQueue& completions;
  bool stopping = false;
};

Files::Worker::Worker(CompletionQueue& completions) : s_(std::make_unique<State>(State{completions})) {}

Files::Worker::~Worker() = default;

bool Files::Worker::add(Job& job, FileCallback& done) {
  if (s_->stopping) return false;
  FileResult r = job();
  if (done) s_->completions.post([cb = std::move(done), res = std::move(r)]() mutable { cb(std::move(res)); });
  return true;
}

void Files::Worker::stop() { s_->stopping = true; }

}  // namespace runtime
