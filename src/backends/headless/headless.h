#pragma once
// The headless backend: no window, a virtual clock that only moves when told to, and platform
// services that record what the game asked of them. Tests and the automation driver run the
// real game on it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backends/unsupported.h"
#include "game/platform/platform.h"
#include "runtime/clock.h"

namespace runtime {
class Runtime;
class Files;
}  // namespace runtime

namespace backends::headless {

struct DeviceConfig {
  int width = 1080;   // screen pixels as the OS reports them
  int height = 1920;
  std::string language = "en";
  int yearClass = 2018;  // 0 = unknown
  std::string versionLabel = "1.0.0";
};

class Device final : public platform::Device {
 public:
  explicit Device(DeviceConfig c) : c_(std::move(c)) {}
  int screenResolutionX() const override { return landscape() ? c_.height : c_.width; }
  int screenResolutionY() const override { return landscape() ? c_.width : c_.height; }
  std::string language() const override { return c_.language; }
  int yearClass() const override { return c_.yearClass; }
  platform::LocalTime localTime(int64_t epochMs) const override;
  int64_t epochFromLocal(const platform::LocalTime& t) const override;
  std::string versionLabel() const override { return c_.versionLabel; }
  void setFrameRate(int fps) override { fps_ = fps > 0 ? fps : 60; }
  int frameRate() const override { return fps_; }
  void setDrawQuality(platform::DrawQuality) override {}  // nothing is drawn
  void setScaleMode(platform::ScaleMode m) override { scaleMode_ = m; }
  platform::ScaleMode scaleMode() const override { return scaleMode_; }
  bool orientationSupported() const override { return true; }
  void setOrientation(platform::Orientation o) override { orientation_ = o; }
  platform::Orientation orientation() const override { return orientation_; }

 private:
  bool landscape() const { return orientation_ == platform::Orientation::Landscape; }
  DeviceConfig c_;
  int fps_ = 60;
  platform::ScaleMode scaleMode_ = platform::ScaleMode::NoScale;
  platform::Orientation orientation_ = platform::Orientation::Portrait;
};

class Lifecycle final : public platform::Lifecycle {
 public:
  void setOnActivate(std::function<void()> h) override { onActivate_ = std::move(h); }
  void setOnDeactivate(std::function<void()> h) override { onDeactivate_ = std::move(h); }
  // What the OS would do; a missing listener means the event goes unheard.
  void deactivate() { if (auto h = onDeactivate_) h(); }
  void activate() { if (auto h = onActivate_) h(); }
  bool listeningForActivate() const { return static_cast<bool>(onActivate_); }
  bool listeningForDeactivate() const { return static_cast<bool>(onDeactivate_); }

 private:
  std::function<void()> onActivate_, onDeactivate_;
};

class ViewDrawer final : public platform::ViewDrawer {
 public:
  bool drawView(engine::View3D&) override { ++draws_; return true; }
  int64_t draws() const { return draws_; }

 private:
  int64_t draws_ = 0;
};

class Sound final : public platform::Sound {
 public:
  bool supported() const override { return true; }
  bool play(const std::string& name, double volume) override {
    played_.emplace_back(name, volume);
    return true;
  }
  void setAmbient(bool a) override { ambient_ = a; }
  bool ambient() const { return ambient_; }
  // Records what the game asks to loop, so a test can follow the track through the screens.
  void playMusic(const std::string& name, double volume) override {
    if (name == music_) return;
    music_ = name;
    musicVolume_ = volume;
    musicChanges_.push_back(name);
  }
  const std::string& music() const { return music_; }
  double musicVolume() const { return musicVolume_; }
  const std::vector<std::string>& musicChanges() const { return musicChanges_; }
  const std::vector<std::pair<std::string, double>>& played() const { return played_; }
  void clear() { played_.clear(); }

 private:
  std::vector<std::pair<std::string, double>> played_;
  bool ambient_ = false;
  std::string music_;
  double musicVolume_ = 0;
  std::vector<std::string> musicChanges_;
};

class Haptics final : public platform::Haptics {
 public:
  bool supported() const override { return true; }
  void vibrate() override { ++count_; }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

class Share final : public platform::Share {
 public:
  bool supported() const override { return true; }
  void shareText(const std::string& t) override { shared_.push_back(t); }
  const std::vector<std::string>& shared() const { return shared_; }

 private:
  std::vector<std::string> shared_;
};

class Review final : public platform::Review {
 public:
  bool supported() const override { return true; }
  void setStoreIds(const std::string&, const std::string&) override {}
  void setAutoPrompt(bool) override {}
  void requestReview() override { ++requests_; }
  int requests() const { return requests_; }

 private:
  int requests_ = 0;
};

// Open alerts wait here until the driver presses one of their buttons.
class Alerts final : public platform::Alerts {
 public:
  struct Open {
    Alert alert;
    std::function<void(int)> onButton;
  };
  bool supported() const override { return true; }
  void show(const Alert& a, std::function<void(int)> onButton) override {
    open_.push_back({a, std::move(onButton)});
  }
  bool hasOpen() const { return !open_.empty(); }
  const Alert* current() const { return open_.empty() ? nullptr : &open_.front().alert; }
  // Presses a button of the oldest alert, by caption or by 1-based number; false when none.
  bool press(const std::string& button);

 private:
  std::deque<Open> open_;
};

class TextInput final : public platform::TextInput {
 public:
  bool supported() const override { return true; }
  void setListener(Listener l) override { l_ = std::move(l); }
  void begin(const std::string& text, int maxChars) override {
    text_ = text;
    max_ = maxChars;
    active_ = true;
  }
  void end() override { active_ = false; }
  bool active() const override { return active_; }
  std::string text() const override { return text_; }

 private:
  Listener l_;
  std::string text_;
  int max_ = 0;
  bool active_ = false;
};

class Browser final : public platform::Browser {
 public:
  bool supported() const override { return true; }
  void openUrl(const std::string& url) override { opened_.push_back(url); }
  const std::vector<std::string>& opened() const { return opened_; }

 private:
  std::vector<std::string> opened_;
};

// All services of one headless device, and the aggregate handed to the game.
struct Services {
  explicit Services(DeviceConfig c) : device(std::move(c)) {}
  Device device;
  Lifecycle lifecycle;
  ViewDrawer view;
  Sound sound;
  Haptics haptics;
  NoRewardedVideo rewardedVideo;
  NoNotifications notifications;
  Share share;
  Review review;
  Alerts alerts;
  TextInput textInput;
  Browser browser;
  platform::Platform platform();
};

// Runs display frames on the virtual clock at the device's frame rate. Frame k after the
// start falls at the whole millisecond floor(k * 1000 / fps), so 60 fps alternates 16 and
// 17 ms like a real display.
class FrameDriver {
 public:
  FrameDriver(runtime::ManualClock& clock, runtime::Runtime& rt, const platform::Device& device);
  // One frame: the clock moves to the next frame time, then the runtime steps.
  void frame();
  void frames(int n);
  // Advances the clock by ms, running every frame that falls inside.
  void wait(int64_t ms);

 private:
  int64_t nextFrameTime();
  runtime::ManualClock& clock_;
  runtime::Runtime& rt_;
  const platform::Device& device_;
  int64_t base_;
  int fps_ = 0;
  int64_t k_ = 0;
};

}  // namespace backends::headless
