#pragma once
// The root of the display tree.

#include <memory>
#include <vector>

#include "runtime/display_objects.h"

namespace runtime {

// The root. The backend feeds it touch points in canvas units; it finds the targets and
// dispatches the events.
class Stage : public Container {
 public:
  Stage(double canvasWidth = 640, double canvasHeight = 1136);
  static std::shared_ptr<Stage> create(double canvasWidth = 640, double canvasHeight = 1136);

  double canvasWidth() const { return canvasW_; }
  double canvasHeight() const { return canvasH_; }

  // Topmost touchable item at the canvas point (the stage itself when nothing else is).
  DisplayObject* hitTest(double x, double y) const;

  // Touch input. Ids are the platform's; the first finger down while none is down is the
  // primary one and also drives the Mouse* events. Unknown ids in move/up are ignored.
  void touchDown(int id, double x, double y);
  void touchMove(int id, double x, double y);
  void touchUp(int id, double x, double y);
  // Ends every touch (the app went to the background).
  void cancelTouches();
  // A pointer that hovers without pressing (desktop mouse): drives over/out and hover looks.
  void hover(double x, double y);
  size_t activeTouches() const { return touches_.size(); }

  // Keyboard focus for input text fields; dispatches FocusOut / FocusIn.
  void setFocus(const std::shared_ptr<TextField>& field);
  std::shared_ptr<TextField> focus() const { return focus_.lock(); }

  // Called when an item leaves the stage, so dangling pointer state is dropped.
  void forget(const DisplayObject* item);

 private:
  struct Touch {
    int id;
    bool primary;
    std::weak_ptr<DisplayObject> down;  // target of the begin
    std::weak_ptr<DisplayObject> over;  // item under the finger now
    double x, y;
  };
  Touch* findTouch(int id);
  void moveOver(std::weak_ptr<DisplayObject>& over, DisplayObject* now, double x, double y, int id,
                bool primary, bool pressed, bool touch);
  void send(DisplayObject* target, EventType type, double x, double y, int id, bool primary, bool bubbles);

  double canvasW_, canvasH_;
  std::vector<Touch> touches_;
  std::weak_ptr<DisplayObject> hoverOver_;
  std::weak_ptr<TextField> focus_;
};

}  // namespace runtime
