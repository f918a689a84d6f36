#pragma once
// A 3D view: a scene, a camera, a background colour and a viewport in screen pixels.
// render() is what the game calls on frames it wants drawn: it steps the orbit camera,
// counts the draw and hands the view to the installed drawer (none when headless).
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/camera.h"
#include "engine/object3d.h"

namespace engine {

class View3D {
public:
    View3D();

    std::shared_ptr<Scene3D> scene() const { return scene_; }
    Camera3DPtr camera() const { return camera_; }

    uint32_t backgroundColor = 0x000000;
    // Viewport in screen pixels.
    float x = 0, y = 0;
    float width() const { return width_; }
    float height() const { return height_; }
    void setSize(float width, float height);

    // Draws one frame. A drawer that throws is the caller's to ignore; the count still rises.
    void render();
    uint64_t drawCount() const { return drawCount_; }
    // The next this many draws keep the picture already drawn (a hit's short stop); the scene
    // and the camera run on underneath.
    int holdFrames = 0;

    // The renderer installs itself here.
    std::function<void(View3D&)> drawer;

    // The 3D point `depth` units in front of the camera under a point given in the view's
    // local pixel coordinates (origin top-left, y down).
    Vec3 unproject(float localX, float localY, float depth) const;
    // World point to view pixels; z of the result is the depth in front of the camera.
    Vec3 project(const Vec3& world) const;

private:
    std::shared_ptr<Scene3D> scene_;
    Camera3DPtr camera_;
    float width_ = 640, height_ = 1136;
    uint64_t drawCount_ = 0;
};

}  // namespace engine
