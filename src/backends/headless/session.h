#pragma once
// One headless run of the real game: virtual clock, runtime, files, recording services, the
// frame driver and the controller, wired together. Tests and `zanmora --headless` use it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backends/headless/headless.h"
#include "game/app/script_driver.h"
#include "host/host.h"

namespace game {
class Game;
}

namespace backends::headless {

struct SessionOptions {
  DeviceConfig device;
  int64_t startEpochMs = 0;  // 0 = the real time now
  uint64_t seed = 0;
  std::string assetsDir;     // the folder holding layout/, awd/, ...
  std::string dataDir;
  std::string serverUrl;
  std::string libraryName = "main";
  // The game's own services as the zanmora binary runs them: the platform's cloud, the house
  // video and the reminder scheduler (due reminders go to the log). Off, the run is offline
  // and both report themselves unsupported.
  bool gameServices = false;
};

// The session options of a command line.
SessionOptions sessionOptions(const host::Options& o);
// `zanmora --headless`: boots, runs the script, returns the exit status.
int runHeadless(const host::Options& o);

class Session final : public game::ScriptHost {
 public:
  explicit Session(SessionOptions options);
  ~Session() override;

  // Reads the settings and the layout and runs the game's start-up. On a malformed layout
  // returns the message (file, item, problem) and the game is not started.
  std::optional<std::string> boot();

  game::Game& game() { return host_->game(); }
  runtime::Runtime& rt() { return host_->rt(); }
  host::Host& host() { return *host_; }
  runtime::ManualClock& clock() { return clock_; }
  Services& services() { return *services_; }
  FrameDriver& driver() { return *driver_; }

  // Runs frames until start-up has finished (or failed) or maxMs of virtual time passed; the
  // file reads happen on a worker thread, so this also waits for them in real time (on their
  // completion, with game time standing still).
  bool runUntilStarted(int64_t maxMs = 5000);

  // ScriptHost
  void frames(int n) override;
  void wait(int64_t ms) override;
  void background() override { services_->lifecycle.deactivate(); }
  void foreground() override { services_->lifecycle.activate(); }
  void key(const std::string&) override {}
  bool screenshot(const std::string&, std::string& why) override {
    why = "screenshots need the windowed client";
    return false;
  }
  nlohmann::json alert() const override;
  bool press(const std::string& button) override { return services_->alerts.press(button); }

 private:
  SessionOptions options_;
  runtime::ManualClock clock_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<FrameDriver> driver_;
};

}  // namespace backends::headless
