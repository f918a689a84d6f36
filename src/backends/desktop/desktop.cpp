/*
 * Merges environment overrides into a copy of the options, then opens, boots and plays or runs a
 * script, turning a failed stage into an exit code.
 */
#include "backends/desktop/desktop.h"

#include <cstdio>
#include <cstdlib>

#include "backends/desktop/app.h"

namespace backends {

int runDesktop(const host::Options& in) {
  host::Options o = in;
  // A size already in the options wins; the environment only fills in a missing one.
  if (const char* env = std::getenv("ZANMORA_WINDOW"); env && *env && o.windowW <= 0)
    if (!host::parseSize(env, o.windowW, o.windowH)) {
      std::fprintf(stderr, "zanmora: ZANMORA_WINDOW: --window takes WxH\n");
      return 2;
    }
  if (const char* env = std::getenv("ZANMORA_STATS"); env && *env == '1') o.stats = true;
  if (const char* env = std::getenv("ZANMORA_NO_VSYNC"); env && *env == '1') o.vsync = false;
  int64_t offset = 0;
  // Kept as a difference, so time runs on from the chosen moment.
  if (o.startEpochMs) {
    DesktopClock real;
    offset = o.startEpochMs - real.epochMs();
  }
  DesktopApp app(o);
  app.setDevice(o.deviceWidth, o.deviceHeight);
  app.setEpochOffset(offset);
  if (!app.open()) return 1;
  if (!app.boot()) return 1;
  if (!o.script.empty() || !o.replay.empty()) return app.runScriptFile(o);
  app.loop();
  return 0;
}

}  // namespace backends
