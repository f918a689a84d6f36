#pragma once
// The platform services of a desktop computer, behind the game's platform interfaces.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backends/desktop/audio.h"
#include "backends/desktop/overlay.h"
#include "game/platform/platform.h"

namespace render {
class Renderer;
}

namespace backends {

class DesktopDevice final : public platform::Device {
 public:
  DesktopDevice(int width, int height, std::string language, int yearClass)
      : w_(width), h_(height), language_(std::move(language)), yearClass_(yearClass) {}
  int screenResolutionX() const override { return landscape() ? h_ : w_; }
  int screenResolutionY() const override { return landscape() ? w_ : h_; }
  std::string language() const override { return language_; }
  int yearClass() const override { return yearClass_; }
  platform::LocalTime localTime(int64_t epochMs) const override;
  int64_t epochFromLocal(const platform::LocalTime& t) const override;
  std::string versionLabel() const override { return "1.0.0"; }
  void setFrameRate(int fps) override { fps_ = fps > 0 ? fps : 60; }
  int frameRate() const override { return fps_; }
  void setDrawQuality(platform::DrawQuality q) override { quality_ = q; }
  void setScaleMode(platform::ScaleMode m) override { scaleMode_ = m; }
  platform::ScaleMode scaleMode() const override { return scaleMode_; }
  bool orientationSupported() const override { return true; }
  void setOrientation(platform::Orientation o) override;
  platform::Orientation orientation() const override { return orientation_; }

  // The window turns with the device; the backend listens.
  std::function<void(platform::Orientation)> onOrientation;

 private:
  bool landscape() const { return orientation_ == platform::Orientation::Landscape; }
  int w_, h_;
  std::string language_;
  int yearClass_;
  int fps_ = 60;
  platform::DrawQuality quality_ = platform::DrawQuality::High;
  platform::ScaleMode scaleMode_ = platform::ScaleMode::NoScale;
  platform::Orientation orientation_ = platform::Orientation::Portrait;
};

class DesktopLifecycle final : public platform::Lifecycle {
 public:
  void setOnActivate(std::function<void()> h) override { onActivate_ = std::move(h); }
  void setOnDeactivate(std::function<void()> h) override { onDeactivate_ = std::move(h); }
  // Focus and minimise both report here; repeated reports of the same state are dropped.
  void setActive(bool active);
  bool active() const { return active_; }

 private:
  std::function<void()> onActivate_, onDeactivate_;
  bool active_ = true;
};

class GlViewDrawer final : public platform::ViewDrawer {
 public:
  explicit GlViewDrawer(render::Renderer& r) : r_(r) {}
  bool drawView(engine::View3D& view) override;

 private:
  render::Renderer& r_;
};

class DesktopSound final : public platform::Sound {
 public:
  static const char* const kNames[9];
  static const char* const kMusic[2];
  // Loads the nine effects from the assets folder; missing or broken files stay silent.
  void load(const std::string& assetsRoot);
  bool supported() const override { return true; }
  bool play(const std::string& name, double volume) override;
  bool playAtPitch(const std::string& name, double volume, double pitch) override;
  void setAmbient(bool) override {}
  void playMusic(const std::string& name, double volume) override { audio_.playMusic(name, float(volume)); }
  Audio& audio() { return audio_; }

 private:
  Audio audio_;
};

class NoHaptics final : public platform::Haptics {
 public:
  bool supported() const override { return false; }
  void vibrate() override {}
};

class NoReview final : public platform::Review {
 public:
  bool supported() const override { return false; }
  void setStoreIds(const std::string&, const std::string&) override {}
  void setAutoPrompt(bool) override {}
  void requestReview() override {}
};

// Share copies the text to the clipboard and says so on screen.
class ClipboardShare final : public platform::Share {
 public:
  ClipboardShare(Overlay& overlay, std::function<int64_t()> now, bool japanese)
      : overlay_(overlay), now_(std::move(now)), japanese_(japanese) {}
  bool supported() const override { return true; }
  void shareText(const std::string& text) override;

 private:
  Overlay& overlay_;
  std::function<int64_t()> now_;
  bool japanese_;
};

class OverlayAlerts final : public platform::Alerts {
 public:
  explicit OverlayAlerts(Overlay& o) : o_(o) {}
  bool supported() const override { return true; }
  void show(const Alert& a, std::function<void(int)> onButton) override { o_.showAlert(a, std::move(onButton)); }

 private:
  Overlay& o_;
};

// The system's text input (with its input method for Japanese), clipped to maxChars.
class SdlTextInput final : public platform::TextInput {
 public:
  bool supported() const override { return true; }
  void setListener(Listener l) override { l_ = std::move(l); }
  void begin(const std::string& text, int maxChars) override;
  void end() override;
  bool active() const override { return active_; }
  std::string text() const override { return text_; }
  // From the window's events.
  void typed(const std::string& utf8);
  void backspace();

 private:
  Listener l_;
  std::string text_;
  int max_ = 0;
  bool active_ = false;
};

// Only web pages open: an address from a remote configuration must not start other handlers.
class SdlBrowser final : public platform::Browser {
 public:
  bool supported() const override { return true; }
  void openUrl(const std::string& url) override;
  static bool allowed(const std::string& url);
};

// Clips UTF-8 to at most n code points, never splitting one.
std::string clipUtf8(const std::string& s, int n);

}  // namespace backends
