#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>

#include "backends/web/page.h"
#include "backends/web/web.h"
#include "render/fit.h"

namespace backends::web {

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

double Fitting::artDensity() const { return std::min(canvasDensity(), kMaxArtDensity); }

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

void WebDevice::turning(platform::Orientation o) { zw_lock_orientation(o == platform::Orientation::Landscape ? 1 : 0); }

void WebTextInput::showKeyboard(const std::string& text, bool) { zw_text_begin(text.c_str()); }

void WebTextInput::hideKeyboard() { zw_text_end(); }

void WebTextInput::changed(const std::string& utf8) {
  if (!active()) return;
  std::string kept = replace(utf8);
  if (kept != utf8) zw_text_set(kept.c_str());  // the input shows what the field keeps
}

void WebBrowser::openUrl(const std::string& url) {
  if (openableUrl(url)) zw_open_url(url.c_str());
}

void WebShare::shareText(const std::string& text) {
  int how = zw_share(text.c_str());
  tell(how == 1 ? Outcome::Shared : how == 2 ? Outcome::Copied : Outcome::Unavailable);
}

}  // namespace backends::web
