#pragma once
// The browser backend: the game on a page, drawn with WebGL2 into one canvas, touched with
// every finger, its profile kept in IndexedDB. One object owns the run; the page calls into
// it through a few exported functions.

#include <emscripten/html5.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/desktop/audio.h"
#include "backends/desktop/overlay.h"
#include "game/platform/platform.h"
#include "host/host.h"
#include "render/renderer.h"
#include "runtime/clock.h"


namespace backends::web {

// Page options, from the address's query (?lang=ja&seed=3&year-class=2017).
struct WebOptions {
  std::string lang;        // empty = the browser's
  int yearClass = 2018;
  uint64_t seed = 0;
  std::string serverUrl;   // empty = the page's own origin
  std::string assetsDir = "/assets";
  std::string dataDir = "/data";
};

// The viewport as the page measures it.
struct Viewport {
  int cssW = 1, cssH = 1;
  double dpr = 1;
  int insetTop = 0, insetRight = 0, insetBottom = 0, insetLeft = 0;
  bool operator==(const Viewport&) const = default;
};

// What the game sees as its screen and how it lands on the canvas.
struct Fitting {
  int deviceW = 1, deviceH = 1;    // the screen the game lays out for (pixels, as turned)
  int pixelW = 1, pixelH = 1;      // the canvas's drawing buffer
  int cssW = 1, cssH = 1;          // the canvas's size on the page (before turning)
  bool turned = false;             // landscape drawn on a portrait screen, canvas rotated
  render::Fit deviceToWindow;      // device pixels into the drawing buffer
  // Drawing-buffer pixels per unit of the 640 x 1136 design canvas, as it is shown.
  double canvasDensity() const;
};

// Pure: the fitting for a viewport. A landscape browser window shows the portrait phone
// (letterboxed, as the desktop window does) unless the game itself is in landscape; a
// landscape game on a portrait screen turns the canvas. The game's screen is the safe area,
// clear of notches and rounded corners.
constexpr double kMaxBufferDpr = 2;
Fitting fitViewport(const Viewport& v, bool landscapeGame, int maxPixels = 4096);

class WebDevice final : public platform::Device {
 public:
  WebDevice(std::string language, int yearClass) : language_(std::move(language)), yearClass_(yearClass) {}
  int screenResolutionX() const override { return w_; }
  int screenResolutionY() const override { return h_; }
  std::string language() const override { return language_; }
  int yearClass() const override { return yearClass_; }
  platform::LocalTime localTime(int64_t epochMs) const override;
  int64_t epochFromLocal(const platform::LocalTime& t) const override;
  std::string versionLabel() const override { return "1.0.0"; }
  void setFrameRate(int fps) override { fps_ = fps == 30 ? 30 : 60; }
  int frameRate() const override { return fps_; }
  void setDrawQuality(platform::DrawQuality) override {}
  void setScaleMode(platform::ScaleMode m) override { scaleMode_ = m; }
  platform::ScaleMode scaleMode() const override { return scaleMode_; }
  bool orientationSupported() const override { return true; }
  void setOrientation(platform::Orientation o) override;
  platform::Orientation orientation() const override { return orientation_; }

  void setScreen(int w, int h) { w_ = w; h_ = h; }
  std::function<void(platform::Orientation)> onOrientation;

 private:
  int w_ = 1080, h_ = 1920;
  std::string language_;
  int yearClass_;
  int fps_ = 60;
  platform::ScaleMode scaleMode_ = platform::ScaleMode::NoScale;
  platform::Orientation orientation_ = platform::Orientation::Portrait;
};

class WebLifecycle final : public platform::Lifecycle {
 public:
  void setOnActivate(std::function<void()> h) override { onActivate_ = std::move(h); }
  void setOnDeactivate(std::function<void()> h) override { onDeactivate_ = std::move(h); }
  void setActive(bool active);
  bool active() const { return active_; }

 private:
  std::function<void()> onActivate_, onDeactivate_;
  bool active_ = true;
};

class WebSound final : public platform::Sound {
 public:
  void load(const std::string& assetsRoot);
  bool supported() const override { return true; }
  bool play(const std::string& name, double volume) override;
  void setAmbient(bool) override {}
  Audio& audio() { return audio_; }

 private:
  Audio audio_;
};

class WebTextInput final : public platform::TextInput {
 public:
  bool supported() const override { return true; }
  void setListener(Listener l) override { l_ = std::move(l); }
  void begin(const std::string& text, int maxChars) override;
  void end() override;
  bool active() const override { return active_; }
  std::string text() const override { return text_; }
  // From the page's input.
  void changed(const std::string& utf8);
  void blurred();

 private:
  Listener l_;
  std::string text_;
  int max_ = 0;
  bool active_ = false;
};

class WebBrowser final : public platform::Browser {
 public:
  bool supported() const override { return true; }
  void openUrl(const std::string& url) override;
};

class WebShare final : public platform::Share {
 public:
  WebShare(Overlay& overlay, std::function<int64_t()> now, bool japanese)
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

class WebApp;

class WebViewDrawer final : public platform::ViewDrawer {
 public:
  explicit WebViewDrawer(WebApp& app) : app_(app) {}
  bool drawView(engine::View3D& view) override;

 private:
  WebApp& app_;
};

// The browser clock: performance.now for the frame clock, Date.now for dates.
class PageClock final : public runtime::Clock {
 public:
  int64_t nowMs() const override;
  int64_t epochMs() const override;
};

class WebApp {
 public:
  explicit WebApp(WebOptions options);
  ~WebApp();

  // The WebGL2 context and the renderer; false when the browser has no WebGL2.
  bool open();
  // Settings, layout, services, the game's start-up.
  bool boot();
  // One animation frame of the browser; runs a game frame when one is due.
  void animationFrame();

  render::Renderer* renderer() { return contextLost_ ? nullptr : renderer_.get(); }
  game::Game* game() { return host_ ? &host_->game() : nullptr; }
  WebTextInput& textInput() { return textInput_; }
  Overlay& overlay() { return overlay_; }
  void pageHidden();

  // A point of the design canvas on the page, in css pixels (the inverse of pointer()).
  std::pair<double, double> canvasToPage(double x, double y) const;

  // Inputs from the page (css pixels relative to the viewport).
  void pointer(int id, double clientX, double clientY, int phase);  // 0 down, 1 move, 2 up, 3 cancel
  void visibility(bool visible);
  void contextLost();
  void contextRestored();
  // The larger font has arrived in the file system: text is drawn again with it.
  void fontArrived(const std::string& regular, const std::string& bold);

  int gameFrames() const { return gameFrames_; }
  uint64_t glErrors() const { return glErrors_; }
  int contextRestores() const { return restores_; }
  const Fitting& fitting() const { return fit_; }

 private:
  void frame();
  void refit(bool force = false);
  void present();

  WebOptions options_;
  PageClock clock_;
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE gl_ = 0;
  std::unique_ptr<render::Renderer> renderer_;
  Overlay overlay_;
  std::unique_ptr<WebDevice> device_;
  WebLifecycle lifecycle_;
  std::unique_ptr<WebViewDrawer> drawer_;
  WebSound sound_;
  NoHaptics haptics_;
  std::unique_ptr<WebShare> share_;
  NoReview review_;
  std::unique_ptr<OverlayAlerts> alerts_;
  WebTextInput textInput_;
  WebBrowser browser_;
  std::unique_ptr<host::Host> host_;

  std::vector<const runtime::DisplayObject*> overlays_;
  std::map<int, bool> touchToOverlay_;
  Viewport viewport_;
  Fitting fit_;
  bool contextLost_ = false;
  bool firstFrameReported_ = false;
  int restores_ = 0;
  int gameFrames_ = 0;
  uint64_t glErrors_ = 0;
  double nextFrameMs_ = 0;
};

// The one run on this page (null before main has built it).
WebApp* app();

}  // namespace backends::web
