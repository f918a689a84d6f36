#pragma once
// The command line every host shares: what a player or a script may ask of any build.

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Options {
  bool headless = false;
  uint64_t seed = 0;  // 0 = seeded from the clock
  int deviceWidth = 1080, deviceHeight = 1920;  // screen pixels as the OS reports them
  std::string language;    // empty = the platform's own
  int yearClass = 2018;    // 0 = unknown
  int64_t startEpochMs = 0;  // --now; 0 = the real time now
  std::string assetsDir;   // the folder holding layout/, awd/, ...
  std::string dataDir;     // the player's private storage
  std::string serverUrl;   // empty = the platform's default cloud
  std::string script;      // automation script; empty = play
  std::string replay;      // a kept match to play back instead of a script
  // The windowed client only.
  int windowW = 0, windowH = 0;  // 0 = the device scaled to fit the display
  bool fullscreen = false, stats = false, vsync = true;
};

enum class Parsed { Run, Help, Error };

// Reads argv[1..]; --tz takes effect at once. Error leaves the message in `error`.
Parsed parseOptions(const std::vector<std::string>& args, Options& out, std::string& error);
Parsed parseOptions(int argc, char** argv, Options& out, std::string& error);
// The options part of the usage text (the script commands follow it).
const char* usageText();

// Named device screens accepted by --device, besides WxH.
bool deviceByName(const std::string& name, int& width, int& height);
// "WxH" with both sides 1..20000.
bool parseSize(const std::string& text, int& width, int& height);

}  // namespace host
