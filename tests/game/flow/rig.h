#pragma once
// One real game on the headless backend with the generated models, the game's own rewarded
// video, notification scheduler and drawn alerts, and (when asked) the real embedded cloud on
// loopback with an in-memory store. Time is virtual; only the network needs real waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "backends/headless/headless.h"
#include "host/host.h"
#include "host/local_time.h"
#include "engine/asset_library.h"
#include "game/app/game.h"
#include "runtime/runtime.h"
#include "services/ads/house_video.h"
#include "services/cloud/make_cloud.h"
#include "services/notify/local_notifications.h"

namespace ft {

namespace fs = std::filesystem;
using nlohmann::json;

// 2026-03-02 00:00 UTC, a Monday; the rig runs in UTC so local times read plainly.
constexpr int64_t kDay0 = 1772409600000;
constexpr int64_t kHour = 3600 * 1000, kDayMs = 24 * kHour;

struct RigOptions {
  std::string language = "en";
  int64_t startEpochMs = kDay0 + 10 * kHour;
  bool cloud = false;
  json profile;  // written as localData.json before start-up when set
  std::string missingModel = "";  // a file of awd/ left out of the assets
  std::string serverUrl = "";     // with cloud: a server of the test's own instead of the embedded one
};

class Rig {
 public:
  explicit Rig(RigOptions o = {})
      : opts_(std::move(o)),
        dir_(makeDir(opts_.missingModel)),
        clock_(opts_.startEpochMs, 1000),
        services_(backends::headless::DeviceConfig{1080, 1920, opts_.language, 2018, "1.0.0"}) {
    host::setTimeZone("UTC");
    serverEpoch_ = clock_.epochMs();
    if (opts_.profile.is_object()) std::ofstream(dir_ / "data" / "localData.json") << opts_.profile.dump();
    host::Options ho;
    ho.headless = true;
    ho.assetsDir = (dir_ / "assets").string();
    ho.dataDir = (dir_ / "data").string();
    ho.seed = 5;
    // The game's own rewarded video and reminder scheduler; the embedded cloud when asked.
    host::Backend b;
    b.clock = &clock_;
    b.services = services_.platform();
    b.services.rewardedVideo = nullptr;
    b.services.notifications = nullptr;
    b.showNotification = [this](const platform::Notifications::Request& r) { delivered.push_back(r); };
    b.artScale = 1;
    b.offline = !opts_.cloud;
    b.cloud = [this](runtime::CompletionQueue& q) -> std::unique_ptr<platform::Cloud> {
      services::CloudOptions co;
      co.completions = &q;
      co.dataDir = (dir_ / "data").string();
      co.serverUrl = opts_.serverUrl;
      co.embeddedStore = "sqlite::memory:";
      co.ghostsWhenEmpty = 40;
      co.serverClockMs = [this] { return serverEpoch_.load(); };
      co.timeoutMs = 3000;
      return services::makeCloud(co);
    };
    host_ = std::make_unique<host::Host>(ho, std::move(b));
    driver_ = std::make_unique<backends::headless::FrameDriver>(clock_, host_->rt(), services_.device);
    game_ = &host_->game();
    game_->_silentBattle = true;
    if (auto e = host_->boot()) throw std::runtime_error(*e);
    // The clock stands still while the start-up files arrive.
    auto& q = rt().completions();
    while (!game_->startupDone() && (q.pending() > 0 || q.awaitOutstanding() || q.pending() > 0)) rt().step();
    if (!game_->startupDone()) throw std::runtime_error("start-up did not finish");
    if (opts_.cloud)
      until([this] { return poolReady() || (game_->onlineSignInFinished() && !game_->platform().cloud->isSignedIn()); }, 60000);
  }
  ~Rig() {
    host_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  game::Game& g() { return *game_; }
  runtime::Runtime& rt() { return host_->rt(); }
  runtime::ManualClock& clock() { return clock_; }
  backends::headless::Services& services() { return services_; }
  services::HouseVideo& video() { return *host_->houseVideo(); }
  services::LocalNotifications& notes() { return *host_->reminders(); }
  backends::headless::Alerts& alerts() { return services_.alerts; }
  fs::path dataDir() const { return dir_ / "data"; }

  // Display frames on the virtual clock; the embedded server's clock follows the device's.
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  void wait(int64_t ms) {
    const int64_t end = clock_.nowMs() + ms;
    while (clock_.nowMs() + 16 <= end) frame();
  }
  // Frames until done() or maxMs of virtual time (the frames themselves wait for files and
  // loopback answers).
  bool until(const std::function<bool()>& done, int64_t maxMs = 20000) {
    const int64_t end = clock_.nowMs() + maxMs;
    while (!done()) {
      if (clock_.nowMs() > end) return false;
      frame();
    }
    return true;
  }
  // Moves the device (and server) clock to a wall-clock moment without running frames.
  void jumpTo(int64_t epochMs) {
    clock_.setEpoch(epochMs);
    serverEpoch_ = epochMs;
  }

  std::shared_ptr<runtime::DisplayObject> item(const std::string& p) { return game_->item(p); }
  bool visible(const std::string& p) {
    auto i = item(p);
    return i && i->visibleInTree();
  }
  std::string text(const std::string& p) {
    auto t = game_->itemAs<runtime::TextField>(p);
    return t ? t->text() : "<none>";
  }
  // A finger down and up on the centre of a named item (as the driver's `tap`).
  void tap(const std::string& p) { tapItem(item(p)); }
  void tapItem(const std::shared_ptr<runtime::DisplayObject>& i) {
    ASSERT_TRUE(i) << "no such item";
    auto b = i->boundsIn(nullptr);
    const double x = b.x + b.width / 2, y = b.y + b.height / 2;
    rt().stage().touchDown(1, x, y);
    rt().stage().touchUp(1, x, y);
  }
  json profile() {
    std::ifstream in(dataDir() / "localData.json");
    return json::parse(in, nullptr, false);
  }
  bool poolReady() {
    return game_->_enemyPool.is_array() && game_->onlinePoolQueriesPending() == 0 && game_->_enemyPool.size() >= 7 &&
           game_->onlineTimeChecksDone() > 0;
  }

  std::vector<platform::Notifications::Request> delivered;

 private:
  void frame() {
    driver_->frame();
    serverEpoch_ = clock_.epochMs();
  }
  static fs::path makeDir(const std::string& missing) {
    static int n = 0;
    fs::path d = fs::temp_directory_path() / ("zanmora-flow-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(d);
    fs::create_directories(d / "data");
    fs::create_directories(d / "assets" / "layout");
    fs::copy_file(fs::path(ZANMORA_SOURCE_DIR) / "assets/layout/layout.json", d / "assets/layout/layout.json");
    fs::path built(ZANMORA_BUILD_ASSETS_DIR);
    if (!fs::exists(built / "awd" / "chara0.awd"))
      throw std::runtime_error("generated assets missing in " + built.string() + " (build zanmora_assets)");
    for (const char* sub : {"awd", "awp", "sounds", "se"}) {
      if (!fs::exists(built / sub)) continue;
      if (missing.empty() || std::string(sub) != "awd") {
        fs::create_directory_symlink(built / sub, d / "assets" / sub);
        continue;
      }
      fs::create_directories(d / "assets" / sub);
      for (const auto& e : fs::directory_iterator(built / sub))
        if (e.path().filename() != missing) fs::create_symlink(e.path(), d / "assets" / sub / e.path().filename());
    }
    return d;
  }

  RigOptions opts_;
  fs::path dir_;
  runtime::ManualClock clock_;
  backends::headless::Services services_;
  std::atomic<int64_t> serverEpoch_{0};
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<backends::headless::FrameDriver> driver_;
  game::Game* game_ = nullptr;
};

// Opponent records as the cloud stores them.
inline json record(const std::string& name, const std::string& chara = "1", const std::string& weapon = "0") {
  return {{"nickname", name}, {"activeChara", chara}, {"activeWeapon", weapon}, {"realActiveWeapon", weapon},
          {"timeStamp", 0}, {"uid", name}};
}
inline json pool(int n) {
  json p = json::array();
  for (int i = 0; i < n; ++i) p.push_back(record("ghost" + std::to_string(i), std::to_string(i % 13), "0"));
  return p;
}

}  // namespace ft
