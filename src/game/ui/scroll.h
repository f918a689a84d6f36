#pragma once
// Drag scrollers: a finger drag moves one coordinate of an object, then it coasts with inertia
// and, with a page length, snaps to a page. `Scroll` follows the finger on the canvas (any
// object with numeric "x"/"y" through the tween interface); `Scroll3D` follows the point under
// the finger at a fixed depth in the 3D view and moves a 3D container along one of its axes.
// Each runs on its own per-frame callback only while it coasts or settles.

#include <memory>
#include <string>

#include "runtime/display.h"
#include "runtime/frame_event.h"
#include "runtime/tween.h"

namespace runtime {
class Runtime;
}
namespace engine {
class View3D;
class Object3D;
}  // namespace engine

namespace game {

class ScrollBase {
 public:
  enum class Phase { Idle, Dragging, Coasting, Settling, Paused, Disposed };
  virtual ~ScrollBase();
  ScrollBase(const ScrollBase&) = delete;
  ScrollBase& operator=(const ScrollBase&) = delete;

  void pause();
  void resume();
  void dispose();
  Phase phase() const { return phase_; }
  double target() const { return targetP_.a(axis_); }

  // Allowed range of the scrolled coordinate; the owner may rewrite them between drags.
  double min = 0, max = 0;

 protected:
  struct P {
    double x = 0, y = 0, z = 0;
    double a(int i) const { return i == 0 ? x : i == 1 ? y : z; }
    void set(int i, double v) { (i == 0 ? x : i == 1 ? y : z) = v; }
  };
  // area null: the 3D view, i.e. the stage background (drags start only where nothing
  // touchable lies under the finger). area == the stage: the whole stage.
  ScrollBase(runtime::Runtime& rt, runtime::DisplayPtr area, runtime::DisplayPtr mask, int axis, double min,
             double max, double frameRate, double pageLength, bool rollOutAlways);

  virtual bool alive() const = 0;
  virtual P objectPos() const = 0;
  virtual void setCoord(double v) = 0;
  virtual P pointerPoint(const runtime::Event& e) const = 0;
  virtual bool motionDied() const = 0;
  virtual bool checksMaskOnMove() const { return true; }

  P velocity_, contentP_, beforeP_, targetP_, gapP_;
  double timeRate_ = 1, slowdownRate_ = 0.95, pageLength_ = 0;
  int axis_ = 0;

 private:
  void listenDown();
  void onDown(const runtime::Event& e);
  void onMove(const runtime::Event& e);
  void endDrag();
  void stopFrames();
  void startFrames(bool settle);
  void coast();
  void settle();
  void choosePage(double c);
  bool insideMask(const runtime::Event& e) const;
  runtime::DisplayObject* areaObject() const;

  runtime::Runtime& rt_;
  std::weak_ptr<runtime::DisplayObject> area_;
  bool viewArea_ = false, wholeStage_ = false, rollOut_ = false;
  std::weak_ptr<runtime::DisplayObject> mask_;
  Phase phase_ = Phase::Idle;
  runtime::ListenerId downId_ = 0, moveId_ = 0, upId_ = 0, leaveId_ = 0;
  runtime::EventType leaveType_ = runtime::EventType::RollOut;
  runtime::FrameEvent::Id frameId_ = 0;
};

class Scroll : public ScrollBase {
 public:
  Scroll(runtime::Runtime& rt, runtime::DisplayPtr touchArea, runtime::DisplayPtr maskObj,
         std::weak_ptr<runtime::Tweenable> scrollObj, bool isVertical, double min, double max, double frameRate,
         double scrollRatio, double pageLength = 0);
  ~Scroll() override;

 protected:
  bool alive() const override { return !obj_.expired(); }
  P objectPos() const override;
  void setCoord(double v) override;
  P pointerPoint(const runtime::Event& e) const override;
  bool motionDied() const override;

 private:
  std::weak_ptr<runtime::Tweenable> obj_;
  double ratio_ = 1;
};

class Scroll3D : public ScrollBase {
 public:
  // axis: "x", "y" or "z"; distance: depth from the camera of the plane the finger drags.
  Scroll3D(runtime::Runtime& rt, std::shared_ptr<engine::View3D> view, runtime::DisplayPtr maskObj,
           std::weak_ptr<engine::Object3D> scrollObj, const std::string& axis, double min, double max,
           double frameRate, double distance, double pageLength = 0);
  ~Scroll3D() override;

 protected:
  bool alive() const override { return !obj_.expired(); }
  P objectPos() const override;
  void setCoord(double v) override;
  P pointerPoint(const runtime::Event& e) const override;
  bool motionDied() const override;
  bool checksMaskOnMove() const override { return false; }

 private:
  std::weak_ptr<engine::View3D> view_;
  std::weak_ptr<engine::Object3D> obj_;
  double distance_ = 0;
  double canvasW_ = 640, canvasH_ = 1136;
};

}  // namespace game
