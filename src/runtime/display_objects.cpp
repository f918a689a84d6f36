// The display items themselves: geometry, pixel buffers, transforms, masks, tweenable
// properties, containers with their named references, bitmaps and buttons.

#include "runtime/display.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runtime/log.h"

namespace runtime {

// ---------------------------------------------------------------- geometry

Rect Rect::united(const Rect& o) const {
  // Only a rectangle without size in both directions counts as nothing. A flat one, such as 100 by
  // 0, still stretches the result.
  if (o.width <= 0 && o.height <= 0) return *this;
  if (width <= 0 && height <= 0) return o;
  double l = std::min(x, o.x), t = std::min(y, o.y);
  double r = std::max(right(), o.right()), b = std::max(bottom(), o.bottom());
  return {l, t, r - l, b - t};
}

// The product applies m first and then this matrix, so parent * child takes child coordinates to
// the parent's. With a = 2 and tx = 10 here and m.tx = 5, the new tx is 2 * 5 + 10 = 20.
Matrix Matrix::operator*(const Matrix& m) const {
  Matrix r;
  r.a = a * m.a + c * m.b;
  r.b = b * m.a + d * m.b;
  r.c = a * m.c + c * m.d;
  r.d = b * m.c + d * m.d;
  r.tx = a * m.tx + c * m.ty + tx;
  r.ty = b * m.tx + d * m.ty + ty;
  return r;
}

Matrix Matrix::inverted() const {
  const double det = a * d - b * c;
  // A flattened item, for example one with scaleX 0, has no inverse. It gets a default Matrix
  // instead of a division by almost zero, so callers receive no infinities from here.
  if (std::fabs(det) < 1e-12) return {};
  Matrix r;
  r.a = d / det;
  r.b = -b / det;
  r.c = -c / det;
  r.d = a / det;
  // The offset is chosen so that (tx, ty) maps back to the origin, and it needs the four inverted
  // factors set above. Scale 2 with tx 10 gives r.a = 0.5 and r.tx = -5, so 20 goes back to 5.
  r.tx = -(r.a * tx + r.c * ty);
  r.ty = -(r.b * tx + r.d * ty);
  return r;
}

Rect Matrix::applyBounds(const Rect& rc) const {
  // After a rotation any corner can be the outermost, so all four are mapped and boxed. A 10 by 20
  // rectangle at the origin turned by 90 degrees becomes x -20, y 0, width 20, height 10.
  const Point p[4] = {apply({rc.x, rc.y}), apply({rc.right(), rc.y}), apply({rc.x, rc.bottom()}),
                      apply({rc.right(), rc.bottom()})};
  double l = p[0].x, r = p[0].x, t = p[0].y, b = p[0].y;
  for (const Point& q : p) {
    l = std::min(l, q.x);
    r = std::max(r, q.x);
    t = std::min(t, q.y);
    b = std::max(b, q.y);
  }
  return {l, t, r - l, b - t};
}

// ---------------------------------------------------------------- bitmap data

BitmapData::BitmapData(int width, int height, uint32_t argb)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4) {
  // The vector starts zeroed, so transparent black needs no fill.
  if (argb != 0) fillRect({0, 0, static_cast<double>(width_), static_cast<double>(height_)}, argb);
}

uint32_t BitmapData::getPixel32(int x, int y) const {
  if (disposed_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  // Bytes lie in memory as R, G, B, A while the result is packed as ARGB: 10 20 30 FF reads as
  // 0xFF102030. The index is computed in size_t so that large images do not overflow int.
  const uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4];
  return (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}

void BitmapData::fillRect(const Rect& r, uint32_t argb) {
  if (disposed_) return;
  // Edges are rounded outward, so a partly covered pixel is filled whole: x 0.5 with width 1 fills
  // columns 0 and 1. Clamping leaves an empty range for a rectangle outside the image.
  const int x0 = std::clamp(static_cast<int>(std::floor(r.x)), 0, width_);
  const int y0 = std::clamp(static_cast<int>(std::floor(r.y)), 0, height_);
  const int x1 = std::clamp(static_cast<int>(std::ceil(r.right())), 0, width_);
  const int y1 = std::clamp(static_cast<int>(std::ceil(r.bottom())), 0, height_);
  const uint8_t px[4] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = &pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) * 4];
    for (int x = x0; x < x1; ++x) std::copy(px, px + 4, row + static_cast<size_t>(x) * 4);
  }
  // Goes up even when the clamped area was empty, so a new version does not prove that a pixel
  // changed.
  ++version_;
}

void BitmapData::dispose() {
  // Swapping with an empty vector releases the memory, which clear() would keep. width_ and
  // height_ stay as they were, so getPixel32 and fillRect have to check disposed_ before they
  // index.
  std::vector<uint8_t>().swap(pixels_);
  disposed_ = true;
  ++version_;
}

// ---------------------------------------------------------------- display object

DisplayObject::~DisplayObject() {
  // maskUsers_ on a mask counts the items using it. setMask adds to it, and a user that dies must
  // give its share back here.
  if (auto m = mask_.lock()) --m->maskUsers_;
}

void DisplayObject::setName(std::string name) {
  if (name == name_) return;
  std::string old = std::move(name_);
  name_ = std::move(name);
  // The new name is stored before the parent hears of it, because childRenamed reads it from the
  // child and gets only the old one as an argument.
  if (parent_) parent_->childRenamed(this, old);
}

// Sets a field and marks the item dirty only if the value differs, so writing the same value each
// frame costs no redraw. Both arguments are evaluated more than once, so pass plain variables.
#define RT_SET(field, v)   \
  do {                     \
    if ((field) != (v)) {  \
      (field) = (v);       \
      markDirty();         \
    }                      \
  } while (0)

void DisplayObject::setX(double v) { RT_SET(x_, v); }
void DisplayObject::setY(double v) { RT_SET(y_, v); }
void DisplayObject::setPosition(double x, double y) {
  setX(x);
  setY(y);
}
void DisplayObject::setScaleX(double v) { RT_SET(scaleX_, v); }
void DisplayObject::setScaleY(double v) { RT_SET(scaleY_, v); }
void DisplayObject::setRotation(double degrees) {
  if (!std::isfinite(degrees)) return;
  // fmod leaves a value between -360 and 360, and the two steps below fold it into (-180, 180]. So
  // 270 becomes -90, and -180 becomes 180.
  double r = std::fmod(degrees, 360.0);
  if (r > 180) r -= 360;
  if (r <= -180) r += 360;
  RT_SET(rotation_, r);
}
void DisplayObject::setRotationX(double v) { RT_SET(rotationX_, v); }
void DisplayObject::setRotationY(double v) { RT_SET(rotationY_, v); }
void DisplayObject::setAlpha(double v) { RT_SET(alpha_, v); }
void DisplayObject::setVisible(bool v) { RT_SET(visible_, v); }

void DisplayObject::setColorTransform(const ColorTransform& ct) {
  colorTransform_ = ct;
  markDirty();
}

void DisplayObject::setFilters(std::vector<Filter> f) {
  filters_ = std::move(f);
  markDirty();
}

void DisplayObject::setMask(const std::shared_ptr<DisplayObject>& m) {
  if (m.get() == this) {
    logError("display: an item cannot mask itself");
    return;
  }
  auto old = mask_.lock();
  // Setting the same mask again must stop here, before the user counts are touched.
  if (old == m) return;
  if (old) --old->maskUsers_;
  mask_ = m;
  if (m) ++m->maskUsers_;
  markDirty();
  // Both mask items change too, since isMask() decides whether an item can be hit, so each is
  // marked along with its user.
  if (old) old->markDirty();
  if (m) m->markDirty();
}

bool DisplayObject::maskQuad(Point out[4]) const {
  auto m = mask_.lock();
  if (!m) return false;
  const Rect b = m->localBounds();
  const Matrix w = m->worldMatrix();
  // The corners run around the outline in order. Four points are needed because a rotated mask is
  // no longer an upright rectangle on the canvas.
  out[0] = w.apply({b.x, b.y});
  out[1] = w.apply({b.right(), b.y});
  out[2] = w.apply({b.right(), b.bottom()});
  out[3] = w.apply({b.x, b.bottom()});
  return true;
}

bool DisplayObject::insideMask(Point canvas) const {
  auto m = mask_.lock();
  if (!m) return true;
  const Rect b = m->localBounds();
  if (b.empty()) return false;  // an empty mask shows nothing
  // Testing in the mask's own space makes a rotated mask clip along its rotated edges. Only its
  // bounding rectangle counts, not the shape of what it shows.
  const Point p = m->globalToLocal(canvas);
  return b.contains(p.x, p.y);
}

// Measured in the parent's space after scale and rotation: a 100 by 50 item turned by 90 degrees
// has a width of 50.
double DisplayObject::width() const { return localMatrix().applyBounds(localBounds()).width; }
double DisplayObject::height() const { return localMatrix().applyBounds(localBounds()).height; }

void DisplayObject::setWidth(double w) {
  const Rect b = localBounds();
  // The scale comes from the unscaled bounds and leaves rotation out: bounds 200 wide and w = 100
  // give scaleX 0.5. An item without width keeps its scale, as there is nothing to divide by.
  if (b.width > 0 && std::isfinite(w)) setScaleX(w / b.width);
}

void DisplayObject::setHeight(double h) {
  const Rect b = localBounds();
  if (b.height > 0 && std::isfinite(h)) setScaleY(h / b.height);
}

Matrix DisplayObject::localMatrix() const {
  constexpr double k = std::numbers::pi / 180.0;
  const double rad = rotation_ * k;
  const double cs = std::cos(rad), sn = std::sin(rad);
  // Turning about the vertical axis is shown as narrowing without perspective: rotationY 60 halves
  // the width, and beyond 90 the cosine is negative and mirrors the item.
  const double sx = rotationY_ == 0 ? scaleX_ : scaleX_ * std::cos(rotationY_ * k);
  const double sy = rotationX_ == 0 ? scaleY_ : scaleY_ * std::cos(rotationX_ * k);
  Matrix m;
  // Scale acts first, then rotation, then position. With scaleX 2, rotation 90 and x 5, the local
  // point (10, 0) becomes (20, 0), then (0, 20), and ends at (5, 20).
  m.a = cs * sx;
  m.b = sn * sx;
  m.c = -sn * sy;
  m.d = cs * sy;
  m.tx = x_;
  m.ty = y_;
  return m;
}

Matrix DisplayObject::worldMatrix() const {
  Matrix m = localMatrix();
  // Each ancestor goes on the left because it applies after everything below it. Nothing is
  // cached, so the cost grows with the depth of the tree.
  for (const DisplayObject* p = parent_; p; p = p->parent_) m = p->localMatrix() * m;
  return m;
}

Point DisplayObject::localToGlobal(Point p) const { return worldMatrix().apply(p); }
Point DisplayObject::globalToLocal(Point p) const { return worldMatrix().inverted().apply(p); }

bool DisplayObject::visibleInTree() const {
  for (const DisplayObject* p = this; p; p = p->parent_) {
    if (!p->visible_) return false;
  }
  return true;
}

Rect DisplayObject::boundsIn(const DisplayObject* space) const {
  if (space == this) return localBounds();
  Matrix m = worldMatrix();
  // A null space leaves the box in the coordinates of the tree's root. Otherwise the path goes up
  // to the root and down into space, which need not be an ancestor.
  if (space) m = space->worldMatrix().inverted() * m;
  const Rect b = localBounds();
  // An item without size still reports where its origin lies, as a point with zero width and
  // height.
  if (b.width <= 0 && b.height <= 0) {
    const Point p = m.apply({b.x, b.y});
    return {p.x, p.y, 0, 0};
  }
  return m.applyBounds(b);
}

std::shared_ptr<Container> DisplayObject::parentShared() const {
  if (!parent_) return nullptr;
  // Gives null as well when the parent is not owned by a shared_ptr.
  return std::static_pointer_cast<Container>(parent_->weak_from_this().lock());
}

Stage* DisplayObject::stage() const {
  const DisplayObject* p = this;
  while (p->parent_) p = p->parent_;
  // A subtree that is not attached to a stage ends in some other kind of root and gives null.
  return p->kind_ == DisplayKind::Stage ? const_cast<Stage*>(static_cast<const Stage*>(p)) : nullptr;
}

void DisplayObject::removeFromParent() {
  if (parent_) parent_->removeChild(this);
}

bool DisplayObject::hitsShape(Point canvas) const {
  // Looks at this item's own visible flag only; visibleInTree() is the one that checks the
  // ancestors.
  return visible_ && !isMask() && insideMask(canvas) && hitsLocal(globalToLocal(canvas));
}

bool DisplayObject::hitsLocal(Point local) const { return localBounds().contains(local.x, local.y); }

namespace {
struct PropRef {
  std::string_view name;
  int id;
};
// The order matters: setTweenProperty treats kRedM and everything after it as colour fields, so an
// id of another sort belongs before kRedM.
enum PropId {
  kX, kY, kScaleX, kScaleY, kScale, kRotation, kRotationX, kRotationY, kAlpha, kWidth, kHeight, kVisible,
  kRedM, kGreenM, kBlueM, kAlphaM, kRedO, kGreenO, kBlueO, kAlphaO,
};
constexpr PropRef kProps[] = {
    {"x", kX}, {"y", kY}, {"scaleX", kScaleX}, {"scaleY", kScaleY}, {"scale", kScale}, {"rotation", kRotation},
    {"rotationZ", kRotation}, {"rotationX", kRotationX}, {"rotationY", kRotationY}, {"alpha", kAlpha},
    {"width", kWidth}, {"height", kHeight}, {"visible", kVisible}, {"redMultiplier", kRedM},
    {"greenMultiplier", kGreenM}, {"blueMultiplier", kBlueM}, {"alphaMultiplier", kAlphaM},
    {"redOffset", kRedO}, {"greenOffset", kGreenO}, {"blueOffset", kBlueO}, {"alphaOffset", kAlphaO},
};
int propId(std::string_view name) {
  for (const auto& p : kProps) {
    if (p.name == name) return p.id;
  }
  return -1;
}
}  // namespace

bool DisplayObject::getTweenProperty(std::string_view name, double& v) const {
  const ColorTransform& ct = colorTransform_;
  switch (propId(name)) {
    case kX: v = x_; return true;
    case kY: v = y_; return true;
    case kScaleX: v = scaleX_; return true;
    case kScaleY: v = scaleY_; return true;
    // Reads scaleX alone, so with different scales on the two axes scaleY is not reflected.
    case kScale: v = scaleX_; return true;
    case kRotation: v = rotation_; return true;
    case kRotationX: v = rotationX_; return true;
    case kRotationY: v = rotationY_; return true;
    case kAlpha: v = alpha_; return true;
    case kWidth: v = width(); return true;
    case kHeight: v = height(); return true;
    case kVisible: v = visible_ ? 1 : 0; return true;
    case kRedM: v = ct.redMultiplier; return true;
    case kGreenM: v = ct.greenMultiplier; return true;
    case kBlueM: v = ct.blueMultiplier; return true;
    case kAlphaM: v = ct.alphaMultiplier; return true;
    case kRedO: v = ct.redOffset; return true;
    case kGreenO: v = ct.greenOffset; return true;
    case kBlueO: v = ct.blueOffset; return true;
    case kAlphaO: v = ct.alphaOffset; return true;
    default: return false;
  }
}

bool DisplayObject::setTweenProperty(std::string_view name, double v) {
  ColorTransform& ct = colorTransform_;
  const int id = propId(name);
  // The colour cases write their fields directly, without a setter that would mark the item. An
  // unknown name has id -1 and marks nothing.
  if (id >= kRedM) markDirty();
  switch (id) {
    case kX: setX(v); return true;
    case kY: setY(v); return true;
    case kScaleX: setScaleX(v); return true;
    case kScaleY: setScaleY(v); return true;
    case kScale: setScale(v); return true;
    // Tweened angles are not wrapped, so that a turn through 180 keeps its direction.
    case kRotation: RT_SET(rotation_, v); return true;
    case kRotationX: setRotationX(v); return true;
    case kRotationY: setRotationY(v); return true;
    case kAlpha: setAlpha(v); return true;
    case kWidth: setWidth(v); return true;
    case kHeight: setHeight(v); return true;
    // A tween from 0 to 1 switches the item on when it reaches 0.5.
    case kVisible: setVisible(v >= 0.5); return true;
    case kRedM: ct.redMultiplier = v; return true;
    case kGreenM: ct.greenMultiplier = v; return true;
    case kBlueM: ct.blueMultiplier = v; return true;
    case kAlphaM: ct.alphaMultiplier = v; return true;
    case kRedO: ct.redOffset = v; return true;
    case kGreenO: ct.greenOffset = v; return true;
    case kBlueO: ct.blueOffset = v; return true;
    case kAlphaO: ct.alphaOffset = v; return true;
    default: return false;
  }
}

// ---------------------------------------------------------------- container

std::shared_ptr<Container> Container::create(std::string name) {
  auto c = std::make_shared<Container>();
  c->setName(std::move(name));
  return c;
}

Container::~Container() {
  // Children with other owners outlive the container, so their back links must not keep pointing
  // at it.
  for (auto& c : children_) c->parent_ = nullptr;
}

void Container::addChild(const DisplayPtr& child) { addChildAt(child, children_.size()); }

void Container::addChildAt(const DisplayPtr& child, size_t index) {
  if (!child) return;
  // Adding an ancestor to its own descendant would close a loop of owners, and walks up parent_
  // would never end. The kind is checked first because the cast is valid only for these two.
  if (child.get() == this || (child->kind() == DisplayKind::Container || child->kind() == DisplayKind::Stage
                                  ? static_cast<Container*>(child.get())->contains(this)
                                  : false)) {
    logError("display: an item cannot be added inside itself");
    return;
  }
  if (child->kind() == DisplayKind::Stage) {
    logError("display: the stage cannot be added to a container");
    return;
  }
  if (child->parent_ == this) {
    // An item already here is only moved: no Added or Removed event fires. addChild on an existing
    // child therefore brings it to the top.
    setChildIndex(child, std::min(index, children_.size() - 1));
    return;
  }
  // Leaving the old parent runs the Removed handlers, which may change this list too, so the index
  // is clamped only afterwards.
  if (child->parent_) child->parent_->removeChild(child.get());
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), child);
  child->parent_ = this;
  // Among children of the same name the one added last takes the reference.
  if (!child->name_.empty()) refs_[child->name_] = child;
  ++childrenRevision_;
  // Sent last, when parent, list and reference are all in place for a handler to use.
  Event e{EventType::Added};
  e.target = child.get();
  child->dispatchEvent(e);
}

void Container::removeChild(const DisplayPtr& child) { removeChild(child.get()); }

void Container::removeChild(DisplayObject* child) {
  const int i = childIndex(child);
  if (i >= 0) detachAt(static_cast<size_t>(i), true);
}

DisplayPtr Container::removeChildAt(size_t index) {
  if (index >= children_.size()) return nullptr;
  DisplayPtr c = children_[index];
  detachAt(index, true);
  return c;
}

void Container::detachAt(size_t index, bool notify) {
  DisplayPtr child = children_[index];  // alive until the end of this call
  Stage* s = stage();
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  child->parent_ = nullptr;
  if (!child->name_.empty()) {
    auto it = refs_.find(child->name_);
    if (it != refs_.end()) {
      auto cur = it->second.lock();
      // The reference goes only if it is dead or points at this child; another item registered
      // under the same name keeps it.
      if (!cur || cur == child) refs_.erase(it);
    }
  }
  ++childrenRevision_;
  if (s) s->forget(child.get());
  if (notify) {
    Event e{EventType::Removed};
    e.target = child.get();
    child->dispatchEvent(e);
  }
}

void Container::childRenamed(DisplayObject* child, const std::string& oldName) {
  if (!oldName.empty()) {
    auto it = refs_.find(oldName);
    if (it != refs_.end() && it->second.lock().get() == child) refs_.erase(it);
  }
  if (!child->name_.empty()) refs_[child->name_] = child->weak_from_this();
}

bool Container::contains(const DisplayObject* item) const {
  // The walk starts at the item itself, so a container contains itself; null gives false.
  for (const DisplayObject* p = item; p; p = p->parent_) {
    if (p == this) return true;
  }
  return false;
}

bool Container::isChild(const DisplayObject* item) const { return item && item->parent_ == this; }

void Container::setChildIndex(const DisplayPtr& child, size_t index) {
  const int cur = childIndex(child.get());
  if (cur < 0) return;
  index = std::min(index, children_.size() - 1);
  if (static_cast<size_t>(cur) == index) return;
  DisplayPtr keep = children_[static_cast<size_t>(cur)];
  children_.erase(children_.begin() + cur);
  // The index is the final position, counted after the removal: moving A to 2 in A, B, C gives B,
  // C, A.
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  ++childrenRevision_;
}

int Container::childIndex(const DisplayObject* child) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].get() == child) return static_cast<int>(i);
  }
  return -1;
}

void Container::bringToTop(const DisplayPtr& child) {
  if (!children_.empty()) setChildIndex(child, children_.size() - 1);
}

DisplayPtr Container::child(std::string_view name) const {
  // References win over the list and may name an item that is not a child, through setChildRef.
  // The scan still finds a child whose name has lost its reference, and then the first match wins.
  auto it = refs_.find(name);
  if (it != refs_.end()) {
    if (auto p = it->second.lock()) return p;
  }
  for (const auto& c : children_) {
    if (c->name_ == name) return c;
  }
  return nullptr;
}

void Container::setChildRef(const std::string& name, const DisplayPtr& item) {
  if (!item) {
    refs_.erase(name);
    return;
  }
  refs_[name] = item;
}

void Container::clearChildRef(const std::string& name) { refs_.erase(name); }

DisplayPtr Container::find(std::string_view path) const {
  const Container* cur = this;
  while (true) {
    const size_t dot = path.find('.');
    const std::string_view part = path.substr(0, dot);
    DisplayPtr item = cur->child(part);
    if (!item || dot == std::string_view::npos) return item;
    // Only containers and the stage can be searched further, so a path that goes on past a bitmap
    // or button finds nothing.
    if (item->kind() != DisplayKind::Container && item->kind() != DisplayKind::Stage) return nullptr;
    cur = static_cast<const Container*>(item.get());
    path.remove_prefix(dot + 1);
  }
}

Rect Container::localBounds() const {
  Rect r;
  bool any = false;
  for (const auto& c : children_) {
    const Rect cb = c->localBounds();
    // Items without size are skipped, or an empty container at (500, 500) would stretch the bounds
    // out to there. Invisible children do count.
    if (cb.width <= 0 && cb.height <= 0) continue;
    const Rect b = c->localMatrix().applyBounds(cb);
    r = any ? r.united(b) : b;
    any = true;
  }
  return r;
}

bool Container::hitsLocal(Point local) const {
  // Goes from the top child down, so a hit on a front item ends the search early.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    const DisplayObject& c = **it;
    if (!c.visible_ || c.isMask()) continue;
    // insideMask expects canvas coordinates, so the point is taken back out to the canvas, and
    // only for children that have a mask. A mask that no longer exists limits nothing.
    if (!c.mask_.expired() && !c.insideMask(worldMatrix().apply(local))) continue;
    // The point is taken into the child's space one level at a time; nested containers repeat this
    // for their own children.
    if (c.hitsLocal(c.localMatrix().inverted().apply(local))) return true;
  }
  return false;
}

// ---------------------------------------------------------------- bitmap

std::shared_ptr<Bitmap> Bitmap::create(std::shared_ptr<BitmapData> data, std::string name) {
  auto b = std::make_shared<Bitmap>(std::move(data));
  b->setName(std::move(name));
  return b;
}

void Bitmap::setBitmapData(std::shared_ptr<BitmapData> d) {
  data_ = std::move(d);
  markDirty();
}

Rect Bitmap::localBounds() const {
  // One pixel is one unit of local space; without data the bitmap has no size and cannot be hit.
  if (!data_) return {};
  return {0, 0, static_cast<double>(data_->width()), static_cast<double>(data_->height())};
}

// ---------------------------------------------------------------- button

std::shared_ptr<Button> Button::create(std::string name, DisplayPtr normal, DisplayPtr hover, DisplayPtr pressed) {
  auto b = std::make_shared<Button>();
  b->setName(std::move(name));
  // The looks are held next to the tree, not as children: no parent_ is set here, which is why
  // localBounds and hitsLocal apply their localMatrix themselves.
  b->normal_ = std::move(normal);
  b->hover_ = std::move(hover);
  b->pressed_ = std::move(pressed);
  return b;
}

void Button::setNormalLook(DisplayPtr d) {
  normal_ = std::move(d);
  markDirty();
}
void Button::setHoverLook(DisplayPtr d) {
  hover_ = std::move(d);
  markDirty();
}
void Button::setPressedLook(DisplayPtr d) {
  pressed_ = std::move(d);
  markDirty();
}
// Marks nothing dirty, since the bounds come from the current look and not from this area.
void Button::setHitArea(DisplayPtr d) { hit_ = std::move(d); }

void Button::setState(State s) {
  RT_SET(state_, s);
}

const DisplayPtr& Button::currentLook() const {
  switch (state_) {
    case State::Hover: return hoverLook();
    case State::Pressed: return pressedLook();
    default: return normal_;
  }
}

// The size follows the state: if the pressed look is smaller, width() shrinks while the button is
// held down.
Rect Button::localBounds() const {
  const DisplayPtr& look = currentLook();
  if (!look) return {};
  const Rect b = look->localBounds();
  if (b.width <= 0 && b.height <= 0) return {};
  return look->localMatrix().applyBounds(b);
}

bool Button::hitsLocal(Point local) const {
  const DisplayPtr& area = hitArea();
  if (!area) return false;
  // Calls hitsLocal directly, so the area's own visible flag and mask are not consulted, though a
  // container used as area still checks those of its children.
  return area->hitsLocal(area->localMatrix().inverted().apply(local));
}

#undef RT_SET

}  // namespace runtime
