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
#include "game/platform/cloud.h"
#include "game/platform/settings.h"

namespace runtime {
class CompletionQueue;
}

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
  // Makes the cloud service (the embedded one, or a client of --server URL); none = offline.
  std::function<std::unique_ptr<platform::Cloud>(runtime::CompletionQueue&, const platform::Settings&)> cloudFactory;
  // The game's own rewarded video and notification scheduler (src/services); none = unsupported.
  std::function<std::unique_ptr<platform::RewardedVideo>(runtime::Runtime&)> videoFactory;
  std::function<std::unique_ptr<platform::Notifications>(runtime::Runtime&)> notificationsFactory;
};

class Session final : public game::ScriptHost {
 public:
  explicit Session(SessionOptions options);
  ~Session() override;

  // Reads the settings and the layout and runs the game's start-up. On a malformed layout
  // returns the message (file, item, problem) and the game is not started.
  std::optional<std::string> boot();

  game::Game& game() { return *game_; }
  runtime::Runtime& rt() { return *rt_; }
  runtime::ManualClock& clock() { return clock_; }
  Services& services() { return *services_; }
  FrameDriver& driver() { return *driver_; }

  // Runs frames until start-up has finished (or failed) or maxMs of virtual time passed; the
  // file reads happen on a worker thread, so this also waits for them in real time.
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
  std::unique_ptr<runtime::Runtime> rt_;
  std::unique_ptr<runtime::Files> files_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<platform::Cloud> cloud_;
  std::unique_ptr<platform::RewardedVideo> video_;
  std::unique_ptr<platform::Notifications> notifications_;
  nlohmann::json settings_;
  std::unique_ptr<FrameDriver> driver_;
  std::unique_ptr<game::Game> game_;
};

}  // namespace backends::headless
