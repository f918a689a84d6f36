/*
 * Turns the options and a backend into a game that is ready to run. The constructor builds the
 * runtime, the files, the settings and the services in the order they need each other, fills the
 * gaps the backend left in platform_, and creates the game last. boot() then loads the layout and
 * starts the game, and the destructor takes the parts down in a fixed order. The free functions
 * before them read the command line and the scripts, and report problems on the stream they are
 * given.
 */
#include "host/host.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/app/game.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/regular_file.h"
#include "runtime/runtime.h"
#include "services/ads/house_video.h"
#include "services/notify/local_notifications.h"

namespace host {

bool readTextFile(const std::string& path, std::string& out, std::string* why) {
  // A FIFO or a folder under the layout's name would hang or confuse start-up.
  return runtime::readRegularFile(path, out, why);
}

int usage(std::ostream& err, const std::string& problem) {
  if (!problem.empty()) err << "zanmora: " << problem << "\n";
  err << usageText() << game::scriptUsage();
  return 2;
}

std::optional<int> readCommandLine(int argc, char** argv, Options& out, std::ostream& err) {
  std::string error;
  switch (parseOptions(argc, argv, out, error)) {
    case Parsed::Help:
      // The status 2 that usage() returns is dropped here, since asking for help is no error.
      usage(err, "");
      return 0;
    case Parsed::Error:
      return usage(err, error);
    case Parsed::Run:
      break;
  }
  return std::nullopt;
}

bool loadScript(const std::string& path, std::vector<game::ScriptLine>& out, std::ostream& err) {
  std::ifstream in(path);
  if (!in) {
    usage(err, "cannot read script " + path);
    return false;
  }
  std::string error;
  if (!game::parseScript(in, out, error)) {
    err << "zanmora: " << path << ": " << error << "\n" << game::scriptUsage();
    return false;
  }
  return true;
}

// A replay is run as a three-line script: play the file, wait 2000, quit. Both kinds of run
// therefore go through the same parser, and a non-empty replay wins over the script.
bool loadRun(const Options& o, std::vector<game::ScriptLine>& out, std::ostream& err) {
  if (o.replay.empty()) return loadScript(o.script, out, err);
  // A moment on the last picture before the window closes.
  std::istringstream in("replay " + o.replay + "\nwait 2000\nquit\n");
  std::string error;
  if (!game::parseScript(in, out, error)) {
    err << "zanmora: --replay " << o.replay << ": " << error << "\n";
    return false;
  }
  return true;
}

Host::Host(const Options& options, Backend backend) : options_(options), backend_(std::move(backend)) {
  // The clock is dereferenced at once, so the backend must supply one. The parameter has been
  // moved from by now: use backend_, not backend.
  const runtime::Clock& clock = *backend_.clock;
  std::error_code ec;
  // A failure is left in ec and start-up goes on.
  std::filesystem::create_directories(options_.dataDir, ec);
  rt_ = std::make_unique<runtime::Runtime>(clock);
  files_ = std::make_unique<runtime::Files>(rt_->completions(), options_.assetsDir, options_.dataDir);
  platform_ = backend_.services;

  // Build settings are optional: without the file the built-in values stand.
  std::string text;
  if (readTextFile((std::filesystem::path(options_.assetsDir) / "settings.json").string(), text)) {
    // Parsing is told not to throw. Broken text gives a value that is no object and becomes an
    // empty one, while without the file settings_ stays null and loadSettings is not called.
    settings_ = nlohmann::json::parse(text, nullptr, false);
    if (!settings_.is_object()) settings_ = nlohmann::json::object();
  }

  // platform_ holds plain pointers and the unique_ptr members own what is made here, so
  // backend_.services still shows what the backend itself brought.
  if (!platform_.rewardedVideo) {
    video_ = std::make_unique<services::HouseVideo>(*rt_);
    platform_.rewardedVideo = video_.get();
  }
  if (!platform_.notifications) {
    auto show = backend_.showNotification;
    if (!show)
      show = [](const platform::Notifications::Request& r) {
        runtime::logInfo("notification " + std::to_string(r.id) + ": " + r.title + " | " + r.body);
      };
    notifications_ = std::make_unique<services::LocalNotifications>(
        options_.dataDir, [this] { return rt_->clock().epochMs(); }, std::move(show));
    notifications_->attach(*rt_);
    platform_.notifications = notifications_.get();
  }
  if (!backend_.offline && !platform_.cloud) {
    if (backend_.cloud) {
      cloud_ = backend_.cloud(rt_->completions());
    } else {
      // The cloud may ask for the time from another thread, so it reads this atomic copy and not
      // the clock. On a virtual clock the copy is renewed at each frame event.
      deviceEpoch_ = clock.epochMs();
      if (backend_.virtualClock) rt_->frameEvent().add([this] { deviceEpoch_ = rt_->clock().epochMs(); });
      CloudSetup cs;
      cs.completions = &rt_->completions();
      cs.serverUrl = options_.serverUrl;
      cs.dataDir = options_.dataDir;
      cs.virtualClock = backend_.virtualClock;
      cs.deviceEpochMs = [this] { return deviceEpoch_.load(); };
      cloud_ = platformCloud(cs);
    }
    platform_.cloud = cloud_.get();
  }

  game::GameOptions go;
  go.assetsDir = options_.assetsDir;
  go.dataDir = options_.dataDir;
  go.serverUrl = options_.serverUrl;
  go.seed = options_.seed;
  go.artScale = backend_.artScale;
  go.libraryName = backend_.libraryName;
  // The game is handed platform_ here, so all services must be in place before this line.
  game_ = std::make_unique<game::Game>(*rt_, *files_, platform_, go);
  if (settings_.is_object()) game_->loadSettings(settings_);
}

// Pending cloud work is cancelled and the files are shut down while the game still exists. The
// game then goes before the services it was given pointers to. The runtime is destroyed last,
// after this body, because it is declared before its users.
Host::~Host() {
  if (cloud_) cloud_->cancelPending();
  files_->shutdown();
  game_.reset();
  cloud_.reset();
  video_.reset();
  notifications_.reset();
}

std::optional<std::string> Host::boot() {
  const std::string layout = (std::filesystem::path(options_.assetsDir) / "layout" / "layout.json").string();
  std::string text;
  if (std::string why; !readTextFile(layout, text, &why)) return layout + ": cannot be opened: " + why;
  // A message from loadLayout ends the boot, so start() only runs on a layout that loaded.
  if (auto e = game_->loadLayout(layout, text)) return e;
  game_->start();
  return std::nullopt;
}

}  // namespace host
