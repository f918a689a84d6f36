#pragma once
// What every windowed host does the same way around the game: the dialog layer and the common
// services, the host's start-up with them, fingers routed to a dialog or to the game, one
// frame's step and drawing, the 3D view's resolution kept to the frame rate, and how the
// design canvas lands on the drawing buffer. The desktop window and the browser page each own
// one and bring only their window, input and system services.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/shared/overlay.h"
#include "backends/shared/services.h"
#include "host/host.h"
#include "render/fit.h"
#include "render/renderer.h"
#include "render/resolution.h"

namespace runtime {
class Clock;
class Runtime;
}  // namespace runtime

namespace backends {

// The renderer's layout for a drawing buffer of windowW x windowH showing a device screen of
// deviceW x deviceH placed by deviceToWindow; the design canvas is always shown whole.
render::Layout canvasLayout(int windowW, int windowH, int deviceW, int deviceH, const render::Fit& deviceToWindow);

// What a platform brings to the shell's services.
struct PlatformServices {
  const runtime::Clock* clock = nullptr;
  platform::Device* device = nullptr;
  platform::ViewDrawer* view = nullptr;
  platform::Share* share = nullptr;
  platform::TextInput* textInput = nullptr;
  platform::Browser* browser = nullptr;
  host::ShowNotification showNotification;
  double artScale = 0;
};

class Shell {
 public:
  Shell();
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Builds and boots the host on the platform's services and the shell's own; the message
  // when the game cannot start.
  std::optional<std::string> start(const host::Options& options, const PlatformServices& platform);
  // Ends the game while the platform's services still exist.
  void stop() { host_.reset(); }

  Overlay& overlay() { return overlay_; }
  const Overlay& overlay() const { return overlay_; }
  AppLifecycle& lifecycle() { return lifecycle_; }
  AssetSound& sound() { return sound_; }
  host::Host* host() { return host_.get(); }
  runtime::Runtime* rt();
  game::Game* game();

  // A finger at a point of the design canvas. phase: 0 down, 1 move, 2 up (a cancelled touch
  // lifts where it was). A touch goes wholly to the dialog that was open when it began, or
  // wholly to the game.
  void touch(int id, double canvasX, double canvasY, int phase);
  // Every finger down lifts (the window or page went away, the screen turned).
  void cancelTouches();

  // The game's frame: the runtime's step, the engine's clocks, dialogs and sound.
  void step(int64_t nowMs);
  // Draws the game's tree and the dialogs.
  void present(render::Renderer& renderer);
  // The same, only when the picture would change; false when the window can stay as it is.
  bool presentIfChanged(render::Renderer& renderer);
  // After a frame that drew the 3D view: workMs from the frame's start to its picture handed
  // over, at the game's frame rate. The view drops resolution rather than frames.
  void governResolution(render::Renderer& renderer, double workMs, int fps);

  // The script driver's dialog commands.
  nlohmann::json alert() const;
  bool press(const std::string& button);

 private:
  Overlay overlay_;
  AppLifecycle lifecycle_;
  AssetSound sound_;
  NoHaptics haptics_;
  NoReview review_;
  OverlayAlerts alerts_{overlay_};
  std::unique_ptr<host::Host> host_;
  std::vector<const runtime::DisplayObject*> overlays_;
  std::map<int, bool> touchToOverlay_;  // which stage each live touch went to
  render::ResolutionGovernor resolution_;
};

}  // namespace backends
