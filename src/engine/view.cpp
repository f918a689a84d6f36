/*
 * Keeps the viewport size and the camera's aspect in step, and converts between view pixels and 3D
 * points.
 */
#include "engine/view.h"

namespace engine {

View3D::View3D() : scene_(std::make_shared<Scene3D>()), camera_(std::make_shared<Camera3D>()) {
    camera_->aspect = width_ / height_;
    scene_->addChild(camera_);
}

void View3D::setSize(float w, float h) {
    // A zero, negative or NaN size becomes 1, so the divisions by width and height here and in
    // unproject stay finite.
    width_ = w > 0 ? w : 1;
    height_ = h > 0 ? h : 1;
    camera_->aspect = width_ / height_;
}

void View3D::render() {
    if (auto c = camera_->controller.lock()) c->update(true);
    ++drawCount_;
    // Held frames still update the controller and raise the count; only the drawer is skipped.
    if (holdFrames > 0) {
        --holdFrames;
        return;
    }
    if (drawer) drawer(*this);
}

Vec3 View3D::unproject(float lx, float ly, float depth) const {
    const float ndcX = lx / width_ * 2.f - 1.f;
    const float ndcY = 1.f - ly / height_ * 2.f;
    return camera_->unprojectNdc(ndcX, ndcY, depth);
}

Vec3 View3D::project(const Vec3& world) const {
    const Vec4 v = camera_->viewMatrix() * Vec4(world, 1);
    const float f = camera_->focalLength();
    // Points at or behind the camera have no pixel position, so callers must check z before using
    // x and y.
    if (v.z <= 1e-6f) return Vec3(0, 0, v.z);
    const float ndcX = v.x * f / (camera_->aspect * v.z), ndcY = v.y * f / v.z;
    return Vec3((ndcX + 1.f) * 0.5f * width_, (1.f - ndcY) * 0.5f * height_, v.z);
}

}  // namespace engine
