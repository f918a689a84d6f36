#pragma once
// What happens to display items: pointer, touch, focus and membership events, and the handlers
// that receive them. Pointer events bubble from the target up to the stage.

#include <functional>

namespace runtime {

class Container;
class Stage;
class DisplayObject;

enum class EventType {
  // Pointer events of the primary touch (or the mouse).
  MouseDown, MouseMove, MouseUp, Click, MouseOver, MouseOut, RollOver, RollOut,
  // Every touch point, with its id.
  TouchBegin, TouchMove, TouchEnd, TouchTap, TouchOver, TouchOut, TouchRollOver, TouchRollOut,
  // Text input.
  FocusIn, FocusOut, Change,
  // Tree membership (no bubbling).
  Added, Removed,
};
bool isPointerEvent(EventType t);  // the kinds that make an item touchable
const char* eventTypeName(EventType t);

struct Event {
  EventType type;
  DisplayObject* target = nullptr;         // where it happened
  DisplayObject* currentTarget = nullptr;  // whose handler runs
  double stageX = 0, stageY = 0;           // canvas units
  double localX = 0, localY = 0;           // in currentTarget's own space
  int touchId = 0;
  bool primary = true;   // the first touch of a gesture (the one that also drives Mouse*)
  bool byTouch = false;  // false when the program dispatched it (no click sound then)
  mutable bool stopped = false;
  void stopPropagation() const { stopped = true; }
};

using EventHandler = std::function<void(const Event&)>;
using ListenerId = int;

}  // namespace runtime
