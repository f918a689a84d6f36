#include "backends/headless/session.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "game/app/game.h"
#include "runtime/files.h"
#include "runtime/runtime.h"

namespace backends::headless {

namespace {
int64_t realEpochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool readText(const std::filesystem::path& p, std::string& out, std::string& why) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    why = "cannot be opened";
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}
}  // namespace

Session::Session(SessionOptions options)
    : options_(std::move(options)), clock_(options_.startEpochMs ? options_.startEpochMs : realEpochMs(), 1000) {
  rt_ = std::make_unique<runtime::Runtime>(clock_);
  files_ = std::make_unique<runtime::Files>(rt_->completions(), options_.assetsDir, options_.dataDir);
  services_ = std::make_unique<Services>(options_.device);
  driver_ = std::make_unique<FrameDriver>(clock_, *rt_, services_->device);
  // Build settings are optional: without the file the built-in values stand.
  std::string text, why;
  if (readText(std::filesystem::path(options_.assetsDir) / "settings.json", text, why)) {
    settings_ = nlohmann::json::parse(text, nullptr, false);
    if (!settings_.is_object()) settings_ = nlohmann::json::object();
  }
  auto platform = services_->platform();
  if (options_.cloudFactory) {
    platform::Settings st;
    if (settings_.contains("timeServiceHost") && settings_["timeServiceHost"].is_string())
      st.timeServiceHost = settings_["timeServiceHost"];
    if (settings_.contains("houseAdBase") && settings_["houseAdBase"].is_string())
      st.houseAdBase = settings_["houseAdBase"];
    cloud_ = options_.cloudFactory(rt_->completions(), st);
    platform.cloud = cloud_.get();
  }
  if (options_.videoFactory && (video_ = options_.videoFactory(*rt_))) platform.rewardedVideo = video_.get();
  if (options_.notificationsFactory && (notifications_ = options_.notificationsFactory(*rt_)))
    platform.notifications = notifications_.get();
  game::GameOptions go;
  go.assetsDir = options_.assetsDir;
  go.dataDir = options_.dataDir;
  go.serverUrl = options_.serverUrl;
  go.seed = options_.seed;
  go.artScale = 1;
  go.libraryName = options_.libraryName;  // nobody looks at headless pixels
  game_ = std::make_unique<game::Game>(*rt_, *files_, platform, go);
}

Session::~Session() {
  if (cloud_) cloud_->cancelPending();
  files_->shutdown();
  game_.reset();
  cloud_.reset();
  video_.reset();
  notifications_.reset();
}

std::optional<std::string> Session::boot() {
  namespace fs = std::filesystem;
  fs::path assets(options_.assetsDir);
  std::string text, why;
  if (settings_.is_object()) game_->loadSettings(settings_);
  fs::path layout = assets / "layout" / "layout.json";
  if (!readText(layout, text, why)) return layout.string() + ": " + why;
  if (auto e = game_->loadLayout(layout.string(), text)) return e;
  game_->start();
  return std::nullopt;
}

bool Session::runUntilStarted(int64_t maxMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (!game_->startupDone()) {
    if (game_->_numLoadingFiles > 0 && static_cast<int>(game_->startupErrors().size()) >= game_->_numLoadingFiles)
      return false;  // every file still missing has failed
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The clock stands still while the files arrive, so every run starts at the same moment.
    if (rt_->completions().pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else rt_->step();
  }
  return true;
}

void Session::frames(int n) { driver_->frames(n); }
void Session::wait(int64_t ms) { driver_->wait(ms); }

nlohmann::json Session::alert() const {
  const auto* a = services_->alerts.current();
  if (!a) return nullptr;
  return {{"title", a->title}, {"message", a->message}, {"buttons", a->buttons}};
}

}  // namespace backends::headless
