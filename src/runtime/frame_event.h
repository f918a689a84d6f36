#pragma once
// The per-frame event: listeners run once per display frame, in registration order.

#include <cstdint>
#include <functional>
#include <vector>

namespace runtime {

class FrameEvent {
 public:
  using Listener = std::function<void()>;
  using Id = int;

  // Listeners added during a dispatch first run on the next frame.
  Id add(Listener listener);
  // Safe during a dispatch: a removed listener that has not run yet does not run.
  void remove(Id id);
  bool has(Id id) const;
  size_t size() const;
  void dispatch();

 private:
  struct Entry {
    Id id;
    Listener fn;
    bool live;
  };
  std::vector<Entry> entries_;
  std::vector<Entry> pending_;  // added during a dispatch
  Id nextId_ = 1;
  int depth_ = 0;
  bool needsCompact_ = false;
};

}  // namespace runtime
