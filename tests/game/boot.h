/*
 * A Scratch builds the folder, options() turns its paths into session settings, and boot() returns
 * a session that has been run through start-up. The settings hold the paths as plain strings, so
 * the Scratch has to outlive any session made from them. Several can be alive at once, since each
 * has its own folder and each call of options() picks a new library name.
 */
#pragma once
// Boots the real game on the headless backend in a scratch folder: the shipped layout, and
// stand-in model files (empty glTF scenes) so that start-up completes without the asset build.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/headless/session.h"
#include "game/app/game.h"

namespace zt {

namespace fs = std::filesystem;

// Builds a binary glTF: a 12-byte header, then one JSON chunk with its own 8-byte header. The
// format wants chunks in multiples of four bytes, so the 61 characters are padded with spaces to
// 64 and the total length written is 84.
inline std::vector<uint8_t> emptyGlb() {
  std::string j = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[]}],"scene":0})";
  while (j.size() % 4) j += ' ';
  std::vector<uint8_t> out;
  // Low byte first, as the format requires on any host: 84 becomes 84, 0, 0, 0.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  u32(static_cast<uint32_t>(12 + 8 + j.size()));
  u32(static_cast<uint32_t>(j.size()));
  out.insert(out.end(), {'J', 'S', 'O', 'N'});
  out.insert(out.end(), j.begin(), j.end());
  return out;
}

// The temporary stream closes at the end of its statement, so the file is complete on return.
inline void writeFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// A scratch folder with assets/ (layout + stand-in models) and data/.
struct Scratch {
  fs::path dir;
  Scratch() {
    // The counter separates folders within one process, the process id those of different
    // processes.
    static int n = 0;
    dir = fs::temp_directory_path() / ("zanmora-game-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "assets" / "layout");
    fs::copy_file(fs::path(ZANMORA_SOURCE_DIR) / "assets/layout/layout.json", dir / "assets/layout/layout.json");
    auto glb = emptyGlb();
    std::string bytes(glb.begin(), glb.end());
    // Start-up needs the full set: the Lifecycle test removes a single particle file to keep it
    // from finishing.
    for (int i = 0; i < 4; ++i) writeFile(dir / "assets/awd" / ("landscape" + std::to_string(i) + ".awd"), bytes);
    for (int i = 0; i < 13; ++i) writeFile(dir / "assets/awd" / ("chara" + std::to_string(i) + ".awd"), bytes);
    for (int i = 0; i < 9; ++i) writeFile(dir / "assets/awd" / ("weapon" + std::to_string(i) + ".awd"), bytes);
    for (const char* n : {"rain", "weapon5", "weapon6"}) writeFile(dir / "assets/awp" / (std::string(n) + ".awp"), bytes);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path data() const { return dir / "data"; }
  fs::path assets() const { return dir / "assets"; }
};

inline backends::headless::SessionOptions options(const Scratch& s, int w = 1080, int h = 1920, int year = 2018,
                                                  std::string lang = "en") {
  backends::headless::SessionOptions o;
  o.device.width = w;
  o.device.height = h;
  o.device.yearClass = year;
  o.device.language = std::move(lang);
  o.assetsDir = s.assets().string();
  o.dataDir = s.data().string();
  o.seed = 7;
  o.startEpochMs = 1589000012345;  // 2020-05-09
  static int libraries = 0;         // a fresh model library per boot: nothing carried over
  o.libraryName = "test" + std::to_string(libraries++);
  return o;
}

// Boots and waits for start-up to finish.
inline std::unique_ptr<backends::headless::Session> boot(const backends::headless::SessionOptions& o) {
  auto s = std::make_unique<backends::headless::Session>(o);
  if (auto e = s->boot()) throw std::runtime_error(*e);
  s->runUntilStarted();
  return s;
}

// With exceptions turned off, a missing or malformed file gives a discarded value instead of
// throwing, so callers can test is_discarded().
inline nlohmann::json readJson(const fs::path& p) {
  std::ifstream in(p);
  return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace zt
