#pragma once
// The platform services that are the same on every windowed host (the desktop window and the
// browser page): what each platform does differently is a small hook of its subclass.

#include <cstdint>
#include <functional>
#include <string>

#include "backends/shared/audio.h"
#include "backends/shared/overlay.h"
#include "game/platform/platform.h"

namespace backends {

// The screen, the language and the clock fields of a phone-like device. The platform says how
// local time is read and what turning the screen does.
class ScreenDevice : public platform::Device {
 public:
  ScreenDevice(int width, int height, std::string language, int yearClass)
      : w_(width), h_(height), language_(std::move(language)), yearClass_(yearClass) {}
  int screenResolutionX() const override { return landscape() ? h_ : w_; }
  int screenResolutionY() const override { return landscape() ? w_ : h_; }
  std::string language() const override { return language_; }
  int yearClass() const override { return yearClass_; }
  std::string versionLabel() const override { return "1.0.0"; }
  void setFrameRate(int fps) override { fps_ = fps > 0 ? fps : 60; }
  int frameRate() const override { return fps_; }
  void setDrawQuality(platform::DrawQuality q) override { quality_ = q; }
  void setScaleMode(platform::ScaleMode m) override { scaleMode_ = m; }
  platform::ScaleMode scaleMode() const override { return scaleMode_; }
  bool orientationSupported() const override { return true; }
  void setOrientation(platform::Orientation o) override;
  platform::Orientation orientation() const override { return orientation_; }

  // The portrait screen (width < height); the landscape one swaps them.
  void setScreen(int width, int height) { w_ = width; h_ = height; }
  // The window or page turns with the device; the backend listens.
  std::function<void(platform::Orientation)> onOrientation;

 protected:
  // Before the listener hears of a new orientation (the browser locks the screen).
  virtual void turning(platform::Orientation) {}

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

class AppLifecycle final : public platform::Lifecycle {
 public:
  void setOnActivate(std::function<void()> h) override { onActivate_ = std::move(h); }
  void setOnDeactivate(std::function<void()> h) override { onDeactivate_ = std::move(h); }
  // Focus, minimise and page visibility all report here; repeats of the same state are dropped.
  void setActive(bool active);
  bool active() const { return active_; }

 private:
  std::function<void()> onActivate_, onDeactivate_;
  bool active_ = true;
};

// The nine effects and the two music tracks, WAV files of the assets folder played through
// OpenAL. Missing or broken files stay silent.
class AssetSound final : public platform::Sound {
 public:
  static const char* const kEffects[9];
  static const char* const kMusic[2];
  // Loads the effects, and the music unless withMusic is false (the browser fetches it later).
  void load(const std::string& assetsRoot, bool withMusic = true);
  // One sound file; false (with a line on the log) when it is missing or unreadable.
  bool loadFile(const std::string& name, const std::string& path);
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

class OverlayAlerts final : public platform::Alerts {
 public:
  explicit OverlayAlerts(Overlay& o) : o_(o) {}
  bool supported() const override { return true; }
  void show(const Alert& a, std::function<void(int)> onButton) override { o_.showAlert(a, std::move(onButton)); }

 private:
  Overlay& o_;
};

// Share by whatever the platform has; the player is told on screen what became of the text.
class ToastShare : public platform::Share {
 public:
  enum class Outcome { Shared, Copied, CopyFailed, Unavailable };
  ToastShare(Overlay& overlay, std::function<int64_t()> now, bool japanese)
      : overlay_(overlay), now_(std::move(now)), japanese_(japanese) {}
  bool supported() const override { return true; }

 protected:
  void tell(Outcome o);

 private:
  Overlay& overlay_;
  std::function<int64_t()> now_;
  bool japanese_;
};

// The nickname being typed, clipped to maxChars characters. The platform shows and hides its
// keyboard (or input method) and feeds back what the player typed.
class EditedTextInput : public platform::TextInput {
 public:
  bool supported() const override { return true; }
  void setListener(Listener l) override { l_ = std::move(l); }
  void begin(const std::string& text, int maxChars) override;
  void end() override;
  bool active() const override { return active_; }
  std::string text() const override { return text_; }
  // Characters typed at the end of the text.
  void typed(const std::string& utf8);
  void backspace();
  // The whole text as the platform's own field holds it now; returns what the game keeps
  // (clipped), which the field should show.
  std::string replace(const std::string& utf8);

 protected:
  // opening: the keyboard comes up; otherwise the text of an open field was set again.
  virtual void showKeyboard(const std::string& text, bool opening) = 0;
  virtual void hideKeyboard() = 0;

 private:
  void changed(std::string next);
  Listener l_;
  std::string text_;
  int max_ = 0;
  bool active_ = false;
};

// Only web pages open: an address from a remote configuration must not start other handlers
// or run script.
bool openableUrl(const std::string& url);

// Clips UTF-8 to at most n code points, never splitting one.
std::string clipUtf8(const std::string& s, int n);

}  // namespace backends
