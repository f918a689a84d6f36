#include "backends/headless/headless.h"

#include <cstdlib>

#include "engine/scene.h"
#include "host/local_time.h"
#include "runtime/runtime.h"

namespace backends::headless {

platform::LocalTime Device::localTime(int64_t epochMs) const { return host::localTime(epochMs); }

int64_t Device::epochFromLocal(const platform::LocalTime& t) const { return host::epochFromLocal(t); }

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
  // Game time stands still while a file or a loopback answer is on its way, so every run sees
  // each answer in the same frame, busy machine or idle.
  rt_.completions().awaitOutstanding();
  int64_t t = nextFrameTime();
  if (t > clock_.nowMs()) clock_.setNow(t);
  ++k_;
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

}  // namespace backends::headless
