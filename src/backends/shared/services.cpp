/*
 * Holds the service logic for orientation, activity, sounds, share messages, text entry and web
 * addresses. Orientation and activity ignore a repeat of the current state and store a new one
 * before telling their listeners. Sounds go from disk through the WAV parser into Audio, and one
 * that is missing or broken costs a warning, not the rest of the load. Text entry keeps UTF-8 text
 * that clipUtf8 cuts to the limit, and edits pass through changed, which reports only real
 * differences.
 */
#include "backends/shared/services.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "runtime/log.h"
#include "runtime/regular_file.h"

namespace backends {

void ScreenDevice::setOrientation(platform::Orientation o) {
  if (o == orientation_) return;
  orientation_ = o;
  // Runs before the listener, which therefore hears of the turn after this hook has handled it.
  turning(o);
  if (onOrientation) onOrientation(o);
}

void AppLifecycle::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  auto h = active ? onActivate_ : onDeactivate_;  // a copy: the handler may replace itself
  if (h) h();
}

const char* const AssetSound::kEffects[9] = {"ClickSE",    "StrikeSE1", "StrikeSE2", "HitSE", "VictorySE",
                                             "ConfettiSE", "WhistleSE", "CoinSE",    "SlowSE"};
const char* const AssetSound::kMusic[2] = {"MenuBGM", "BattleBGM"};

// The first folder that has the file wins. The empty name stands for the root itself, so ClickSE
// is looked for in sound first and directly under assetsRoot last.
void AssetSound::load(const std::string& assetsRoot, bool withMusic) {
  namespace fs = std::filesystem;
  std::vector<const char*> names(std::begin(kEffects), std::end(kEffects));
  if (withMusic) names.insert(names.end(), std::begin(kMusic), std::end(kMusic));
  for (const char* name : names) {
    std::string found;
    for (const char* dir : {"sound", "sounds", "se", "audio", ""}) {
      fs::path p = fs::path(assetsRoot) / dir / (std::string(name) + ".wav");
      // With an error code, a folder that cannot be read counts as not found instead of throwing.
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) {
        found = p.string();
        break;
      }
    }
    if (found.empty()) {
      runtime::logWarn(std::string("sound ") + name + " not found under " + assetsRoot + "; it stays silent");
      continue;
    }
    loadFile(name, found);
  }
}

// A failure returns before add, so a sound already held under this name stays as it was.
bool AssetSound::loadFile(const std::string& name, const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string err;
  if (!runtime::readRegularFile(path, bytes, &err)) {
    runtime::logWarn("sound " + path + " " + err + "; it stays silent");
    return false;
  }
  auto wav = parseWav(bytes.data(), bytes.size(), &err);
  if (!wav) {
    runtime::logWarn("sound " + path + ": " + err + "; it stays silent");
    return false;
  }
  audio_.add(name, std::move(*wav));
  return true;
}

bool AssetSound::play(const std::string& name, double volume) {
  return audio_.play(name, float(std::clamp(volume, 0.0, 1.0)));
}

// The pitch is passed on as it is, because Audio::play limits it.
bool AssetSound::playAtPitch(const std::string& name, double volume, double pitch) {
  return audio_.play(name, float(std::clamp(volume, 0.0, 1.0)), float(pitch));
}

void ToastShare::tell(Outcome o) {
  const char* text = nullptr;
  switch (o) {
    case Outcome::Shared:
      return;  // the system's own sheet says it all
    case Outcome::Copied:
      text = japanese_ ? "クリップボードにコピーしました" : "Copied to the clipboard";
      break;
    case Outcome::CopyFailed:
      text = japanese_ ? "コピーできませんでした" : "Could not copy to the clipboard";
      break;
    case Outcome::Unavailable:
      text = japanese_ ? "共有できませんでした" : "Sharing is not available here";
      break;
  }
  overlay_.toast(text, now_());
}

// Cuts to n code points, not bytes, and never inside a character; zero or less means no limit.
// With n = 2, an ASCII letter and a kana keep 1 + 3 = 4 bytes.
std::string clipUtf8(const std::string& s, int n) {
  if (n <= 0) return s;
  size_t i = 0;
  int count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xE3 >> 4 is 14, so three bytes. A byte
    // that fits no pattern counts as one character.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut short at the end of the string is dropped.
    if (i + len > s.size()) break;
    i += len;
    ++count;
  }
  return s.substr(0, i);
}

// May be called while already active: the text and limit are replaced, but onFocusIn does not fire
// again. onChange is not called for the starting text.
void EditedTextInput::begin(const std::string& text, int maxChars) {
  text_ = clipUtf8(text, maxChars);
  max_ = maxChars;
  bool opening = !active_;
  active_ = true;
  showKeyboard(text_, opening);
  if (opening && l_.onFocusIn) l_.onFocusIn();
}

void EditedTextInput::end() {
  if (!active_) return;
  // Cleared before the calls below, so an end() made from inside them returns at once.
  active_ = false;
  hideKeyboard();
  if (l_.onFocusOut) l_.onFocusOut();
}

void EditedTextInput::changed(std::string next) {
  if (next == text_) return;
  text_ = std::move(next);
  if (l_.onChange) l_.onChange(text_);
}

void EditedTextInput::typed(const std::string& utf8) {
  // The joined text is clipped, so typing at the limit changes nothing and reports nothing.
  if (active_) changed(clipUtf8(text_ + utf8, max_));
}

void EditedTextInput::backspace() {
  if (!active_ || text_.empty()) return;
  // Steps back over UTF-8 continuation bytes to the start of the last character, so a kana loses
  // all three of its bytes at once.
  size_t i = text_.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
  changed(text_.substr(0, i));
}

// Returns the text as kept after clipping, which can be shorter than what was passed in.
std::string EditedTextInput::replace(const std::string& utf8) {
  if (!active_) return text_;
  changed(clipUtf8(utf8, max_));
  return text_;
}

bool openableUrl(const std::string& url) {
  auto starts = [&](const char* p) {
    size_t n = std::strlen(p);
    if (url.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  if (!starts("https://") && !starts("http://")) return false;
  // Control characters are refused anywhere in the address, while bytes above 0x7F pass.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace backends
