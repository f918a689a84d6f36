// Event kinds and the listener lists every display item carries: register, remove, dispatch,
// bubble.

#include "runtime/display.h"

#include <algorithm>

namespace runtime {

// ---------------------------------------------------------------- events

bool isPointerEvent(EventType t) { return static_cast<int>(t) <= static_cast<int>(EventType::TouchRollOut); }

const char* eventTypeName(EventType t) {
  switch (t) {
    case EventType::MouseDown: return "mouseDown";
    case EventType::MouseMove: return "mouseMove";
    case EventType::MouseUp: return "mouseUp";
    case EventType::Click: return "click";
    case EventType::MouseOver: return "mouseOver";
    case EventType::MouseOut: return "mouseOut";
    case EventType::RollOver: return "rollOver";
    case EventType::RollOut: return "rollOut";
    case EventType::TouchBegin: return "touchBegin";
    case EventType::TouchMove: return "touchMove";
    case EventType::TouchEnd: return "touchEnd";
    case EventType::TouchTap: return "touchTap";
    case EventType::TouchOver: return "touchOver";
    case EventType::TouchOut: return "touchOut";
    case EventType::TouchRollOver: return "touchRollOver";
    case EventType::TouchRollOut: return "touchRollOut";
    case EventType::FocusIn: return "focusIn";
    case EventType::FocusOut: return "focusOut";
    case EventType::Change: return "change";
    case EventType::Added: return "added";
    case EventType::Removed: return "removed";
  }
  // Reached only by a value from outside the enum. With no default case above, a compiler can warn
  // when a new kind has no name.
  return "?";
}

// ---------------------------------------------------------------- listeners

ListenerId DisplayObject::addEventListener(EventType type, EventHandler handler) {
  // One counter serves all items, so an id passed to removeEventListener of a different item
  // matches nothing there.
  static ListenerId nextId = 1;
  const ListenerId id = nextId++;
  listeners_.push_back({id, type, std::move(handler), true});
  if (isPointerEvent(type)) touchEnabled_ = true;
  return id;
}

void DisplayObject::removeEventListener(ListenerId id) {
  bool pointer = false, found = false;
  for (auto& l : listeners_) {
    if (l.id == id && l.live) {
      // Only marked here, because a dispatch further up the call stack may be walking this list by
      // index.
      l.live = false;
      listenersDead_ = true;
      pointer = isPointerEvent(l.type);
      found = true;
      break;
    }
  }
  // An unknown id changes nothing, not even a touchability set by hand.
  if (!found) return;
  // Erasing shifts the entries behind, so it waits until no dispatch runs on this item; otherwise
  // dispatchEvent sweeps the dead ones when its depth is back at 0.
  if (dispatchDepth_ == 0 && listenersDead_) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [](const Listener& l) { return !l.live; }),
                     listeners_.end());
    listenersDead_ = false;
  }
  // Losing the last pointer listener switches touch off, even if it had also been switched on by
  // hand. Removing a Change or focus listener leaves the flag alone.
  if (pointer && !hasPointerListener()) touchEnabled_ = false;
}

void DisplayObject::removeEventListeners(EventType type) {
  bool any = false;
  for (auto& l : listeners_) {
    if (l.type == type && l.live) {
      l.live = false;
      any = true;
    }
  }
  // With nothing removed, touchEnabled_ must keep its value, as in removeEventListener.
  if (!any) return;
  listenersDead_ = true;
  if (dispatchDepth_ == 0) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [](const Listener& l) { return !l.live; }),
                     listeners_.end());
    listenersDead_ = false;
  }
  if (isPointerEvent(type) && !hasPointerListener()) touchEnabled_ = false;
}

bool DisplayObject::hasEventListener(EventType type) const {
  return std::any_of(listeners_.begin(), listeners_.end(), [type](const Listener& l) { return l.live && l.type == type; });
}

bool DisplayObject::hasPointerListener() const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [](const Listener& l) { return l.live && isPointerEvent(l.type); });
}

void DisplayObject::dispatchEvent(const Event& e) {
  if (listeners_.empty()) return;
  // A handler may remove this item from the tree (and drop the last owner): keep it alive.
  auto keep = weak_from_this().lock();
  ++dispatchDepth_;
  const size_t n = listeners_.size();  // handlers added now wait for the next event
  Point local{};
  bool localDone = false;
  for (size_t i = 0; i < n && i < listeners_.size(); ++i) {
    if (!listeners_[i].live || listeners_[i].type != e.type) continue;
    // Worked out at the first matching listener, so an event nobody here listens to costs no
    // matrix inversion. Later handlers get the same local point even if an earlier one moved the
    // item.
    if (!localDone) {
      local = globalToLocal({e.stageX, e.stageY});
      localDone = true;
    }
    // Each handler gets its own copy with stopped cleared, so stopPropagation() does not keep the
    // other handlers of this item from running. The flag is gathered into the caller's event
    // below, where bubbleEvent reads it.
    Event ev = e;
    ev.currentTarget = this;
    ev.localX = local.x;
    ev.localY = local.y;
    ev.stopped = false;
    const ListenerId id = listeners_[i].id;
    // Moved out while it runs: the handler may add listeners (reallocating) or remove itself.
    EventHandler fn = std::move(listeners_[i].fn);
    fn(ev);
    // The handler goes back only if its listener is still live. Index i still fits, since removals
    // during a dispatch only mark entries and additions go to the end.
    if (i < listeners_.size() && listeners_[i].id == id && listeners_[i].live) listeners_[i].fn = std::move(fn);
    if (ev.stopped) e.stopped = true;
  }
  // Only the outermost of nested dispatches sweeps, as the inner ones return into loops that still
  // use the indices.
  if (--dispatchDepth_ == 0 && listenersDead_) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [](const Listener& l) { return !l.live; }),
                     listeners_.end());
    listenersDead_ = false;
  }
}

// The event is taken by value, so the target filled in here and the stopped flag do not reach the
// caller.
void DisplayObject::bubbleEvent(Event e) {
  if (!e.target) e.target = this;
  std::shared_ptr<DisplayObject> cur = weak_from_this().lock();
  DisplayObject* p = this;
  while (p) {
    p->dispatchEvent(e);
    if (e.stopped) return;
    // Read after the handlers have run: an item that one of them took out of the tree has no
    // parent now, and bubbling ends there.
    DisplayObject* next = p->parent_;
    // Hold the next one before the current may go away.
    std::shared_ptr<DisplayObject> hold = next ? next->weak_from_this().lock() : nullptr;
    cur = std::move(hold);
    p = next;
  }
}

}  // namespace runtime
