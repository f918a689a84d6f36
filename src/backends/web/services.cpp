#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backends/desktop/wav.h"
#include "backends/web/page.h"
#include "backends/web/web.h"
#include "render/fit.h"
#include "runtime/log.h"

namespace backends::web {

namespace {

std::string clipUtf8(const std::string& s, int n) {
  if (n <= 0) return s;
  size_t i = 0;
  int count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return s.substr(0, i);
}

}  // namespace

Fitting fitViewport(const Viewport& v, bool landscapeGame, int maxPixels) {
  Fitting f;
  const bool portraitScreen = v.cssH >= v.cssW;
  f.turned = landscapeGame && portraitScreen;
  // The canvas as drawn, before any turning: its css size and its safe-area insets.
  int cw = std::max(1, f.turned ? v.cssH : v.cssW), ch = std::max(1, f.turned ? v.cssW : v.cssH);
  int il = f.turned ? v.insetTop : v.insetLeft, it = f.turned ? v.insetRight : v.insetTop;
  int ir = f.turned ? v.insetBottom : v.insetRight, ib = f.turned ? v.insetLeft : v.insetBottom;
  // The screen the game sees is the viewport in device pixels; the drawing buffer is at most
  // kMaxBufferDpr pixels per css pixel (the browser scales it up), which keeps fill rate and
  // memory within what phones' browsers give a page.
  const double dpr = std::clamp(v.dpr, 0.25, 8.0);
  double k = std::min(dpr, kMaxBufferDpr);
  if (std::max(cw, ch) * k > maxPixels) k = double(maxPixels) / std::max(cw, ch);
  f.cssW = cw;
  f.cssH = ch;
  f.pixelW = std::max(1, int(std::lround(cw * k)));
  f.pixelH = std::max(1, int(std::lround(ch * k)));
  // The safe area in device pixels; insets that would leave little are ignored.
  double sx = il * dpr, sy = it * dpr;
  double sw = (cw - il - ir) * dpr, sh = (ch - it - ib) * dpr;
  if (sw < cw * dpr * 0.5 || sh < ch * dpr * 0.5) sx = sy = 0, sw = cw * dpr, sh = ch * dpr;
  double dw = sw, dh = sh;
  if (!landscapeGame && sw > sh) dw = std::min(sw, std::floor(sh * 9 / 16));  // a phone in the window
  f.deviceW = std::max(1, int(std::lround(dw)));
  f.deviceH = std::max(1, int(std::lround(dh)));
  const double scale = k / dpr;
  f.deviceToWindow.scale = float(scale);
  f.deviceToWindow.offsetX = float(std::lround((sx + (sw - f.deviceW) / 2) * scale));
  f.deviceToWindow.offsetY = float(std::lround((sy + (sh - f.deviceH) / 2) * scale));
  return f;
}

double Fitting::canvasDensity() const {
  return std::max(0.05, double(render::showAll(640, 1136, float(deviceW), float(deviceH)).scale * deviceToWindow.scale));
}

int64_t PageClock::nowMs() const { return int64_t(emscripten_get_now()); }
int64_t PageClock::epochMs() const { return int64_t(emscripten_date_now()); }

platform::LocalTime WebDevice::localTime(int64_t epochMs) const {
  int f[9] = {};
  zw_local_time(double(epochMs), f);
  platform::LocalTime t;
  t.year = f[0];
  t.month = f[1];
  t.day = f[2];
  t.hour = f[3];
  t.minute = f[4];
  t.second = f[5];
  t.millisecond = f[6];
  t.weekday = f[7];
  t.utcOffsetMinutes = f[8];
  return t;
}

int64_t WebDevice::epochFromLocal(const platform::LocalTime& t) const {
  return int64_t(zw_epoch_from_local(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond));
}

void WebDevice::setOrientation(platform::Orientation o) {
  if (o == orientation_) return;
  orientation_ = o;
  zw_lock_orientation(o == platform::Orientation::Landscape ? 1 : 0);
  if (onOrientation) onOrientation(o);
}

void WebLifecycle::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  auto h = active ? onActivate_ : onDeactivate_;  // a copy: the handler may replace itself
  if (h) h();
}

static const char* const kSoundNames[9] = {"ClickSE",   "StrikeSE1", "StrikeSE2", "HitSE",  "VictorySE",
                                           "ConfettiSE", "WhistleSE", "CoinSE",    "SlowSE"};

void WebSound::load(const std::string& assetsRoot) {
  namespace fs = std::filesystem;
  for (const char* name : kSoundNames) {
    std::string found;
    for (const char* dir : {"sound", "sounds", "se", "audio", ""}) {
      fs::path p = fs::path(assetsRoot) / dir / (std::string(name) + ".wav");
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) {
        found = p.string();
        break;
      }
    }
    if (found.empty()) continue;
    std::ifstream in(found, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string err;
    if (auto wav = parseWav(bytes.data(), bytes.size(), &err)) audio_.add(name, std::move(*wav));
    else runtime::logInfo("sound " + found + ": " + err + "; it stays silent");
  }
}

bool WebSound::play(const std::string& name, double volume) {
  return audio_.play(name, float(std::clamp(volume, 0.0, 1.0)));
}

void WebTextInput::begin(const std::string& text, int maxChars) {
  text_ = clipUtf8(text, maxChars);
  max_ = maxChars;
  zw_text_begin(text_.c_str());
  if (!active_) {
    active_ = true;
    if (l_.onFocusIn) l_.onFocusIn();
  }
}

void WebTextInput::end() {
  if (!active_) return;
  active_ = false;
  zw_text_end();
  if (l_.onFocusOut) l_.onFocusOut();
}

void WebTextInput::changed(const std::string& utf8) {
  if (!active_) return;
  std::string next = clipUtf8(utf8, max_);
  if (next != utf8) zw_text_set(next.c_str());  // the input shows what the field keeps
  if (next == text_) return;
  text_ = next;
  if (l_.onChange) l_.onChange(text_);
}

void WebTextInput::blurred() { end(); }

void WebBrowser::openUrl(const std::string& url) {
  // Only web pages open: an address from a remote configuration must not run script.
  auto starts = [&](const char* p) {
    size_t n = std::char_traits<char>::length(p);
    if (url.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  if (!starts("https://") && !starts("http://")) return;
  zw_open_url(url.c_str());
}

void WebShare::shareText(const std::string& text) {
  int how = zw_share(text.c_str());
  if (how == 2) overlay_.toast(japanese_ ? "クリップボードにコピーしました" : "Copied to the clipboard", now_());
  else if (how == 0) overlay_.toast(japanese_ ? "共有できませんでした" : "Sharing is not available here", now_());
}

}  // namespace backends::web
