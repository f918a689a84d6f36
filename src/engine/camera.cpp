/*
 * Provides a perspective camera and a controller that moves it around a target. Setters on the
 * controller change the wanted angles and distance; update() moves the shown angles towards the
 * wanted ones, and placeCamera() turns the result into a position and a lookAt() call. Distance
 * has no shown counterpart, so a change takes full effect at the next update(). The controller
 * holds camera and target weakly: without a camera it places nothing, and without a target it
 * orbits the world origin.
 */
#include "engine/camera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

Camera3D::Camera3D(std::string cameraName) : Object3D(std::move(cameraName)) {}

float Camera3D::focalLength() const { return 1.f / std::tan(fieldOfView * 0.5f * kDegToRad); }

// Inverse of focalLength(): f = 1 gives 2 x atan(1) = 90 degrees. Zero and negative values leave
// the field of view as it was.
void Camera3D::setFocalLength(float f) {
    if (f > 0) fieldOfView = 2.f * std::atan(1.f / f) * kRadToDeg;
}

void Camera3D::lookAt(const Vec3& target, const Vec3& up) {
    // A camera's local +z is its view direction (left-handed view space).
    Vec3 fwd = target - position();
    // A target at the camera's own position gives no direction, so the old rotation stays.
    if (glm::length(fwd) < 1e-6f) return;
    fwd = glm::normalize(fwd);
    Vec3 right = glm::cross(up, fwd);
    // The cross product vanishes when up is parallel to the view. With the default up that means
    // looking straight up or down, where +z is perpendicular to the view and can stand in.
    if (glm::length(right) < 1e-6f) right = glm::cross(Vec3(0, 0, 1), fwd);
    right = glm::normalize(right);
    // Recomputed so the three axes are perpendicular even if up was tilted. Looking along +z with
    // up +y gives right = +x and u = +y.
    const Vec3 u = glm::cross(fwd, right);
    Mat4 m(1.f);
    m[0] = Vec4(right, 0);
    m[1] = Vec4(u, 0);
    m[2] = Vec4(fwd, 0);
    m[3] = Vec4(position(), 1);
    Vec3 p, r, s;
    decomposeTransform(m, p, r, s);
    // Only the rotation is taken from the matrix.
    setRotation(r);
}

Vec3 Camera3D::forward() const { return glm::normalize(Vec3(worldMatrix()[2])); }

Mat4 Camera3D::viewMatrix() const {
    // The world matrix maps camera space (x right, y up, z forward) to the world.
    Mat4 w = worldMatrix();
    // Ignore scale on cameras.
    w[0] = Vec4(glm::normalize(Vec3(w[0])), 0);
    w[1] = Vec4(glm::normalize(Vec3(w[1])), 0);
    w[2] = Vec4(glm::normalize(Vec3(w[2])), 0);
    return glm::inverse(w);
}

Mat4 Camera3D::projectionMatrix() const {
    // The LH_NO variant matches the left-handed view space and maps depth to -1..1. A non-positive
    // aspect is replaced by 1, as in unprojectNdc(), so both agree.
    return glm::perspectiveLH_NO(fieldOfView * kDegToRad, aspect > 0 ? aspect : 1.f, nearPlane, farPlane);
}

// Solves the projection for x and y, then applies the world matrix without its scale, as
// viewMatrix() does. With f = 1, aspect 2, depth 10 and ndc (0.5, 0.5), the local point is (10, 5,
// 10).
Vec3 Camera3D::unprojectNdc(float ndcX, float ndcY, float depth) const {
    const float f = focalLength();
    const float a = aspect > 0 ? aspect : 1.f;
    // In camera space a point at depth d projects to ndc = (x f / (a d), y f / d).
    const Vec3 local(ndcX * a * depth / f, ndcY * depth / f, depth);
    Mat4 w = worldMatrix();
    w[0] = Vec4(glm::normalize(Vec3(w[0])), 0);
    w[1] = Vec4(glm::normalize(Vec3(w[1])), 0);
    w[2] = Vec4(glm::normalize(Vec3(w[2])), 0);
    return Vec3(w * Vec4(local, 1));
}

Object3DPtr Camera3D::clone() const {
    auto c = std::make_shared<Camera3D>();
    copyBaseInto(*c);
    c->fieldOfView = fieldOfView;
    c->nearPlane = nearPlane;
    c->farPlane = farPlane;
    c->aspect = aspect;
    return c;
}

bool Camera3D::getTweenProperty(std::string_view prop, double& out) const {
    if (prop == "fieldOfView") { out = fieldOfView; return true; }
    if (prop == "focalLength") { out = focalLength(); return true; }
    return Object3D::getTweenProperty(prop, out);
}

bool Camera3D::setTweenProperty(std::string_view prop, double value) {
    if (prop == "fieldOfView") { fieldOfView = static_cast<float>(value); return true; }
    // Stored as a field of view. A non-positive value changes nothing but still returns true,
    // because the property is known.
    if (prop == "focalLength") { setFocalLength(static_cast<float>(value)); return true; }
    return Object3D::setTweenProperty(prop, value);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<HoverCamera> HoverCamera::create(const Camera3DPtr& camera, const Object3DPtr& target, float pan,
                                                 float tilt, float dist) {
    auto h = std::make_shared<HoverCamera>(camera, target, pan, tilt, dist);
    // The camera keeps only a weak reference, so the caller must hold the returned pointer for the
    // controller to live on.
    if (camera) camera->controller = h;
    // Snap, so the camera stands in its orbit before the first drawn frame.
    h->update(false);
    return h;
}

HoverCamera::HoverCamera(const Camera3DPtr& camera, const Object3DPtr& target, float pan, float tilt, float dist)
    : camera_(camera), target_(target) {
    setPanAngle(pan);
    setTiltAngle(tilt);
    setDistance(dist);
    // Start with shown equal to wanted, overwriting whatever setPanAngle() did to currentPan_
    // while wrapping.
    currentPan_ = pan_;
    currentTilt_ = tilt_;
}

namespace {
float wrap360(float a) {
    // fmod keeps the sign of its input, so -30 stays -30 and needs the extra turn to become 330.
    float w = std::fmod(a, 360.f);
    if (w < 0) w += 360.f;
    return w;
}
}  // namespace

// Limits apply before wrapping. For v = 370 the stored pan is 10, and a shown pan of 350 becomes
// -10, so 20 degrees still remain to turn.
void HoverCamera::setPanAngle(float v) {
    if (minPanAngle < maxPanAngle) v = glm::clamp(v, minPanAngle, maxPanAngle);
    if (wrapPanAngle) {
        const float w = wrap360(v);
        // Keep the shown angle where it is on screen: move it by the same whole turns.
        currentPan_ += w - v;
        v = w;
    }
    pan_ = v;
}

void HoverCamera::setTiltAngle(float v) { tilt_ = glm::clamp(v, minTiltAngle, maxTiltAngle); }

void HoverCamera::setDistance(float v) { distance_ = v; }

void HoverCamera::update(bool interpolate) {
    // Whole turns are added to the shown pan until the gap is at most 180 degrees: wanted 10 and
    // shown 350 makes shown -10, a turn of +20 instead of -340.
    if (wrapPanAngle) {
        // Turn the short way.
        while (pan_ - currentPan_ < -180.f) currentPan_ -= 360.f;
        while (pan_ - currentPan_ > 180.f) currentPan_ += 360.f;
    }
    if (interpolate) {
        // With steps = 8 each update covers a ninth of the remaining way, so a gap of 90 degrees
        // shrinks by 10 first.
        const float k = 1.f / static_cast<float>(steps + 1);
        currentTilt_ += (tilt_ - currentTilt_) * k;
        currentPan_ += (pan_ - currentPan_) * k;
        // Steps by a fraction only approach the goal; snapping once both gaps are below 0.01
        // degrees ends the motion.
        if (std::fabs(tilt_ - currentTilt_) < 0.01f && std::fabs(pan_ - currentPan_) < 0.01f) {
            currentTilt_ = tilt_;
            currentPan_ = pan_;
        }
    } else {
        currentTilt_ = tilt_;
        currentPan_ = pan_;
    }
    placeCamera();
}

// Pan 0 and tilt 0 put the camera on the +z side of the focus; tilt 90 puts it straight above, at
// dist x yFactor.
Vec3 HoverCamera::orbitPosition(float panDeg, float tiltDeg, float dist) const {
    Vec3 focus(0);
    if (auto t = target_.lock()) focus = t->scenePosition();
    const float p = panDeg * kDegToRad, t = tiltDeg * kDegToRad;
    return focus + dist * Vec3(std::sin(p) * std::cos(t), std::sin(t) * yFactor, std::cos(p) * std::cos(t));
}

void HoverCamera::placeCamera() {
    auto cam = camera_.lock();
    if (!cam) return;
    Vec3 focus(0);
    if (auto t = target_.lock()) focus = t->scenePosition();
    const Vec3 world = orbitPosition(currentPan_, currentTilt_, distance_);
    // The camera is normally a direct child of the scene; honour a parent if it has one.
    Vec3 local = world;
    if (cam->parent()) local = Vec3(glm::inverse(cam->parent()->worldMatrix()) * Vec4(world, 1));
    // The position must be set before lookAt(), which takes its view direction from position().
    cam->setPosition(local);
    Vec3 up(0, 1, 0);
    // Straight above or below: keep the screen's up along the pan direction.
    if (std::fabs(std::cos(currentTilt_ * kDegToRad)) < 1e-4f) {
        const float p = currentPan_ * kDegToRad;
        // At tilt 90 and pan 0 this is (0, 0, -1), the direction the screen's up approaches as the
        // tilt rises to 90.
        up = Vec3(-std::sin(p), 0, -std::cos(p)) * (currentTilt_ > 0 ? 1.f : -1.f);
    }
    Vec3 target = focus;
    if (cam->parent()) target = Vec3(glm::inverse(cam->parent()->worldMatrix()) * Vec4(focus, 1));
    cam->lookAt(target, up);
}

bool HoverCamera::getTweenProperty(std::string_view prop, double& out) const {
    if (prop == "panAngle") { out = pan_; return true; }
    if (prop == "tiltAngle") { out = tilt_; return true; }
    if (prop == "distance") { out = distance_; return true; }
    if (prop == "currentPanAngle") { out = currentPan_; return true; }
    if (prop == "currentTiltAngle") { out = currentTilt_; return true; }
    return false;
}

// Writes go through the setters, so limits and wrapping apply. The shown angles can be read but
// not written; their names return false here.
bool HoverCamera::setTweenProperty(std::string_view prop, double value) {
    if (prop == "panAngle") { setPanAngle(static_cast<float>(value)); return true; }
    if (prop == "tiltAngle") { setTiltAngle(static_cast<float>(value)); return true; }
    if (prop == "distance") { setDistance(static_cast<float>(value)); return true; }
    return false;
}

}  // namespace engine
