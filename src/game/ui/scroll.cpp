/*
 * Carries a scroller from press to rest: a press records the gap between finger and object, moves
 * keep that gap and note the speed, and release starts a frame callback that coasts and then
 * settles. ScrollBase owns this cycle, with phase_ deciding which handler may act. The subclasses
 * supply how the object is read and written, how a touch maps into its space and when its motion
 * has died. Area, mask and object are held weakly, so they may vanish first. The listeners and the
 * frame callback capture this, so dispose() has to run before a scroller is destroyed.
 */
#include "game/ui/scroll.h"

#include <cmath>

#include "engine/object3d.h"
#include "engine/view.h"
#include "runtime/runtime.h"

namespace game {

using runtime::Event;
using runtime::EventType;

ScrollBase::ScrollBase(runtime::Runtime& rt, runtime::DisplayPtr area, runtime::DisplayPtr mask, int axis,
                       double mn, double mx, double frameRate, double pageLength, bool rollOutAlways)
    : min(mn), max(mx), pageLength_(pageLength), axis_(axis), rt_(rt), mask_(mask) {
  // Rates are tuned per 60th of a second and converted to one frame. At 30 fps timeRate_ is 0.5
  // and the slowdown is 0.95 squared, 0.9025 per frame, so speed decays equally over a second at
  // either rate.
  timeRate_ = frameRate > 0 ? frameRate / 60.0 : 1.0;
  slowdownRate_ = std::pow(0.95, 1.0 / timeRate_);
  runtime::DisplayObject* stage = &rt.stage();
  viewArea_ = !area;
  if (viewArea_) area = rt.stagePtr();
  area_ = area;
  wholeStage_ = area.get() == stage && !viewArea_;
  rollOut_ = rollOutAlways || !wholeStage_;
  leaveType_ = rollOut_ ? EventType::RollOut : EventType::MouseOut;
  listenDown();
}

// Removes nothing itself: each subclass calls dispose() in its own destructor, while the overrides
// that the callbacks use still exist.
ScrollBase::~ScrollBase() = default;

runtime::DisplayObject* ScrollBase::areaObject() const { return area_.lock().get(); }

// Runs at construction and on every resume(); the downId_ test keeps a second call from adding
// another listener.
void ScrollBase::listenDown() {
  auto area = area_.lock();
  if (!area) return;
  if (!downId_) downId_ = area->addEventListener(EventType::MouseDown, [this](const Event& e) { onDown(e); });
  // Touches must reach the area through every ancestor.
  for (runtime::Container* p = area->parent(); p; p = p->parent()) p->setTouchChildren(true);
  if (!wholeStage_ && !viewArea_) area->setTouchEnabled(true);
}

// With no mask, or once the mask is gone, every point counts as inside.
bool ScrollBase::insideMask(const Event& e) const {
  auto m = mask_.lock();
  if (!m) return true;
  return m->boundsIn(nullptr).contains(e.stageX, e.stageY);
}

void ScrollBase::onDown(const Event& e) {
  if (phase_ == Phase::Paused || phase_ == Phase::Disposed || !alive()) return;
  // The 3D view lies beneath the interface: only a touch on the bare background reaches it.
  if (viewArea_ && e.target != areaObject()) return;
  if (!insideMask(e)) return;
  // A touch catches an object that is still coasting or settling and holds it where it is.
  stopFrames();
  velocity_ = {};
  contentP_ = objectPos();
  beforeP_ = contentP_;
  targetP_ = contentP_;
  P pt = pointerPoint(e);
  // Keeping this gap stops the object from jumping to the finger: pressed at 300 with the object
  // at 100, the gap is 200, and a move to 320 puts it at 120.
  gapP_ = {pt.x - contentP_.x, pt.y - contentP_.y, pt.z - contentP_.z};
  auto area = area_.lock();
  // A second press can arrive during a drag, so listeners left from the first are removed before
  // new ones are added.
  if (moveId_) area->removeEventListener(moveId_);
  if (upId_) area->removeEventListener(upId_);
  if (leaveId_) area->removeEventListener(leaveId_);
  moveId_ = area->addEventListener(EventType::MouseMove, [this](const Event& ev) { onMove(ev); });
  upId_ = area->addEventListener(EventType::MouseUp, [this](const Event&) { endDrag(); });
  leaveId_ = area->addEventListener(leaveType_, [this](const Event& ev) {
    // Pointer-out bubbles from every item the finger crosses: only leaving the area counts.
    if (ev.target == areaObject()) endDrag();
  });
  phase_ = Phase::Dragging;
}

void ScrollBase::onMove(const Event& e) {
  if (phase_ != Phase::Dragging || !alive()) return;
  if (checksMaskOnMove() && !insideMask(e)) {
    endDrag();
    return;
  }
  P pt = pointerPoint(e);
  contentP_ = {pt.x - gapP_.x, pt.y - gapP_.y, pt.z - gapP_.z};
  // The drag itself is not held to min and max; coast() brings the object back after release.
  setCoord(contentP_.a(axis_));
  // The speed is the distance covered since the previous move, and the last value before release
  // is what coast() starts from.
  velocity_ = {contentP_.x - beforeP_.x, contentP_.y - beforeP_.y, contentP_.z - beforeP_.z};
  beforeP_ = contentP_;
}

// Also called from onMove when the finger leaves the mask; the phase test makes a second call
// harmless.
void ScrollBase::endDrag() {
  if (phase_ != Phase::Dragging) return;
  if (auto area = area_.lock()) {
    if (moveId_) area->removeEventListener(moveId_);
    if (upId_) area->removeEventListener(upId_);
    if (leaveId_) area->removeEventListener(leaveId_);
  }
  moveId_ = upId_ = leaveId_ = 0;
  startFrames(false);
}

void ScrollBase::startFrames(bool settleNow) {
  phase_ = settleNow ? Phase::Settling : Phase::Coasting;
  // One callback serves both phases and reads phase_ on every frame, so passing from coasting to
  // settling needs no new registration.
  if (!frameId_)
    frameId_ = rt_.frameEvent().add([this] {
      if (!alive()) {
        stopFrames();
        phase_ = Phase::Idle;
        return;
      }
      if (phase_ == Phase::Coasting) coast();
      else if (phase_ == Phase::Settling) settle();
    });
}

void ScrollBase::stopFrames() {
  if (frameId_) rt_.frameEvent().remove(frameId_);
  frameId_ = 0;
  if (phase_ == Phase::Coasting || phase_ == Phase::Settling) phase_ = Phase::Idle;
}

// The order of tests matters: an overshoot past either end is pulled back first, then paging
// applies, and only free scrolling runs on until the speed dies. With pages, coasting therefore
// lasts a single frame.
void ScrollBase::coast() {
  velocity_ = {velocity_.x * slowdownRate_, velocity_.y * slowdownRate_, velocity_.z * slowdownRate_};
  const double released = objectPos().a(axis_);
  double c = released + velocity_.a(axis_);
  setCoord(c);
  if (c > max) {
    targetP_.set(axis_, max);
    phase_ = Phase::Settling;
  } else if (c < min) {
    targetP_.set(axis_, min);
    phase_ = Phase::Settling;
  } else if (pageLength_ > 0) {
    // The page is counted from where the finger let go: the first step is twice as long at
    // 30 fps and would otherwise carry a quick flick one page further than at 60.
    choosePage(released);
    phase_ = Phase::Settling;
  } else if (motionDied()) {
    velocity_ = {};
    stopFrames();
  }
}

// Pages count down from max. With max 0, pageLength_ 640 and c at -300, n is 0: a negative speed
// goes on to -640, while a zero or positive one returns to 0.
void ScrollBase::choosePage(double c) {
  double n = std::floor((max - c) / pageLength_);
  double v = velocity_.a(axis_);
  double t = v < 0 ? max - pageLength_ * (n + 1) : max - pageLength_ * n;
  // The range may not hold a whole number of pages: with min -1000 a target of -1280 becomes
  // -1000. As max is applied last, it wins if the two limits cross.
  if (t < min) t = min;
  if (t > max) t = max;
  targetP_.set(axis_, t);
  velocity_ = {};
}

// Closes a tenth of the remaining distance per frame at 60 fps and a fifth at 30. Such steps only
// approach the target, so within one unit the object is put exactly on it and the callback ends.
void ScrollBase::settle() {
  double c = objectPos().a(axis_);
  double d = targetP_.a(axis_) - c;
  if (std::abs(d) < 1) {
    setCoord(targetP_.a(axis_));
    stopFrames();
    return;
  }
  setCoord(c + d * 0.1 / timeRate_);
}

// Leaves the object where it stands, even between two pages, and clears the drag state so that
// nothing of it survives into resume().
void ScrollBase::pause() {
  if (phase_ == Phase::Disposed) return;
  stopFrames();
  if (auto area = area_.lock()) {
    for (auto* id : {&downId_, &moveId_, &upId_, &leaveId_})
      if (*id) area->removeEventListener(*id);
  }
  downId_ = moveId_ = upId_ = leaveId_ = 0;
  velocity_ = contentP_ = beforeP_ = targetP_ = gapP_ = {};
  phase_ = Phase::Paused;
}

void ScrollBase::resume() {
  if (phase_ == Phase::Disposed) return;
  if (phase_ == Phase::Paused) phase_ = Phase::Idle;
  listenDown();
}

void ScrollBase::dispose() {
  if (phase_ == Phase::Disposed) return;
  // pause() needs area_ to remove the listeners, so it must run before the pointers are reset. It
  // also sets the phase to Paused, which is why Disposed is assigned last.
  pause();
  area_.reset();
  mask_.reset();
  phase_ = Phase::Disposed;
}

// ---------------------------------------------------------------- Scroll

Scroll::Scroll(runtime::Runtime& rt, runtime::DisplayPtr touchArea, runtime::DisplayPtr maskObj,
               std::weak_ptr<runtime::Tweenable> scrollObj, bool isVertical, double mn, double mx,
               double frameRate, double scrollRatio, double pageLength)
    : ScrollBase(rt, std::move(touchArea), maskObj, isVertical ? 1 : 0, mn, mx, frameRate, pageLength, false),
      obj_(std::move(scrollObj)),
      ratio_(scrollRatio) {
  // A display item scrolls behind its window: rows outside the mask are neither drawn nor touched.
  auto item = std::dynamic_pointer_cast<runtime::DisplayObject>(obj_.lock());
  // An object that is not a display item fails the cast and gets no mask; the mask then only
  // limits where touches count.
  if (item && maskObj) item->setMask(maskObj);
}

Scroll::~Scroll() { dispose(); }

ScrollBase::P Scroll::objectPos() const {
  P p;
  if (auto o = obj_.lock()) {
    o->getTweenProperty("x", p.x);
    o->getTweenProperty("y", p.y);
  }
  return p;
}

void Scroll::setCoord(double v) {
  if (auto o = obj_.lock()) o->setTweenProperty(axis_ == 1 ? "y" : "x", v);
}

// The ratio turns canvas units into the object's own: at 2, a finger moving 10 units moves the
// object 20.
ScrollBase::P Scroll::pointerPoint(const Event& e) const { return {e.stageX * ratio_, e.stageY * ratio_, 0}; }

// Speeds are per frame: the thresholds hold per 60th of a second at every rate.
bool Scroll::motionDied() const { return std::hypot(velocity_.x, velocity_.y) < 0.1 / timeRate_; }

// ---------------------------------------------------------------- Scroll3D

namespace {
// Any name other than "y" or "z" means x.
int axisIndex(const std::string& a) { return a == "y" ? 1 : a == "z" ? 2 : 0; }
}  // namespace

// The null area makes the base listen on the stage background. The canvas size is copied here, so
// a later change of it does not reach pointerPoint.
Scroll3D::Scroll3D(runtime::Runtime& rt, std::shared_ptr<engine::View3D> view, runtime::DisplayPtr maskObj,
                   std::weak_ptr<engine::Object3D> scrollObj, const std::string& axis, double mn, double mx,
                   double frameRate, double distance, double pageLength)
    : ScrollBase(rt, nullptr, std::move(maskObj), axisIndex(axis), mn, mx, frameRate, pageLength, true),
      view_(view),
      obj_(std::move(scrollObj)),
      distance_(distance),
      canvasW_(rt.stage().canvasWidth()),
      canvasH_(rt.stage().canvasHeight()) {}

Scroll3D::~Scroll3D() { dispose(); }

ScrollBase::P Scroll3D::objectPos() const {
  P p;
  if (auto o = obj_.lock()) p = {o->x, o->y, o->z};
  return p;
}

void Scroll3D::setCoord(double v) {
  if (auto o = obj_.lock()) {
    float f = static_cast<float>(v);
    if (axis_ == 0) o->x = f;
    else if (axis_ == 1) o->y = f;
    else o->z = f;
  }
}

ScrollBase::P Scroll3D::pointerPoint(const Event& e) const {
  auto v = view_.lock();
  if (!v) return {};
  // Canvas units to the view's own pixels. The view sits at (x, y) in canvas units, centred
  // across the canvas and often wider than it (phones and tablets see past the canvas sides),
  // so its pixels per canvas unit come from the width it spans.
  const double spanned = canvasW_ - 2.0 * v->x;
  // With a canvas 640 wide and the view at x -100, the view spans 840 units; if it is 1050 pixels
  // wide that is 1.25 pixels per unit, and stageX 320 maps to 525, its middle. The height is used
  // when x leaves no positive span.
  const double perUnit = spanned > 0 ? v->width() / spanned : v->height() / canvasH_;
  float lx = static_cast<float>((e.stageX - v->x) * perUnit);
  float ly = static_cast<float>((e.stageY - v->y) * perUnit);
  auto w = v->unproject(lx, ly, static_cast<float>(distance_));
  return {w.x, w.y, w.z};
}

// Only the scrolled axis counts. The limit is 1 unit per frame at 60 fps and 2 at 30, the same
// speed per second.
bool Scroll3D::motionDied() const {
  double a = velocity_.a(axis_);
  return a > -1 / timeRate_ && a < 1 / timeRate_;
}

}  // namespace game
