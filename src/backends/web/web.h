#pragma once
// The browser backend: the game on a page, drawn with WebGL2 into one canvas, touched with
// every finger, its profile kept in IndexedDB. One object owns the run; the page calls into
// it through a few exported functions.

#include <emscripten/html5.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/shared/shell.h"
#include "game/platform/platform.h"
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
  // What layout art is drawn at: the canvas's density, but never denser than the game's own
  // interface scale would draw it (a tablet's large buffer would otherwise fill the heap).
  double artDensity() const;
};

// Pure: the fitting for a viewport. A landscape browser window shows the portrait phone
// (letterboxed, as the desktop window does) unless the game itself is in landscape; a
// landscape game on a portrait screen turns the canvas. The game's screen is the safe area,
// clear of notches and rounded corners.
constexpr double kMaxBufferDpr = 2;
constexpr double kMaxArtDensity = 2;
Fitting fitViewport(const Viewport& v, bool landscapeGame, int maxPixels = 4096);

class WebDevice final : public ScreenDevice {
 public:
  WebDevice(std::string language, int yearClass) : ScreenDevice(1080, 1920, std::move(language), yearClass) {}
  platform::LocalTime localTime(int64_t epochMs) const override;
  int64_t epochFromLocal(const platform::LocalTime& t) const override;
  void setFrameRate(int fps) override { ScreenDevice::setFrameRate(fps == 30 ? 30 : 60); }

 protected:
  void turning(platform::Orientation o) override;
};

// The nickname through a hidden input of the page, which brings up the phone's keyboard.
class WebTextInput final : public EditedTextInput {
 public:
  // From the page's input: its whole text (composition included) and its blur.
  void changed(const std::string& utf8);
  void blurred() { end(); }

 protected:
  void showKeyboard(const std::string& text, bool opening) override;
  void hideKeyboard() override;
};

class WebBrowser final : public platform::Browser {
 public:
  bool supported() const override { return true; }
  void openUrl(const std::string& url) override;
};

// The system's share sheet where there is one, the clipboard otherwise.
class WebShare final : public ToastShare {
 public:
  using ToastShare::ToastShare;
  void shareText(const std::string& text) override;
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
  game::Game* game() { return shell_.game(); }
  WebTextInput& textInput() { return textInput_; }
  Overlay& overlay() { return shell_.overlay(); }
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
  // A music track has arrived in the file system (it is fetched after the first frame).
  void musicArrived(const std::string& name, const std::string& path);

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
  std::unique_ptr<WebDevice> device_;
  std::unique_ptr<WebViewDrawer> drawer_;
  std::unique_ptr<WebShare> share_;
  WebTextInput textInput_;
  WebBrowser browser_;
  Shell shell_;  // the dialogs, the common services and the host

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
