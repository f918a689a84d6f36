// The zanmora executable: the windowed client, or with --headless the same game on a virtual
// clock driven by a script.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>

#include "backends/headless/session.h"
#include "game/app/game.h"
#include "game/app/script_driver.h"

#ifdef ZANMORA_HAS_SERVICES
#include "services/cloud/make_cloud.h"
#include "services/ads/house_video.h"
#include "services/notify/local_notifications.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#endif
#ifdef ZANMORA_HAS_DESKTOP
#include "backends/desktop/desktop.h"
#endif

namespace {

const char* kUsage =
    "usage: zanmora [--headless] [--seed N] [--device NAME|WxH] [--lang CODE] [--year-class N]\n"
    "               [--now ISO-8601] [--tz ZONE] [--data-dir DIR] [--server URL] [--assets DIR]\n"
    "               [--script FILE] [--window WxH] [--fullscreen] [--stats] [--no-vsync]\n"
    "  --headless runs without a window on a virtual clock and needs --script.\n"
    "  --window, --fullscreen, --stats and --no-vsync are for the windowed client only.\n"
    "  devices: phone, phone-tall, phone-x, phone-xmax, phone-old, tablet, tablet-11, desktop, or WxH.\n";

int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "zanmora: " << problem << "\n";
  std::cerr << kUsage << game::scriptUsage();
  return 2;
}

std::filesystem::path exeDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : p.parent_path();
}

std::string defaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/zanmora";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/zanmora";
  return ".zanmora";
}

bool parseSize(const std::string& s, int& w, int& h) {
  auto x = s.find('x');
  if (x == std::string::npos) return false;
  try {
    size_t a, b;
    w = std::stoi(s.substr(0, x), &a);
    h = std::stoi(s.substr(x + 1), &b);
    return a == x && b == s.size() - x - 1 && w > 0 && h > 0 && w <= 20000 && h <= 20000;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace backends::headless;
  std::map<std::string, std::string> opt;
  bool headless = false;
  // Window-only switches; a headless run refuses them.
  bool fullscreen = false, stats = false, noVsync = false;
  std::string windowFlag;
  static const char* kWithValue[] = {"--seed", "--device", "--lang", "--year-class", "--now", "--tz",
                                     "--data-dir", "--server", "--assets", "--script", "--window"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--headless") {
      headless = true;
      continue;
    }
    if (a == "--fullscreen" || a == "--stats" || a == "--no-vsync") {
      (a == "--fullscreen" ? fullscreen : a == "--stats" ? stats : noVsync) = true;
      if (windowFlag.empty()) windowFlag = a;
      continue;
    }
    if (a == "--help" || a == "-h") {
      usage("");
      return 0;
    }
    bool known = false;
    for (const char* k : kWithValue) known = known || a == k;
    if (!known) return usage("unknown option " + a);
    if (i + 1 >= argc) return usage(a + " needs a value");
    opt[a] = argv[++i];
  }

  SessionOptions so;
  so.assetsDir = opt.count("--assets") ? opt["--assets"] : (exeDir() / "assets").string();
  so.dataDir = opt.count("--data-dir") ? opt["--data-dir"] : defaultDataDir();
  so.serverUrl = opt.count("--server") ? opt["--server"] : "";
  try {
    if (opt.count("--seed")) so.seed = std::stoull(opt["--seed"]);
    if (opt.count("--year-class")) so.device.yearClass = std::stoi(opt["--year-class"]);
  } catch (...) {
    return usage("--seed and --year-class take whole numbers");
  }
  if (opt.count("--device")) {
    const std::string& d = opt["--device"];
    if (!deviceByName(d, so.device.width, so.device.height) && !parseSize(d, so.device.width, so.device.height))
      return usage("unknown device " + d);
  }
  if (opt.count("--lang")) so.device.language = opt["--lang"];
  if (opt.count("--tz") && !setTimeZone(opt["--tz"])) return usage("unknown time zone " + opt["--tz"]);
  if (opt.count("--now") && !parseIsoTime(opt["--now"], so.startEpochMs))
    return usage("--now takes an ISO-8601 date and time, e.g. 2026-03-05T12:00:00");

  if (!headless) {
#ifdef ZANMORA_HAS_DESKTOP
    backends::DesktopOptions d;
    d.assetsDir = so.assetsDir;
    d.dataDir = so.dataDir;
    d.exeDir = exeDir().string();
    for (const auto& [name, value] : opt) {
      std::string error;
      if (!backends::parseDesktopOption(name, value, d, error)) return usage(error);
    }
    d.fullscreen = fullscreen;
    d.stats = stats;
    d.vsync = !noVsync;
    return backends::runDesktop(d);
#else
    std::cerr << "zanmora: the windowed client is not built yet; use --headless --script FILE\n";
    return 2;
#endif
  }
  if (!opt.count("--script")) return usage("--headless needs --script FILE");
  if (opt.count("--window")) return usage("--window is for the windowed client");
  if (!windowFlag.empty()) return usage(windowFlag + " is for the windowed client");
  std::vector<game::ScriptLine> script;
  {
    std::ifstream in(opt["--script"]);
    if (!in) return usage("cannot read script " + opt["--script"]);
    std::string error;
    if (!game::parseScript(in, script, error)) {
      std::cerr << "zanmora: " << opt["--script"] << ": " << error << "\n" << game::scriptUsage();
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(so.dataDir, ec);

#ifdef ZANMORA_HAS_SERVICES
  // The embedded cloud keeps the virtual device's time, so that a run at --now passes the
  // server clock check as a device with a correct clock would.
  static std::atomic<int64_t> cloudNow{0};
  cloudNow = so.startEpochMs ? so.startEpochMs
                             : std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count();
  // The cloud: the shared server of --server URL, or the embedded one on loopback.
  so.cloudFactory = [&so](runtime::CompletionQueue& q, const platform::Settings& st) -> std::unique_ptr<platform::Cloud> {
    services::CloudOptions c;
    c.completions = &q;
    c.serverUrl = so.serverUrl;
    c.dataDir = so.dataDir;
    c.timeServiceHost = st.timeServiceHost;
    c.houseAdBase = st.houseAdBase;
    c.waitForAnswers = true;  // answers land at a fixed frame of the virtual clock
    if (so.serverUrl.empty()) c.serverClockMs = [] { return cloudNow.load(); };
    return services::makeCloud(c);
  };
  so.videoFactory = [](runtime::Runtime& rt) -> std::unique_ptr<platform::RewardedVideo> {
    return std::make_unique<services::HouseVideo>(rt);
  };
  // Scripted runs log due reminders instead of raising desktop notifications.
  so.notificationsFactory = [&so](runtime::Runtime& rt) -> std::unique_ptr<platform::Notifications> {
    auto n = std::make_unique<services::LocalNotifications>(
        so.dataDir, [&rt] { return rt.clock().epochMs(); },
        [](const platform::Notifications::Request& r) {
          runtime::logInfo("notification " + std::to_string(r.id) + ": " + r.title + " | " + r.body);
        });
    n->attach(rt);
    return n;
  };
#endif
  Session session(so);
#ifdef ZANMORA_HAS_SERVICES
  session.rt().frameEvent().add([&session] { cloudNow = session.clock().epochMs(); });
#endif
  if (auto e = session.boot()) {
    std::cerr << "zanmora: cannot start: " << *e << "\n";
    return 1;
  }
  if (!session.runUntilStarted()) {
    for (const auto& e : session.game().startupErrors()) std::cerr << "zanmora: start-up file failed: " << e << "\n";
  }
  return game::runScript(script, session.game(), session, std::cout, std::cerr);
}
