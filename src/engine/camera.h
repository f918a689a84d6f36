#pragma once
// The perspective camera and the orbit camera controller.
//
// The world is left-handed as the game sees it: looking along +z with +y up, +x is to the
// right on screen. View and projection matrices follow that, so the renderer takes them as
// they are (front faces then appear clockwise on screen).
#include <memory>

#include "engine/object3d.h"

namespace engine {

class HoverCamera;

class Camera3D : public Object3D {
public:
    explicit Camera3D(std::string cameraName = "camera");
    AssetKind assetKind() const override { return AssetKind::Camera; }

    // Vertical field of view in degrees; focal length = 1 / tan(fov / 2).
    float fieldOfView = 60;
    float nearPlane = 20;
    float farPlane = 20000;
    // Width / height of the view the camera renders into (the view sets it).
    float aspect = 640.f / 1136.f;

    float focalLength() const;
    void setFocalLength(float f);

    // Places the camera at its position looking at target (left-handed, y up).
    void lookAt(const Vec3& target, const Vec3& up = Vec3(0, 1, 0)) override;
    Mat4 viewMatrix() const;
    Mat4 projectionMatrix() const;
    // Point in world space at `depth` along the view direction under the normalised device
    // point (ndcX, ndcY in -1..1, +y up).
    Vec3 unprojectNdc(float ndcX, float ndcY, float depth) const;
    Vec3 forward() const;

    Object3DPtr clone() const override;
    bool getTweenProperty(std::string_view prop, double& out) const override;
    bool setTweenProperty(std::string_view prop, double value) override;

    // Drawn from this far off its place (world units): a hit's shake, for the picture only.
    Vec3 shake{0};
    // The orbit controller that steers this camera (the newest one wins).
    std::weak_ptr<HoverCamera> controller;
};
using Camera3DPtr = std::shared_ptr<Camera3D>;

// Orbits a target object. Camera sits at target + distance x (sin P cos T, sin T x yFactor,
// cos P cos T) and looks at the target. Set values are what tweens read and write; the shown
// angles follow them on each drawn frame by 1 / (steps + 1) of the remaining way.
class HoverCamera : public Animatable, public std::enable_shared_from_this<HoverCamera> {
public:
    static std::shared_ptr<HoverCamera> create(const Camera3DPtr& camera, const Object3DPtr& lookAtObject,
                                               float panAngle = 0, float tiltAngle = 90, float distance = 1000);
    HoverCamera(const Camera3DPtr& camera, const Object3DPtr& lookAtObject, float panAngle, float tiltAngle,
                float distance);

    float panAngle() const { return pan_; }
    float tiltAngle() const { return tilt_; }
    float distance() const { return distance_; }
    void setPanAngle(float value);
    void setTiltAngle(float value);
    void setDistance(float value);

    // The angles as currently shown.
    float currentPanAngle() const { return currentPan_; }
    float currentTiltAngle() const { return currentTilt_; }

    float minTiltAngle = -90;
    float maxTiltAngle = 90;
    // Pan is unlimited unless minPanAngle < maxPanAngle.
    float minPanAngle = 0;
    float maxPanAngle = 0;
    bool wrapPanAngle = true;
    int steps = 8;
    float yFactor = 1;

    // One drawn frame: move the shown angles and place the camera. interpolate=false snaps.
    void update(bool interpolate = true);
    // Where the camera would stand for the given angles and distance.
    Vec3 orbitPosition(float panDeg, float tiltDeg, float dist) const;

    Camera3DPtr camera() const { return camera_.lock(); }
    Object3DPtr lookAtObject() const { return target_.lock(); }
    void setLookAtObject(const Object3DPtr& target) { target_ = target; }

    bool getTweenProperty(std::string_view prop, double& out) const override;  // panAngle, tiltAngle, distance
    bool setTweenProperty(std::string_view prop, double value) override;

private:
    void placeCamera();
    std::weak_ptr<Camera3D> camera_;
    std::weak_ptr<Object3D> target_;
    float pan_ = 0, tilt_ = 90, distance_ = 1000;
    float currentPan_ = 0, currentTilt_ = 90;
};
using HoverCameraPtr = std::shared_ptr<HoverCamera>;

}  // namespace engine
