// The root: hit testing, touch points turned into events, hover and keyboard focus.

#include "runtime/display.h"

#include <algorithm>

namespace runtime {

Stage::Stage(double canvasWidth, double canvasHeight)
    : Container(DisplayKind::Stage), canvasW_(canvasWidth), canvasH_(canvasHeight) {
  name_ = "root";
  touchEnabled_ = true;  // catches every touch that nothing else takes
}

std::shared_ptr<Stage> Stage::create(double canvasWidth, double canvasHeight) {
  return std::make_shared<Stage>(canvasWidth, canvasHeight);
}

namespace {
bool isContainer(const DisplayObject& o) {
  return o.kind() == DisplayKind::Container || o.kind() == DisplayKind::Stage;
}

// The touch target under a point given in o's own space. `shape` tells whether o's art is
// under the point at all (untouchable art is transparent to touch).
DisplayObject* pick(DisplayObject& o, Point local, Point canvas, bool& shape) {
  shape = false;
  // A mask is not drawn, so it is not there to touch; a masked item only inside its mask.
  if (!o.visible() || o.isMask() || !o.insideMask(canvas)) return nullptr;
  if (!isContainer(o)) {
    shape = o.hitsLocal(local);
    return shape && o.touchEnabled() ? &o : nullptr;
  }
  auto& c = static_cast<Container&>(o);
  const auto& kids = c.children();
  for (size_t i = kids.size(); i-- > 0;) {
    DisplayObject& k = *kids[i];
    bool h = false;
    DisplayObject* t = pick(k, k.localMatrix().inverted().apply(local), canvas, h);
    if (!h) continue;
    shape = true;
    if (c.touchChildren()) {
      if (t) return t;
    } else if (c.touchEnabled()) {
      return &c;
    }
  }
  return shape && c.touchEnabled() ? &c : nullptr;
}

bool isAncestorOrSelf(const DisplayObject* a, const DisplayObject* of) {
  for (const DisplayObject* p = of; p; p = p->parent()) {
    if (p == a) return true;
  }
  return false;
}

Button* asButton(DisplayObject* o) {
  return o && o->kind() == DisplayKind::Button ? static_cast<Button*>(o) : nullptr;
}
}  // namespace

DisplayObject* Stage::hitTest(double x, double y) const {
  bool shape = false;
  auto* self = const_cast<Stage*>(this);
  DisplayObject* t = pick(*self, localMatrix().inverted().apply({x, y}), {x, y}, shape);
  return t ? t : self;
}

Stage::Touch* Stage::findTouch(int id) {
  for (auto& t : touches_) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

void Stage::send(DisplayObject* target, EventType type, double x, double y, int id, bool primary, bool bubbles) {
  if (!target) return;
  Event e{type};
  e.target = target;
  e.stageX = x;
  e.stageY = y;
  e.touchId = id;
  e.primary = primary;
  e.byTouch = true;
  if (bubbles) {
    target->bubbleEvent(e);
  } else {
    target->dispatchEvent(e);
  }
}

void Stage::moveOver(std::weak_ptr<DisplayObject>& over, DisplayObject* now, double x, double y, int id,
                     bool primary, bool pressed, bool touch) {
  auto prevShared = over.lock();
  DisplayObject* prev = prevShared.get();
  if (prev == now) return;
  std::shared_ptr<DisplayObject> nowShared = now ? now->weak_from_this().lock() : nullptr;
  over = nowShared;
  if (prev) {
    if (Button* b = asButton(prev)) b->setState(Button::State::Normal);
    if (touch) send(prev, EventType::TouchOut, x, y, id, primary, true);
    if (primary) send(prev, EventType::MouseOut, x, y, id, primary, true);
    // Roll-out for every item the pointer left, innermost first.
    // The next one is read while this one is still held: a handler may drop its ancestors.
    for (DisplayObject* a = prev; a && !isAncestorOrSelf(a, now);) {
      auto hold = a->weak_from_this().lock();
      if (touch) send(a, EventType::TouchRollOut, x, y, id, primary, false);
      if (primary) send(a, EventType::RollOut, x, y, id, primary, false);
      a = a->parent();
    }
  }
  if (now && over.lock().get() == now) {
    if (Button* b = asButton(now)) b->setState(pressed ? Button::State::Pressed : Button::State::Hover);
    if (touch) send(now, EventType::TouchOver, x, y, id, primary, true);
    if (primary) send(now, EventType::MouseOver, x, y, id, primary, true);
    for (DisplayObject* a = now; a && !isAncestorOrSelf(a, prev);) {
      auto hold = a->weak_from_this().lock();
      if (touch) send(a, EventType::TouchRollOver, x, y, id, primary, false);
      if (primary) send(a, EventType::RollOver, x, y, id, primary, false);
      a = a->parent();
    }
  }
}

void Stage::touchDown(int id, double x, double y) {
  if (findTouch(id)) touchUp(id, x, y);  // a lost up: end the old touch first
  const bool primary = std::none_of(touches_.begin(), touches_.end(), [](const Touch& t) { return t.primary; });
  DisplayObject* target = hitTest(x, y);
  auto targetShared = target->weak_from_this().lock();
  touches_.push_back({id, primary, targetShared, {}, x, y});
  // A pressed button shows its pressed look only for the touch that went down on it.
  {
    Touch& t = touches_.back();
    std::weak_ptr<DisplayObject> over = t.over;
    moveOver(over, target, x, y, id, primary, true, true);
    if (Touch* again = findTouch(id)) again->over = over;
  }
  if (Button* b = asButton(target)) b->setState(Button::State::Pressed);
  send(target, EventType::TouchBegin, x, y, id, primary, true);
  if (primary) send(target, EventType::MouseDown, x, y, id, primary, true);
}

void Stage::touchMove(int id, double x, double y) {
  Touch* t = findTouch(id);
  if (!t) return;
  t->x = x;
  t->y = y;
  const bool primary = t->primary;
  DisplayObject* now = hitTest(x, y);
  auto nowShared = now->weak_from_this().lock();
  const bool onDown = t->down.lock().get() == now;
  std::weak_ptr<DisplayObject> over = t->over;
  moveOver(over, now, x, y, id, primary, onDown, true);
  if ((t = findTouch(id)) != nullptr) t->over = over;
  send(now, EventType::TouchMove, x, y, id, primary, true);
  if (primary) send(now, EventType::MouseMove, x, y, id, primary, true);
}

void Stage::touchUp(int id, double x, double y) {
  Touch* t = findTouch(id);
  if (!t) return;
  Touch done = *t;
  touches_.erase(touches_.begin() + (t - touches_.data()));
  DisplayObject* now = hitTest(x, y);
  auto nowShared = now->weak_from_this().lock();
  auto downShared = done.down.lock();
  moveOver(done.over, now, x, y, id, done.primary, downShared.get() == now, true);
  if (Button* b = asButton(now)) b->setState(Button::State::Normal);
  send(now, EventType::TouchEnd, x, y, id, done.primary, true);
  if (done.primary) send(now, EventType::MouseUp, x, y, id, done.primary, true);
  if (downShared.get() == now && now->stage() == this) {
    send(now, EventType::TouchTap, x, y, id, done.primary, true);
    if (done.primary) send(now, EventType::Click, x, y, id, done.primary, true);
  }
  // The finger is gone: it is over nothing now.
  moveOver(done.over, nullptr, x, y, id, done.primary, false, true);
}

void Stage::cancelTouches() {
  while (!touches_.empty()) {
    Touch done = touches_.back();
    touches_.pop_back();
    DisplayObject* now = hitTest(done.x, done.y);
    auto nowShared = now->weak_from_this().lock();
    send(now, EventType::TouchEnd, done.x, done.y, done.id, done.primary, true);
    if (done.primary) send(now, EventType::MouseUp, done.x, done.y, done.id, done.primary, true);
    moveOver(done.over, nullptr, done.x, done.y, done.id, done.primary, false, true);
  }
}

void Stage::hover(double x, double y) {
  if (!touches_.empty()) return;  // a pressed pointer moves through touchMove
  DisplayObject* now = hitTest(x, y);
  auto nowShared = now->weak_from_this().lock();
  moveOver(hoverOver_, now, x, y, 0, true, false, false);
  send(now, EventType::MouseMove, x, y, 0, true, true);
}

void Stage::setFocus(const std::shared_ptr<TextField>& field) {
  auto old = focus_.lock();
  if (old == field) return;
  focus_ = field;
  if (old) {
    Event e{EventType::FocusOut};
    e.target = old.get();
    old->markDirty();
    old->dispatchEvent(e);
  }
  if (field && focus_.lock() == field) {
    Event e{EventType::FocusIn};
    e.target = field.get();
    field->markDirty();
    field->dispatchEvent(e);
  }
}

void Stage::forget(const DisplayObject* item) {
  if (!item) return;
  auto f = focus_.lock();
  if (f && (f.get() == item || (isContainer(*item) && static_cast<const Container*>(item)->contains(f.get())))) {
    // The removed item is already detached, so contains() sees it only from above.
    setFocus(nullptr);
  }
}

}  // namespace runtime
