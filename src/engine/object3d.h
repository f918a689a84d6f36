#pragma once
// The scene graph: named groups with a transform, visibility and ordered children.
// Parents own their children through shared_ptr; a child knows its parent by raw pointer.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/asset.h"
#include "engine/math.h"
#include "engine/tweenable.h"

namespace engine {

class Object3D;
using Object3DPtr = std::shared_ptr<Object3D>;

class Object3D : public Asset, public Animatable, public std::enable_shared_from_this<Object3D> {
public:
    explicit Object3D(std::string objectName = {});
    ~Object3D() override;
    Object3D(const Object3D&) = delete;
    Object3D& operator=(const Object3D&) = delete;

    AssetKind assetKind() const override { return AssetKind::Group; }

    // Transform relative to the parent. Rotations in degrees; rotationY is the heading.
    float x = 0, y = 0, z = 0;
    float rotationX = 0, rotationY = 0, rotationZ = 0;
    float scaleX = 1, scaleY = 1, scaleZ = 1;
    bool visible = true;
    // Meshes and particle systems read this; groups pass nothing down.
    bool castsShadows = true;
    // Hook for whoever builds game records on top of scene objects.
    std::shared_ptr<void> userData;

    Vec3 position() const { return {x, y, z}; }
    void setPosition(const Vec3& p) { x = p.x; y = p.y; z = p.z; }
    Vec3 rotation() const { return {rotationX, rotationY, rotationZ}; }
    void setRotation(const Vec3& r) { rotationX = r.x; rotationY = r.y; rotationZ = r.z; }
    Vec3 scale() const { return {scaleX, scaleY, scaleZ}; }
    void setScale(float s) { scaleX = scaleY = scaleZ = s; }
    void setScale(const Vec3& s) { scaleX = s.x; scaleY = s.y; scaleZ = s.z; }

    Mat4 localMatrix() const;
    // Sets position, rotations and scale from a matrix without shear ("whole transform").
    void setTransform(const Mat4& m);
    Mat4 worldMatrix() const;        // the scene transform
    Vec3 scenePosition() const;      // the origin of this object in world space
    // True when this object and every ancestor is visible.

    // Turn so that local -z points away from target... (cameras override with their own rule).
    virtual void lookAt(const Vec3& target, const Vec3& up = Vec3(0, 1, 0));

    // Hierarchy.
    Object3D* parent() const { return parent_; }
    const std::vector<Object3DPtr>& children() const { return children_; }
    size_t numChildren() const { return children_.size(); }
    Object3DPtr childAt(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    // Appends child (taking it away from its old parent). Adding an ancestor is refused.
    bool addChild(const Object3DPtr& child);
    bool addChildAt(const Object3DPtr& child, size_t index);
    bool removeChild(const Object3D* child);
    void removeFromParent();
    bool contains(const Object3D* descendant) const;
    // The first direct child with this name, or null.
    Object3DPtr getChildByName(std::string_view childName) const;
    // Depth-first search of the subtree (excluding this), or null.
    Object3DPtr findDescendant(std::string_view descendantName) const;
    // Depth-first visit of this object and its subtree; return false from fn to skip a subtree.
    void traverse(const std::function<bool(Object3D&)>& fn);

    // World-space axis-aligned bounds of every mesh in this subtree (empty for none).
    AABB worldBounds() const;

    // Deep copy of the subtree. Geometry and textures are shared, materials and animators
    // are shared too unless a subclass says otherwise; the copy has no parent.
    virtual Object3DPtr clone() const;

    bool getTweenProperty(std::string_view prop, double& out) const override;
    bool setTweenProperty(std::string_view prop, double value) override;

protected:
    // Copies this object's own fields (not children) into out.
    void copyBaseInto(Object3D& out) const;
    // Adds this object's own bounds in world space; meshes override.
    virtual void addOwnWorldBounds(const Mat4& world, AABB& box) const;

private:
    void worldBoundsInto(const Mat4& parentWorld, AABB& box) const;

    Object3D* parent_ = nullptr;
    std::vector<Object3DPtr> children_;
};

// The root of a 3D view.
class Scene3D : public Object3D {
public:
    Scene3D() : Object3D("scene") {}
};

}  // namespace engine
