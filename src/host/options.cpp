/*
 * Turns the command line into Options in two steps. The first loop sets the plain switches and
 * gathers the options that take a value in a map; after it the values are converted, defaults are
 * filled in and combinations that do not fit the windowed or headless client are refused. The
 * first problem found ends the work with a message, and the fields set until then keep their new
 * values. One option reaches beyond the struct: --tz changes the time zone of the whole process.
 */
#include "host/options.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "host/local_time.h"

namespace host {

namespace {

const char* kUsage =
    "usage: zanmora [--headless] [--seed N] [--device NAME|WxH] [--lang CODE] [--year-class N]\n"
    "               [--now ISO-8601] [--tz ZONE] [--data-dir DIR] [--server URL] [--assets DIR]\n"
    "               [--script FILE | --replay FILE] [--window WxH] [--fullscreen] [--stats] [--no-vsync]\n"
    "  --headless runs without a window on a virtual clock and needs --script or --replay.\n"
    "  --replay plays a kept match (data dir replays/*.zrp) back and says whether it matches its checksums.\n"
    "  --window, --fullscreen, --stats and --no-vsync are for the windowed client only.\n"
    "  devices: phone, phone-tall, phone-x, phone-xmax, phone-old, tablet, tablet-11, desktop, or WxH.\n";

// The folder of the running program, from the link Linux keeps under /proc. Where that link cannot
// be read, the current folder stands in, so the default assets are then looked for in ./assets.
std::filesystem::path exeDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : p.parent_path();
}

// A variable that is set but empty counts as missing. With HOME=/home/a alone the result is
// /home/a/.local/share/zanmora; with neither variable it is a folder relative to the current one.
std::string defaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/zanmora";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/zanmora";
  return ".zanmora";
}

}  // namespace

const char* usageText() { return kUsage; }

// An unknown name leaves width and height as they were, so that parseOptions can try the same text
// as WxH next.
bool deviceByName(const std::string& name, int& width, int& height) {
  static const std::map<std::string, std::pair<int, int>> kDevices = {
      {"phone", {1080, 1920}},       {"phone-tall", {1080, 2340}}, {"phone-x", {1125, 2436}},
      {"phone-xmax", {1242, 2688}},  {"phone-old", {640, 960}},    {"tablet", {1536, 2048}},
      {"tablet-11", {1668, 2388}},   {"desktop", {1600, 1900}},
  };
  auto it = kDevices.find(name);
  if (it == kDevices.end()) return false;
  width = it->second.first;
  height = it->second.second;
  return true;
}

bool parseSize(const std::string& s, int& width, int& height) {
  auto x = s.find('x');
  if (x == std::string::npos) return false;
  try {
    size_t a = 0, b = 0;
    int w = std::stoi(s.substr(0, x), &a), h = std::stoi(s.substr(x + 1), &b);
    // Both numbers must use up their whole side: in "1080x1920" x, a and b are all 4, while
    // "10a0x5" stops at a = 2 and is refused. An empty side or a number too big for int makes stoi
    // throw, which ends in false as well.
    if (a != x || b != s.size() - x - 1 || w <= 0 || h <= 0 || w > 20000 || h > 20000) return false;
    width = w;
    height = h;
    return true;
  } catch (...) {
    return false;
  }
}

Parsed parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  auto fail = [&](std::string why) {
    error = std::move(why);
    return Parsed::Error;
  };
  std::map<std::string, std::string> opt;
  std::string windowFlag;  // the first window-only switch, which a headless run refuses
  static const char* kWithValue[] = {"--seed", "--device", "--lang", "--year-class", "--now", "--tz",
                                     "--data-dir", "--server", "--assets", "--script", "--replay", "--window"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") {
      o.headless = true;
      continue;
    }
    if (a == "--fullscreen" || a == "--stats" || a == "--no-vsync") {
      if (a == "--fullscreen") o.fullscreen = true;
      else if (a == "--stats") o.stats = true;
      else o.vsync = false;
      if (windowFlag.empty()) windowFlag = a;
      continue;
    }
    // Help wins over whatever follows it, but a bad option before it is reported first.
    if (a == "--help" || a == "-h") return Parsed::Help;
    bool known = false;
    for (const char* k : kWithValue) known = known || a == k;
    if (!known) return fail("unknown option " + a);
    if (i + 1 >= args.size()) return fail(a + " needs a value");
    // The next argument is taken as the value whatever it looks like, even if it starts with
    // dashes. When an option is repeated, the last value stands.
    opt[a] = args[++i];
  }
  auto has = [&](const char* k) { return opt.count(k) > 0; };

  o.assetsDir = has("--assets") ? opt["--assets"] : (exeDir() / "assets").string();
  o.dataDir = has("--data-dir") ? opt["--data-dir"] : defaultDataDir();
  o.serverUrl = has("--server") ? opt["--server"] : "";
  o.script = has("--script") ? opt["--script"] : "";
  o.replay = has("--replay") ? opt["--replay"] : "";
  if (has("--script") && has("--replay")) return fail("--script and --replay do not go together");
  try {
    if (has("--seed")) o.seed = std::stoull(opt["--seed"]);
    if (has("--year-class")) o.yearClass = std::stoi(opt["--year-class"]);
  } catch (...) {
    return fail("--seed and --year-class take whole numbers");
  }
  if (has("--device")) {
    const std::string& d = opt["--device"];
    if (!deviceByName(d, o.deviceWidth, o.deviceHeight) && !parseSize(d, o.deviceWidth, o.deviceHeight))
      return fail("unknown device " + d);
  }
  if (has("--lang")) o.language = opt["--lang"];
  // The zone must be set before --now is read, because a time without a zone of its own is local
  // time.
  if (has("--tz") && !setTimeZone(opt["--tz"])) return fail("unknown time zone " + opt["--tz"]);
  if (has("--now") && !parseIsoTime(opt["--now"], o.startEpochMs))
    return fail("--now takes an ISO-8601 date and time, e.g. 2026-03-05T12:00:00");

  if (!o.headless) {
    if (has("--window") && !parseSize(opt["--window"], o.windowW, o.windowH)) return fail("--window takes WxH");
    return Parsed::Run;
  }
  // Without a script or a replay a headless run would have nothing to drive it. The window-only
  // switches are refused, not ignored, and windowFlag lets the message name the first one given.
  if (!has("--script") && !has("--replay")) return fail("--headless needs --script FILE or --replay FILE");
  if (has("--window")) return fail("--window is for the windowed client");
  if (!windowFlag.empty()) return fail(windowFlag + " is for the windowed client");
  return Parsed::Run;
}

Parsed parseOptions(int argc, char** argv, Options& out, std::string& error) {
  // Skips the program's name; argc must be at least 1.
  return parseOptions(std::vector<std::string>(argv + 1, argv + argc), out, error);
}

}  // namespace host
