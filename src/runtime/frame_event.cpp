/*
 * Keeps listeners in entries_ and calls them in order, while a listener may add or remove others
 * from inside its call. depth_ counts nested dispatches; while it is above zero, additions wait in
 * pending_ and removals only clear live. The outermost dispatch settles both once its loop has
 * ended.
 */
#include "runtime/frame_event.h"

#include <algorithm>

namespace runtime {


FrameEvent::Id FrameEvent::add(Listener listener) {
  Id id = nextId_++;
  // During a dispatch the running listener lives in entries_: never reallocate it under it.
  (depth_ > 0 ? pending_ : entries_).push_back({id, std::move(listener), true});
  return id;
}

void FrameEvent::remove(Id id) {
  for (auto* list : {&entries_, &pending_}) {
    for (auto& e : *list) {
      // A second remove of the same id finds nothing live and does nothing.
      if (e.id != id || !e.live) continue;
      e.live = false;
      if (depth_ > 0) {
        needsCompact_ = true;  // the closure may be the one running
      } else {
        list->erase(std::remove_if(list->begin(), list->end(), [](const Entry& x) { return !x.live; }),
                    list->end());
      }
      return;
    }
  }
}

bool FrameEvent::has(Id id) const {
  auto match = [id](const Entry& e) { return e.id == id && e.live; };
  return std::any_of(entries_.begin(), entries_.end(), match) ||
         std::any_of(pending_.begin(), pending_.end(), match);
}

size_t FrameEvent::size() const {
  auto live = [](const Entry& e) { return e.live; };
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), live) +
                             std::count_if(pending_.begin(), pending_.end(), live));
}

void FrameEvent::dispatch() {
  ++depth_;
  const size_t n = entries_.size();
  for (size_t i = 0; i < n; ++i) {
    if (entries_[i].live) entries_[i].fn();
  }
  --depth_;
  // Only the outermost dispatch goes on, since an outer loop still indexes entries_.
  if (depth_ > 0) return;
  if (needsCompact_) {
    needsCompact_ = false;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& x) { return !x.live; }),
                   entries_.end());
  }
  if (!pending_.empty()) {
    for (auto& e : pending_) {
      // A listener added and removed within the same dispatch is dropped here without having run.
      if (e.live) entries_.push_back(std::move(e));
    }
    pending_.clear();
  }
}

}  // namespace runtime
