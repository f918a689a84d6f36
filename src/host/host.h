#pragma once
// The one start-up path every host shares (the native client, the headless run, the desktop
// window, the browser, zanmora-sim, the test fixtures): it builds the runtime, the files, the
// game's own services and the controller from the options and what the backend provides, so
// that a backend provides only its platform services.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/app/script_driver.h"
#include "game/platform/cloud.h"
#include "game/platform/platform.h"
#include "host/options.h"

namespace runtime {
class Clock;
class CompletionQueue;
class Files;
class Runtime;
}  // namespace runtime
namespace game {
class Game;
}
namespace services {
class HouseVideo;
class LocalNotifications;
}  // namespace services

namespace host {

using CloudFactory = std::function<std::unique_ptr<platform::Cloud>(runtime::CompletionQueue&)>;
using ShowNotification = std::function<void(const platform::Notifications::Request&)>;

// What a backend brings.
struct Backend {
  const runtime::Clock* clock = nullptr;  // required
  // Its services; the rewarded video, the notifications and the cloud it leaves null are the
  // game's own (the house clip, the reminder scheduler, the platform's cloud).
  platform::Platform services;
  ShowNotification showNotification;  // how a due reminder reaches the player; empty = the log
  CloudFactory cloud;                 // empty = the platform's cloud (platformCloud)
  bool offline = false;               // no cloud at all
  bool virtualClock = false;          // a headless clock: answers land at fixed frames
  double artScale = 0;                // layout art pixels per unit; 0 = the device's scale
  std::string libraryName = "main";
};

// The platform's cloud: natively the shared server of --server URL or the embedded one on
// loopback; in the browser the server that serves the page. Each platform compiles its own.
struct CloudSetup {
  runtime::CompletionQueue* completions = nullptr;
  std::string serverUrl;
  std::string dataDir;
  bool virtualClock = false;
  std::function<int64_t()> deviceEpochMs;  // thread-safe; the embedded cloud keeps the device's time
};
std::unique_ptr<platform::Cloud> platformCloud(const CloudSetup& setup);

// Reads a whole file; false when it cannot be opened.
bool readTextFile(const std::string& path, std::string& out, std::string* why = nullptr);
// The command line's usage text with the problem first (empty: none); returns exit status 2.
int usage(std::ostream& err, const std::string& problem);
// Reads the command line into `out`: nothing when the program is to run, else its exit status
// (--help: 0; a bad option: 2, with the usage text on err).
std::optional<int> readCommandLine(int argc, char** argv, Options& out, std::ostream& err);
// Reads and parses a script file; on failure says why on err and returns false (exit status 2).
bool loadScript(const std::string& path, std::vector<game::ScriptLine>& out, std::ostream& err);
// The script the options ask for: --script FILE, or for --replay FILE the lines that play it.
bool loadRun(const Options& o, std::vector<game::ScriptLine>& out, std::ostream& err);

class Host {
 public:
  Host(const Options& options, Backend backend);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Reads the layout and runs the game's start-up. On a malformed or missing layout returns
  // the message (file, item, problem) and the game is not started.
  std::optional<std::string> boot();

  game::Game& game() { return *game_; }
  runtime::Runtime& rt() { return *rt_; }
  runtime::Files& files() { return *files_; }
  platform::Cloud* cloud() { return platform_.cloud; }
  // The game's own services, where the backend left them to the host (else null).
  services::HouseVideo* houseVideo() { return video_.get(); }
  services::LocalNotifications* reminders() { return notifications_.get(); }
  const platform::Platform& platform() const { return platform_; }
  const Options& options() const { return options_; }

 private:
  Options options_;
  Backend backend_;
  std::unique_ptr<runtime::Runtime> rt_;
  std::unique_ptr<runtime::Files> files_;
  std::unique_ptr<services::HouseVideo> video_;
  std::unique_ptr<services::LocalNotifications> notifications_;
  std::unique_ptr<platform::Cloud> cloud_;
  std::atomic<int64_t> deviceEpoch_{0};
  nlohmann::json settings_;
  platform::Platform platform_;
  std::unique_ptr<game::Game> game_;
};

}  // namespace host
