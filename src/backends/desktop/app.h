#pragma once
// One windowed run of the game: the SDL window and GL context, the renderer, the runtime on the
// real clock, the desktop services, and the controller. It is also the script driver's host,
// so scripted runs step the very same frames a player sees.

#include <SDL2/SDL.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/desktop/desktop.h"
#include "backends/desktop/keypads.h"
#include "backends/desktop/notifier.h"
#include "backends/desktop/services.h"
#include "backends/shared/shell.h"
#include "game/app/script_driver.h"
#include "host/host.h"
#include "render/renderer.h"
#include "runtime/clock.h"

namespace runtime {
class Runtime;
}  // namespace runtime
namespace game {
class Game;
}

namespace backends {

// The real clock, optionally starting at another wall-clock moment (--now).
class DesktopClock final : public runtime::Clock {
 public:
  explicit DesktopClock(int64_t epochOffsetMs = 0) : offset_(epochOffsetMs) {}
  int64_t nowMs() const override { return int64_t(SDL_GetTicks64()); }
  int64_t epochMs() const override;
  void setEpochOffset(int64_t ms) { offset_ = ms; }

 private:
  int64_t offset_;
};

class DesktopApp final : public game::ScriptHost {
 public:
  explicit DesktopApp(host::Options options);
  ~DesktopApp() override;

  void setDevice(int w, int h) { deviceW_ = w; deviceH_ = h; }
  void setEpochOffset(int64_t ms) { clock_.setEpochOffset(ms); }
  // Window, GL and renderer; false with a message on stderr.
  bool open();
  // Settings, layout, start-up; false with a message when the game cannot start.
  bool boot();
  // Plays until the window closes.
  void loop();
  int runScriptFile(const host::Options& o);  // --script FILE or --replay FILE

  // One display frame: input, the runtime's step, drawing, the swap.
  void frame();
  bool running() const { return running_; }

  // ScriptHost
  void frames(int n) override;
  void wait(int64_t ms) override;
  void background() override { shell_.lifecycle().setActive(false); }
  void foreground() override { shell_.lifecycle().setActive(true); }
  void key(const std::string& name) override;
  bool screenshot(const std::string& file, std::string& why) override;
  nlohmann::json alert() const override;
  bool press(const std::string& button) override;

  render::Renderer& renderer() { return *renderer_; }
  game::Game* game() { return game_; }

 private:
  void pollEvents();
  void handleKey(SDL_Keycode key, bool down, bool repeat);
  void pointer(int id, double winX, double winY, int phase);  // 0 down, 1 move, 2 up
  void applyTouchOps();
  void updateLayout();
  void updateStats(int64_t now);
  void turn(platform::Orientation o);
  bool goBack();
  void openControllers();
  void present();
  bool presentIfChanged();
  int players() const;

  host::Options options_;
  int deviceW_ = 1080, deviceH_ = 1920;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<render::Renderer> renderer_;
  DesktopClock clock_;
  std::unique_ptr<DesktopDevice> device_;
  std::unique_ptr<GlViewDrawer> drawer_;
  std::unique_ptr<ClipboardShare> share_;
  SdlTextInput textInput_;
  SdlBrowser browser_;
  DesktopNotifier notifier_;
  Shell shell_;                     // the dialogs, the common services and the host
  runtime::Runtime* rt_ = nullptr;  // the host's, once booted
  game::Game* game_ = nullptr;

  KeyPads pads_;
  PadInput padInput_[2];
  std::map<SDL_Keycode, bool> keys_;
  std::vector<SDL_GameController*> controllers_;
  std::vector<TouchOp> ops_;
  std::vector<SDL_Keycode> releaseNextFrame_;
  bool mouseDown_ = false;
  bool running_ = true;
  bool minimised_ = false;
  bool exposed_ = true;
  bool statsOn_ = false;
  bool fullscreen_ = false;
  int64_t nextFrameMs_ = 0;
  int64_t statsSince_ = 0;
  int statsFrames_ = 0;
  double fps_ = 0;
  double views_ = 0;
  uint64_t viewsAtStart_ = 0;
};

}  // namespace backends
