/*
 * Keeps a tree of objects and works out where each one stands in the world. Owning pointers run
 * down and raw ones up, and adding, removing and destruction keep the two in step. World matrices
 * are not stored: each request multiplies local matrices up to the root, so a changed transform
 * shows at once. Bounds, copies and visits run down the same tree.
 */
#include "engine/object3d.h"

#include <algorithm>

namespace engine {

Object3D::Object3D(std::string objectName) { name = std::move(objectName); }

Object3D::~Object3D() {
    // A child held elsewhere outlives its parent, so its raw pointer must not be left dangling.
    for (auto& c : children_) c->parent_ = nullptr;
}

Mat4 Object3D::localMatrix() const {
    return composeTransform({x, y, z}, {rotationX, rotationY, rotationZ}, {scaleX, scaleY, scaleZ});
}

void Object3D::setTransform(const Mat4& m) {
    Vec3 p, r, s;
    decomposeTransform(m, p, r, s);
    setPosition(p);
    setRotation(r);
    setScale(s);
}

Mat4 Object3D::worldMatrix() const {
    Mat4 m = localMatrix();
    for (const Object3D* p = parent_; p; p = p->parent_) m = p->localMatrix() * m;
    return m;
}

Vec3 Object3D::scenePosition() const { return Vec3(worldMatrix()[3]); }

// The target is in the parent's space, like position(). From the origin, a target at (0, 0, -5)
// gives right = x and u = y, so all rotations come out 0.
void Object3D::lookAt(const Vec3& target, const Vec3& up) {
    // Objects face -z (the heading convention), so -z goes towards the target.
    Vec3 fwd = target - position();
    if (glm::length(fwd) < 1e-6f) return;
    fwd = glm::normalize(fwd);
    Vec3 back = -fwd;
    Vec3 right = glm::cross(up, back);
    // Looking straight along up leaves no sideways direction, so x stands in.
    if (glm::length(right) < 1e-6f) right = Vec3(1, 0, 0);
    right = glm::normalize(right);
    Vec3 u = glm::cross(back, right);
    Mat4 m(1.f);
    m[0] = Vec4(right * scaleX, 0);
    m[1] = Vec4(u * scaleY, 0);
    m[2] = Vec4(back * scaleZ, 0);
    m[3] = Vec4(position(), 1);
    Vec3 p, r, s;
    decomposeTransform(m, p, r, s);
    // Only the rotation is taken; position and scale stay as they were.
    setRotation(r);
}

bool Object3D::contains(const Object3D* d) const {
    for (const Object3D* p = d; p; p = p->parent_)
        if (p == this) return true;
    return false;
}

bool Object3D::addChild(const Object3DPtr& child) {
    return addChildAt(child, children_.size());
}

bool Object3D::addChildAt(const Object3DPtr& child, size_t index) {
    // Hanging an object under its own descendant would close a loop, and the walk to the root
    // would never end.
    if (!child || child.get() == this || child->contains(this)) return false;
    Object3DPtr keep = child;  // survives removal from the old parent
    if (keep->parent_) keep->parent_->removeChild(keep.get());
    // Clamped after the removal because moving a child within one parent shortens the list: with 3
    // children, re-adding one at index 3 lands at 2.
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->parent_ = this;
    return true;
}

bool Object3D::removeChild(const Object3D* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](const Object3DPtr& c) { return c.get() == child; });
    if (it == children_.end()) return false;
    Object3DPtr keep = *it;  // the caller may hold the only other reference
    keep->parent_ = nullptr;
    children_.erase(it);
    return true;
}

void Object3D::removeFromParent() {
    // If the parent held the last reference, this object is gone when the call returns, so use no
    // member after it.
    if (parent_) parent_->removeChild(this);
}

Object3DPtr Object3D::getChildByName(std::string_view childName) const {
    for (const auto& c : children_)
        if (c->name == childName) return c;
    return nullptr;
}

// A match deep under the first child wins over a direct child further on.
Object3DPtr Object3D::findDescendant(std::string_view n) const {
    for (const auto& c : children_) {
        if (c->name == n) return c;
        if (auto d = c->findDescendant(n)) return d;
    }
    return nullptr;
}

void Object3D::traverse(const std::function<bool(Object3D&)>& fn) {
    if (!fn(*this)) return;
    // Copy: fn may reparent children.
    auto kids = children_;
    for (auto& c : kids) c->traverse(fn);
}

void Object3D::addOwnWorldBounds(const Mat4&, AABB&) const {}

// Hidden objects count too, since visible is not checked.
void Object3D::worldBoundsInto(const Mat4& parentWorld, AABB& box) const {
    const Mat4 w = parentWorld * localMatrix();
    addOwnWorldBounds(w, box);
    for (const auto& c : children_) c->worldBoundsInto(w, box);
}

AABB Object3D::worldBounds() const {
    AABB box;
    Mat4 parentWorld = parent_ ? parent_->worldMatrix() : Mat4(1.f);
    worldBoundsInto(parentWorld, box);
    return box;
}

// Children are copied through their virtual clone(), so subclasses decide what their copies share;
// userData is not carried over.
void Object3D::copyBaseInto(Object3D& o) const {
    o.name = name;
    o.extras = extras;
    o.x = x; o.y = y; o.z = z;
    o.rotationX = rotationX; o.rotationY = rotationY; o.rotationZ = rotationZ;
    o.scaleX = scaleX; o.scaleY = scaleY; o.scaleZ = scaleZ;
    o.visible = visible;
    o.castsShadows = castsShadows;
    for (const auto& c : children_) o.addChild(c->clone());
}

Object3DPtr Object3D::clone() const {
    auto o = std::make_shared<Object3D>();
    copyBaseInto(*o);
    return o;
}

namespace {
float* field(Object3D& o, std::string_view p) {
    if (p == "x") return &o.x;
    if (p == "y") return &o.y;
    if (p == "z") return &o.z;
    if (p == "rotationX") return &o.rotationX;
    if (p == "rotationY") return &o.rotationY;
    if (p == "rotationZ") return &o.rotationZ;
    if (p == "scaleX") return &o.scaleX;
    if (p == "scaleY") return &o.scaleY;
    if (p == "scaleZ") return &o.scaleZ;
    return nullptr;
}
}  // namespace

bool Object3D::getTweenProperty(std::string_view prop, double& out) const {
    if (prop == "visible") { out = visible ? 1 : 0; return true; }
    if (const float* f = field(const_cast<Object3D&>(*this), prop)) { out = *f; return true; }
    return false;
}

bool Object3D::setTweenProperty(std::string_view prop, double value) {
    // Any value but 0 shows the object, so a tween from 0 to 1 shows it at its first step above 0.
    if (prop == "visible") { visible = value != 0; return true; }
    if (float* f = field(*this, prop)) { *f = static_cast<float>(value); return true; }
    return false;
}

}  // namespace engine
