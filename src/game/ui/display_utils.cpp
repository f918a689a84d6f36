// Visibility, the touch rule, removal, rasterising items into bitmaps and copying items.
#include <algorithm>
#include <cmath>

#include "game/app/game.h"
#include "game/ui/layout.h"
#include "game/ui/ui_state.h"

namespace game {

using runtime::DisplayKind;
using runtime::DisplayObject;
using runtime::DisplayPtr;

void Game::show(const std::vector<DisplayPtr>& list) {
  for (const auto& i : list)
    if (i) i->setVisible(true);
}

void Game::hide(const std::vector<DisplayPtr>& list) {
  for (const auto& i : list)
    if (i) i->setVisible(false);
}

// Sets the flag both ways: a child listed in keep becomes visible even if it was hidden before,
// and the other direct children are hidden. Matching is by pointer, and grandchildren keep their
// own flags.
void Game::hideWithout(runtime::Container& container, const std::vector<DisplayPtr>& keep) {
  for (const auto& c : container.children())
    c->setVisible(std::find(keep.begin(), keep.end(), c) != keep.end());
}

// Walks the whole tree, but a button is not of the Container kind, so it is switched off as one
// item and its looks are not entered. addMouseListener later reopens the path to a single item.
void Game::disableTouchAll(runtime::Container& container) {
  container.setTouchEnabled(false);
  container.setTouchChildren(false);
  for (const auto& c : container.children()) {
    if (c->kind() == DisplayKind::Container || c->kind() == DisplayKind::Stage)
      disableTouchAll(static_cast<runtime::Container&>(*c));
    else
      c->setTouchEnabled(false);
  }
}

namespace {
// A name outside these four maps to Click; no name is rejected.
runtime::EventType eventOf(const std::string& e) {
  if (e == "mouseDown") return runtime::EventType::MouseDown;
  if (e == "mouseUp") return runtime::EventType::MouseUp;
  if (e == "focusIn") return runtime::EventType::FocusIn;
  if (e == "focusOut") return runtime::EventType::FocusOut;
  return runtime::EventType::Click;
}
}  // namespace

void Game::addMouseListener(const DisplayPtr& item, const std::string& event, MouseHandler handler) {
  if (!item) return;
  item->addEventListener(eventOf(event), [h = std::move(handler)](const runtime::Event& e) { h(e.byTouch); });
  item->setTouchEnabled(true);
  // disableTouchAll clears touchChildren on each container it visits, so it has to be raised again
  // on every ancestor up to the top. Siblings keep their own touchEnabled flag and stay as they
  // were.
  for (auto* p = item->parent(); p; p = p->parent()) p->setTouchChildren(true);
}

void Game::removeMouseListener(const DisplayPtr& item, const std::string& event) {
  if (!item) return;
  item->removeEventListeners(eventOf(event));
  item->setTouchEnabled(false);
}

void Game::remove(const DisplayPtr& item, bool releasePixels) {
  if (!item) return;
  if (releasePixels && item->kind() == DisplayKind::Bitmap) {
    auto& b = static_cast<runtime::Bitmap&>(*item);
    // Ask for releasePixels only when no other bitmap uses the same data: duplicateBitmap hands
    // its copy the source's bitmapData.
    if (b.bitmapData()) b.bitmapData()->dispose();
    b.setBitmapData(nullptr);
  }
  item->removeFromParent();
}

// convertToBitmap calls this with s and then with 1 / s, so the two calls must stay paired or the
// item keeps enlarged filters: a blur of 4 at s = 2 goes to 8 and back to 4. Only lengths are
// scaled; angle, alpha and strength are not.
void Game::scaleFilters(DisplayObject& item, double factor) {
  if (!item.filters().empty()) {
    auto f = item.filters();
    for (auto& fl : f) {
      fl.blurX *= factor;
      fl.blurY *= factor;
      fl.distance *= factor;
    }
    item.setFilters(std::move(f));  // re-applied
  }
  if (item.kind() == DisplayKind::Container)
    for (const auto& c : static_cast<runtime::Container&>(item).children()) scaleFilters(*c, factor);
}

// The item must not be null and is left hidden; the bitmap is returned without a parent. Hiding it
// first does not blank the picture, because ui::drawItem ignores the visible flag of the item it
// starts from.
std::shared_ptr<runtime::Bitmap> Game::convertToBitmap(const DisplayPtr& item) {
  double s = _appScale;
  item->setVisible(false);
  runtime::Rect lb = item->localBounds();
  runtime::Rect b{lb.x * item->scaleX(), lb.y * item->scaleY(), lb.width * item->scaleX(), lb.height * item->scaleY()};
  scaleFilters(*item, s);
  runtime::Rect bs{b.x * s, b.y * s, b.width * s, b.height * s};
  // Filters paint beyond the art: grow the area by their reach.
  runtime::Rect f = bs;
  for (const auto& fl : item->filters()) {
    double gx = fl.blurX + std::abs(fl.distance), gy = fl.blurY + std::abs(fl.distance);
    // The reach is taken on both sides. At s = 2 a blur of 4 and a distance of 3 are already
    // scaled to 8 and 6, so the area grows by 14 pixels on each side and by 28 in width.
    f = f.united({bs.x - gx, bs.y - gy, bs.width + 2 * gx, bs.height + 2 * gy});
  }
  auto bmp = runtime::Bitmap::create(ui::drawItem(*item, s, f));
  scaleFilters(*item, 1 / s);
  // The picture keeps the item's glows and shadows: the renderer draws them round it, in the
  // same interface units, so they look as they did on the item.
  bmp->setFilters(item->filters());
  bmp->setSmoothing(true);
  bmp->setScale(1 / s);
  // Takes the filter margin back out in interface units. With an item at x = 100, bounds starting
  // at 0, s = 2 and a margin of 14 pixels, the bitmap goes to 100 - 14 / 2 = 93 and the art inside
  // it still starts at 100.
  bmp->setPosition(b.x + item->x() - (bs.x - f.x) / s, b.y + item->y() - (bs.y - f.y) / s);
  return bmp;
}

namespace {
ConversionRecord recordFor(const DisplayObject& src, const runtime::Bitmap& bmp) {
  ConversionRecord r;
  r.oldX = src.x();
  r.oldY = src.y();
  r.oldW = src.width();
  r.oldH = src.height();
  r.newX = bmp.x();
  r.newY = bmp.y();
  r.newW = bmp.width();
  r.newH = bmp.height();
  // The gap is how far the bitmap's corner lies from the item's: -7 when a filter margin moved it
  // from 100 to 93.
  r.gapX = r.newX - r.oldX;
  r.gapY = r.newY - r.oldY;
  return r;
}
}  // namespace

void Game::convertObjectsToBitmap(const std::vector<DisplayPtr>& list) {
  for (const auto& item : list) {
    if (!item) continue;
    auto parent = item->parentShared();
    auto bmp = convertToBitmap(item);
    bmp->setName(item->name());
    if (parent) {
      // The bitmap takes the item's index before the item is removed, so the drawing order among
      // the siblings is unchanged.
      parent->addChildAt(bmp, static_cast<size_t>(std::max(0, parent->childIndex(item.get()))));
      parent->removeChild(item);
      parent->setChildRef(item->name(), bmp);
    }
    ui_->store(bmp, recordFor(*item, *bmp));
  }
}

std::shared_ptr<runtime::Bitmap> Game::convertTextFieldToBitmap(const std::shared_ptr<runtime::TextField>& field,
                                                                 const std::optional<std::string>& text) {
  if (!field) return nullptr;
  if (text) field->setText(*text);
  auto parent = field->parentShared();
  std::string bmpName = "bmp_" + field->name();
  // The bitmap of an earlier conversion goes first, before the index is read, since removing a
  // sibling below the field would shift that index.
  if (parent) remove(parent->child(bmpName));
  auto wrap = runtime::Container::create();
  wrap->setPosition(field->x(), field->y());
  size_t index = parent ? static_cast<size_t>(std::max(0, parent->childIndex(field.get()))) : 0;
  double fx = field->x(), fy = field->y();
  if (parent) parent->addChildAt(wrap, index);
  // The field is drawn from inside a wrapper that takes over its position, so its own scale and
  // alpha are applied as those of a child rather than of the root item.
  wrap->addChild(field);
  field->setPosition(0, 0);
  // A previous conversion left the field hidden, and drawItem skips hidden children.
  field->setVisible(true);
  auto bmp = convertToBitmap(wrap);
  bmp->setName(bmpName);
  if (parent) {
    parent->addChildAt(bmp, index);
    parent->setChildRef(bmpName, bmp);
    // The field returns just above its bitmap, hidden, so its text can be changed and converted
    // again. The wrapper is then dropped.
    parent->addChildAt(field, index + 1);
    parent->setChildRef(field->name(), field);
    parent->removeChild(wrap);
  }
  // The position must be restored before recordFor reads it, or the record would hold 0, 0 as the
  // old place.
  field->setPosition(fx, fy);
  field->setVisible(false);
  ui_->store(bmp, recordFor(*field, *bmp));
  return bmp;
}

void Game::convertButtonToBitmap(const std::shared_ptr<runtime::Button>& button) {
  if (!button) return;
  auto normal = button->normalLook();
  auto pressed = button->pressedLook();
  if (!normal) return;
  auto up = convertToBitmap(normal);
  up->setVisible(true);
  ui_->store(up, recordFor(*normal, *up));
  DisplayPtr down = up;
  // When both looks are the same object, or there is no pressed look, the one bitmap serves for
  // all states.
  if (pressed && pressed != normal) {
    auto d = convertToBitmap(pressed);
    d->setVisible(true);
    down = d;
  }
  // The touch area stays the original art.
  button->setHitArea(normal);
  // convertToBitmap hid the normal look, which now serves as the hit area, so it is shown again.
  normal->setVisible(true);
  button->setNormalLook(up);
  button->setHoverLook(up);
  button->setPressedLook(down);
}

std::shared_ptr<runtime::Bitmap> Game::duplicateBitmap(const std::shared_ptr<runtime::Bitmap>& src,
                                                        const std::string& name, double x, double y) {
  if (!src) return nullptr;
  auto b = runtime::Bitmap::create(src->bitmapData(), name);
  b->setPixelSnapping(src->pixelSnapping());
  b->setSmoothing(src->smoothing());
  b->setScaleX(src->scaleX());
  b->setScaleY(src->scaleY());
  b->setRotation(src->rotation());
  b->setAlpha(src->alpha());
  b->setColorTransform(src->colorTransform());
  if (auto p = src->parentShared()) {
    // The copy takes the source's index and so lies directly beneath it. Without a parent the copy
    // is returned unattached.
    p->addChildAt(b, static_cast<size_t>(std::max(0, p->childIndex(src.get()))));
    p->setChildRef(name, b);
  }
  b->setPosition(x, y);
  return b;
}

std::shared_ptr<runtime::TextField> Game::duplicateTextField(const std::shared_ptr<runtime::TextField>& src,
                                                              const std::string& name, double x, double y) {
  if (!src) return nullptr;
  auto t = runtime::TextField::create(name);
  t->setFormat(src->format());
  t->setAlpha(src->alpha());
  t->setAutoSize(src->autoSize());
  t->setTouchEnabled(src->touchEnabled());
  t->setMultiline(src->multiline());
  t->setSelectable(src->selectable());
  t->setWordWrap(src->wordWrap());
  t->setOutline(src->outline());
  t->setGlow(src->glow());
  t->setType(src->type());
  t->setMaxChars(src->maxChars());
  t->setBox(src->boxWidth(), src->boxHeight());
  t->setText(src->text());
  t->setFilters(src->filters());
  if (auto p = src->parentShared()) {
    p->addChildAt(t, static_cast<size_t>(std::max(0, p->childIndex(src.get()))));
    p->setChildRef(name, t);
  }
  t->setPosition(x, y);
  // Shown even when the source is hidden, as it is after convertTextFieldToBitmap.
  t->setVisible(true);
  return t;
}

void Game::setExistingTextColor(const std::vector<std::shared_ptr<runtime::TextField>>& list, uint32_t colour) {
  for (const auto& t : list)
    if (t) t->setTextColor(colour);
}

}  // namespace game
