#pragma once
// Where file jobs run; each platform's build compiles one implementation.

#include "runtime/files.h"

namespace runtime {

class Files::Worker {
 public:
  explicit Worker(CompletionQueue& completions);
  ~Worker();
  // Takes the job (and its callback) unless the worker has stopped; false leaves both untouched.
  bool add(Job& job, FileCallback& done);
  // Finishes the job in progress and drops the rest: no result is posted afterwards.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace runtime
