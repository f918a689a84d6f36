#pragma once
// The windowed client: an SDL2 window with an OpenGL ES 3 context, the real clock, OpenAL
// sound and the platform services of a desktop computer. One call runs the game until the
// window closes (or the script quits).

#include <cstdint>
#include <string>

namespace backends {

struct DesktopOptions {
  std::string device;      // "NAME" or "WxH"; empty = a 1080 x 1920 phone
  int windowW = 0, windowH = 0;  // 0 = the device scaled to fit the display
  bool fullscreen = false;
  std::string lang;        // empty = the system locale
  int yearClass = 2018;
  std::string assetsDir;   // empty = <exe dir>/assets
  std::string dataDir;     // empty = $XDG_DATA_HOME/zanmora
  std::string serverUrl;   // empty = the embedded cloud
  uint64_t seed = 0;
  std::string script;      // automation script run in the window
  std::string now, tz;     // --now / --tz, as for headless runs
  bool stats = false;      // the statistics panel from the start (F3 toggles it)
  bool vsync = true;
  std::string exeDir;      // where the executable lives (for the default assets folder)
};

// Reads the options this backend understands; unknown ones are left for the caller.
// Returns false with a message for a malformed value.
bool parseDesktopOption(const std::string& name, const std::string& value, DesktopOptions& out, std::string& error);

// Runs the game in a window; returns the process exit code (non-zero when the window or GL
// could not be opened, or a script expectation failed).
int runDesktop(const DesktopOptions& options);

namespace desktop {
// main()'s entry for windowed runs: parses the command line itself.
int run(int argc, char** argv);
}  // namespace desktop

}  // namespace backends
