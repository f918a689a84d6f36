#include "backends/headless/headless.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "engine/scene.h"
#include "runtime/runtime.h"

namespace backends::headless {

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

platform::LocalTime Device::localTime(int64_t epochMs) const {
  int64_t secs = epochMs >= 0 ? epochMs / 1000 : -((-epochMs + 999) / 1000);
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  platform::LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.millisecond = static_cast<int>(epochMs - secs * 1000);
  out.weekday = tm.tm_wday;
  out.utcOffsetMinutes = static_cast<int>(tm.tm_gmtoff / 60);
  return out;
}

int64_t Device::epochFromLocal(const platform::LocalTime& t) const {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm)) * 1000 + t.millisecond;
}

bool Alerts::press(const std::string& button) {
  if (open_.empty()) return false;
  const auto& buttons = open_.front().alert.buttons;
  int index = -1;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == button) index = static_cast<int>(i);
  if (index < 0) {
    char* end = nullptr;
    long n = std::strtol(button.c_str(), &end, 10);
    if (end && *end == 0 && n >= 1 && n <= static_cast<long>(buttons.size())) index = static_cast<int>(n - 1);
  }
  if (index < 0) return false;
  Open o = std::move(open_.front());
  open_.pop_front();
  if (o.onButton) o.onButton(index);
  return true;
}

platform::Platform Services::platform() {
  platform::Platform p;
  p.device = &device;
  p.lifecycle = &lifecycle;
  p.view = &view;
  p.sound = &sound;
  p.haptics = &haptics;
  p.rewardedVideo = &rewardedVideo;
  p.notifications = &notifications;
  p.share = &share;
  p.review = &review;
  p.alerts = &alerts;
  p.textInput = &textInput;
  p.browser = &browser;
  return p;
}

FrameDriver::FrameDriver(runtime::ManualClock& clock, runtime::Runtime& rt, const platform::Device& device)
    : clock_(clock), rt_(rt), device_(device), base_(clock.nowMs()) {}

int64_t FrameDriver::nextFrameTime() {
  int fps = device_.frameRate() > 0 ? device_.frameRate() : 60;
  if (fps != fps_) {  // a new rate counts from the last frame
    base_ = clock_.nowMs();
    k_ = 0;
    fps_ = fps;
  }
  return base_ + (k_ + 1) * 1000 / fps_;
}

void FrameDriver::frame() {
  int64_t t = nextFrameTime();
  if (t > clock_.nowMs()) clock_.setNow(t);
  ++k_;
  ++frames_;
  rt_.step();
  // Wall-clock animators and particle effects advance once a displayed frame, as on desktop.
  engine::stepFrame(clock_.nowMs());
}

void FrameDriver::frames(int n) {
  for (int i = 0; i < n; ++i) frame();
}

void FrameDriver::wait(int64_t ms) {
  int64_t end = clock_.nowMs() + (ms > 0 ? ms : 0);
  while (nextFrameTime() <= end) frame();
  clock_.setNow(end);
}

bool setTimeZone(const std::string& zone) {
  if (zone.empty()) return false;
  // A zone name must exist in the system's zone database, or glibc silently falls back to UTC.
  bool known = zone == "UTC" || zone == "GMT" ||
               std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone);
  if (!known || zone.find("..") != std::string::npos) return false;
  setenv("TZ", zone.c_str(), 1);
  tzset();
  return true;
}

bool parseIsoTime(const std::string& s, int64_t& epochMs) {
  int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
  size_t pos = 0;
  auto num = [&](int digits, int& out) {
    if (pos + digits > s.size()) return false;
    out = 0;
    for (int i = 0; i < digits; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += digits;
    return true;
  };
  auto lit = [&](char c) {
    if (pos < s.size() && s[pos] == c) { ++pos; return true; }
    return false;
  };
  if (!num(4, y) || !lit('-') || !num(2, mo) || !lit('-') || !num(2, d)) return false;
  if (lit('T') || lit(' ')) {
    if (!num(2, h) || !lit(':') || !num(2, mi)) return false;
    if (lit(':') && !num(2, sec)) return false;
    if (lit('.') && !num(3, ms)) return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  if (pos == s.size()) {
    tm.tm_isdst = -1;
    epochMs = static_cast<int64_t>(mktime(&tm)) * 1000 + ms;
    return true;
  }
  int offsetMin = 0;
  if (lit('Z')) {
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om = 0;
    if (!num(2, oh)) return false;
    lit(':');
    if (pos < s.size() && !num(2, om)) return false;
    offsetMin = sign * (oh * 60 + om);
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  epochMs = (static_cast<int64_t>(timegm(&tm)) - offsetMin * 60) * 1000 + ms;
  return true;
}

}  // namespace backends::headless
