#include "backends/desktop/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#include "backends/desktop/app.h"

#ifdef ZANMORA_HAS_HEADLESS
#include "backends/headless/headless.h"
#endif

namespace backends {

namespace {

bool parseSize(const std::string& s, int& w, int& h) {
  auto x = s.find('x');
  if (x == std::string::npos) return false;
  try {
    size_t a = 0, b = 0;
    int pw = std::stoi(s.substr(0, x), &a), ph = std::stoi(s.substr(x + 1), &b);
    if (a != x || b != s.size() - x - 1 || pw <= 0 || ph <= 0 || pw > 20000 || ph > 20000) return false;
    w = pw;
    h = ph;
    return true;
  } catch (...) {
    return false;
  }
}

bool deviceSize(const std::string& d, int& w, int& h) {
#ifdef ZANMORA_HAS_HEADLESS
  if (headless::deviceByName(d, w, h)) return true;
#endif
  return parseSize(d, w, h);
}

std::string defaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/zanmora";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/zanmora";
  return ".zanmora";
}

}  // namespace

bool parseDesktopOption(const std::string& name, const std::string& value, DesktopOptions& o, std::string& error) {
  int w = 0, h = 0;
  try {
    if (name == "--device") {
      if (!deviceSize(value, w, h)) return error = "unknown device " + value, false;
      o.device = value;
    } else if (name == "--window") {
      if (!parseSize(value, w, h)) return error = "--window takes WxH", false;
      o.windowW = w;
      o.windowH = h;
    } else if (name == "--lang") {
      o.lang = value;
    } else if (name == "--year-class") {
      o.yearClass = std::stoi(value);
    } else if (name == "--assets") {
      o.assetsDir = value;
    } else if (name == "--data-dir") {
      o.dataDir = value;
    } else if (name == "--server") {
      o.serverUrl = value;
    } else if (name == "--seed") {
      o.seed = std::stoull(value);
    } else if (name == "--script") {
      o.script = value;
    } else if (name == "--now") {
      o.now = value;
    } else if (name == "--tz") {
      o.tz = value;
    } else {
      return error = "unknown option " + name, false;
    }
  } catch (...) {
    return error = name + " takes a whole number", false;
  }
  return true;
}

int runDesktop(const DesktopOptions& in) {
  DesktopOptions o = in;
  // The environment can size the window and show the panel for display tests and
  // measurements, whatever started the client.
  std::string error;
  if (const char* env = std::getenv("ZANMORA_WINDOW"); env && *env && o.windowW <= 0)
    if (!parseDesktopOption("--window", env, o, error)) {
      std::fprintf(stderr, "zanmora: ZANMORA_WINDOW: %s\n", error.c_str());
      return 2;
    }
  if (const char* env = std::getenv("ZANMORA_STATS"); env && *env == '1') o.stats = true;
  if (const char* env = std::getenv("ZANMORA_NO_VSYNC"); env && *env == '1') o.vsync = false;
  if (o.dataDir.empty()) o.dataDir = defaultDataDir();
  if (o.exeDir.empty()) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    o.exeDir = ec ? "." : p.parent_path().string();
  }
  int64_t offset = 0;
#ifdef ZANMORA_HAS_HEADLESS
  if (!o.tz.empty() && !headless::setTimeZone(o.tz)) {
    std::fprintf(stderr, "zanmora: unknown time zone %s\n", o.tz.c_str());
    return 2;
  }
  if (!o.now.empty()) {
    int64_t at = 0;
    if (!headless::parseIsoTime(o.now, at)) {
      std::fprintf(stderr, "zanmora: --now takes an ISO-8601 date and time\n");
      return 2;
    }
    DesktopClock real;
    offset = at - real.epochMs();
  }
#endif
  DesktopApp app(o);
  int w = 1080, h = 1920;
  if (!o.device.empty()) deviceSize(o.device, w, h);
  app.setDevice(w, h);
  app.setEpochOffset(offset);
  if (!app.open()) return 1;
  if (!app.boot()) return 1;
  if (!o.script.empty()) return app.runScriptFile(o.script);
  app.loop();
  return 0;
}

namespace desktop {

// An entry that reads the command line itself: the shared options, plus --window WxH,
// --fullscreen, --stats and --no-vsync. ZANMORA_WINDOW=WxH, ZANMORA_STATS=1 and
// ZANMORA_NO_VSYNC=1 do the same from the environment.
int run(int argc, char** argv) {
  DesktopOptions o;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--fullscreen") o.fullscreen = true;
    else if (a == "--stats") o.stats = true;
    else if (a == "--no-vsync") o.vsync = false;
    else if (a == "--headless") continue;
    else if (i + 1 < argc && parseDesktopOption(a, argv[i + 1], o, error)) ++i;
    else {
      std::fprintf(stderr, "zanmora: %s\n", error.empty() ? ("unknown option " + a).c_str() : error.c_str());
      return 2;
    }
  }
  return runDesktop(o);
}

}  // namespace desktop
}  // namespace backends
