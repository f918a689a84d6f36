#pragma once
// The OpenGL ES 3 renderer: engine views into an offscreen image (only on frames the game asks
// for a 3D draw), then every frame that image, the display tree and any overlay to the window.
// Needs a current GL ES 3.0 context for everything but construction.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/fit.h"
#include "render/text.h"

namespace engine {
class View3D;
}
namespace runtime {
class DisplayObject;
}

namespace render {

struct FrameStats {
  int drawCalls = 0;      // of the latest presented frame, 3D draws included
  int drawCalls3D = 0;    // of the latest 3D draw
  int triangles = 0;
  int culled = 0;
  int casters = 0;        // meshes drawn into the shadow map (0: no shadow this frame)
  int glErrors = 0;       // since start
  uint64_t viewDraws = 0;
  uint64_t frames = 0;
  int samples = 0;           // multisampling of the 3D view (0: none)
  float resolution = 1;      // the 3D view's pixels per window pixel, each way
};

// Where things go in the window, all in window pixels.
struct Layout {
  int windowW = 1, windowH = 1;
  Fit deviceToWindow;  // the emulated screen letterboxed into the window
  Fit canvasToDevice;  // the design canvas fitted to the emulated screen
  int deviceW = 1, deviceH = 1;
  Fit canvasToWindow() const { return canvasToDevice.then(deviceToWindow); }
};

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Compiles shaders and makes the fixed resources; false (with a message) when GL is unusable.
  bool init();
  bool ready() const;

  void setLayout(const Layout& layout);
  const Layout& layout() const;

  // Draws the view into the offscreen 3D image (the engine view's drawer calls this).
  void drawView(engine::View3D& view);
  // Composes one window frame: letterbox, the latest 3D image, the tree, then the overlays.
  void present(const runtime::DisplayObject* root, const std::vector<const runtime::DisplayObject*>& overlays = {});
  // The same, but only when the picture would differ from the one last composed (a new 3D
  // image, other quads or art): false, touching nothing, when it would not, so the caller can
  // leave the window as it is instead of swapping.
  bool presentIfChanged(const runtime::DisplayObject* root, const std::vector<const runtime::DisplayObject*>& overlays = {});
  // The window's pixels as last presented (call before swapping), top row first.
  Image capture() const;

  // The 3D view is drawn at this fraction of the window's resolution (0.5 to 1) and scaled up.
  void setResolutionScale(float scale);
  float resolutionScale() const;

  const FrameStats& stats() const;
  TextRenderer& text();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace render
