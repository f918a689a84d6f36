#include "backends/desktop/services.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "backends/desktop/system_allocs.h"
#include "host/local_time.h"
#include "render/renderer.h"
#include "runtime/regular_file.h"

namespace backends {

platform::LocalTime DesktopDevice::localTime(int64_t epochMs) const { return host::localTime(epochMs); }

int64_t DesktopDevice::epochFromLocal(const platform::LocalTime& lt) const { return host::epochFromLocal(lt); }

void DesktopDevice::setOrientation(platform::Orientation o) {
  if (o == orientation_) return;
  orientation_ = o;
  if (onOrientation) onOrientation(o);
}

void DesktopLifecycle::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  auto h = active ? onActivate_ : onDeactivate_;  // a copy: the handler may replace itself
  if (h) h();
}

bool GlViewDrawer::drawView(engine::View3D& view) {
  if (!r_.ready()) return false;
  SystemAllocs driverOnly;  // the software GL compiles shader variants as it meets them
  r_.drawView(view);
  return true;
}

const char* const DesktopSound::kNames[9] = {"ClickSE",   "StrikeSE1",  "StrikeSE2", "HitSE", "VictorySE",
                                             "ConfettiSE", "WhistleSE", "CoinSE",    "SlowSE"};
const char* const DesktopSound::kMusic[2] = {"MenuBGM", "BattleBGM"};

void DesktopSound::load(const std::string& assetsRoot) {
  namespace fs = std::filesystem;
  std::vector<const char*> names(std::begin(kNames), std::end(kNames));
  names.insert(names.end(), std::begin(kMusic), std::end(kMusic));
  for (const char* name : names) {
    std::string found;
    for (const char* dir : {"sound", "sounds", "se", "audio", ""}) {
      fs::path p = fs::path(assetsRoot) / dir / (std::string(name) + ".wav");
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) {
        found = p.string();
        break;
      }
    }
    if (found.empty()) {
      std::fprintf(stderr, "zanmora: sound %s not found under %s; it stays silent\n", name, assetsRoot.c_str());
      continue;
    }
    std::vector<uint8_t> bytes;
    std::string err;
    if (!runtime::readRegularFile(found, bytes, &err)) {
      std::fprintf(stderr, "zanmora: sound %s %s; it stays silent\n", found.c_str(), err.c_str());
      continue;
    }
    auto wav = parseWav(bytes.data(), bytes.size(), &err);
    if (!wav) {
      std::fprintf(stderr, "zanmora: sound %s: %s; it stays silent\n", found.c_str(), err.c_str());
      continue;
    }
    audio_.add(name, std::move(*wav));
  }
}

bool DesktopSound::play(const std::string& name, double volume) { return audio_.play(name, float(volume)); }
bool DesktopSound::playAtPitch(const std::string& name, double volume, double pitch) {
  return audio_.play(name, float(volume), float(pitch));
}

void ClipboardShare::shareText(const std::string& text) {
  bool ok = SDL_SetClipboardText(text.c_str()) == 0;
  if (ok)
    overlay_.toast(japanese_ ? "クリップボードにコピーしました" : "Copied to the clipboard", now_());
  else
    overlay_.toast(japanese_ ? "コピーできませんでした" : "Could not copy to the clipboard", now_());
}

std::string clipUtf8(const std::string& s, int n) {
  if (n <= 0) return s;
  size_t i = 0;
  int count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) break;
    i += len;
    ++count;
  }
  return s.substr(0, i);
}

void SdlTextInput::begin(const std::string& text, int maxChars) {
  text_ = clipUtf8(text, maxChars);
  max_ = maxChars;
  if (!active_) {
    active_ = true;
    SDL_StartTextInput();
    if (l_.onFocusIn) l_.onFocusIn();
  }
}

void SdlTextInput::end() {
  if (!active_) return;
  active_ = false;
  SDL_StopTextInput();
  if (l_.onFocusOut) l_.onFocusOut();
}

void SdlTextInput::typed(const std::string& utf8) {
  if (!active_) return;
  std::string next = clipUtf8(text_ + utf8, max_);
  if (next == text_) return;
  text_ = next;
  if (l_.onChange) l_.onChange(text_);
}

void SdlTextInput::backspace() {
  if (!active_ || text_.empty()) return;
  size_t i = text_.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
  text_.erase(i);
  if (l_.onChange) l_.onChange(text_);
}

bool SdlBrowser::allowed(const std::string& url) {
  auto starts = [&](const char* p) {
    size_t n = std::strlen(p);
    if (url.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  if (!starts("https://") && !starts("http://")) return false;
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

void SdlBrowser::openUrl(const std::string& url) {
  if (!allowed(url)) {
    std::fprintf(stderr, "zanmora: not opening a non-web address\n");
    return;
  }
  if (SDL_OpenURL(url.c_str()) != 0) std::fprintf(stderr, "zanmora: could not open the browser: %s\n", SDL_GetError());
}

}  // namespace backends
