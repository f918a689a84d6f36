#include <GLES3/gl3.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backends/web/page.h"
#include "backends/web/web.h"
#include "engine/scene.h"
#include "game/app/game.h"
#include "game/ui/layout.h"
#include "render/art_raster.h"
#include "render/text.h"
#include "render/text_hook.h"
#include "host/host.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace backends::web {

namespace {

WebApp* gApp = nullptr;

std::string takeString(char* p) {
  std::string s = p ? p : "";
  std::free(p);
  return s;
}

// A touch sequence of the page becomes one game finger; the mouse is finger 0.
int fingerId(int identifier) { return 100 + (identifier & 0xFFFF); }

EM_BOOL onTouch(int type, const EmscriptenTouchEvent* e, void*) {
  if (!gApp) return EM_FALSE;
  int phase = type == EMSCRIPTEN_EVENT_TOUCHSTART ? 0
              : type == EMSCRIPTEN_EVENT_TOUCHMOVE ? 1
              : type == EMSCRIPTEN_EVENT_TOUCHEND ? 2
                                                  : 3;
  for (int i = 0; i < e->numTouches; ++i) {
    const EmscriptenTouchPoint& t = e->touches[i];
    if (t.isChanged) gApp->pointer(fingerId(t.identifier), t.clientX, t.clientY, phase);
  }
  return EM_TRUE;  // no scrolling, zooming or emulated mouse events
}

bool gMouseDown = false;

EM_BOOL onMouse(int type, const EmscriptenMouseEvent* e, void*) {
  if (!gApp || e->button != 0) return EM_FALSE;
  if (type == EMSCRIPTEN_EVENT_MOUSEDOWN) {
    gMouseDown = true;
    gApp->pointer(0, e->clientX, e->clientY, 0);
  } else if (type == EMSCRIPTEN_EVENT_MOUSEMOVE) {
    if (gMouseDown) gApp->pointer(0, e->clientX, e->clientY, 1);
  } else if (type == EMSCRIPTEN_EVENT_MOUSEUP) {
    if (!gMouseDown) return EM_FALSE;
    gMouseDown = false;
    gApp->pointer(0, e->clientX, e->clientY, 2);
  }
  return EM_TRUE;
}

EM_BOOL onVisibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  if (gApp) gApp->visibility(!e->hidden);
  return EM_FALSE;
}

EM_BOOL onContext(int type, const void*, void*) {
  if (!gApp) return EM_FALSE;
  if (type == EMSCRIPTEN_EVENT_WEBGLCONTEXTLOST) gApp->contextLost();
  else gApp->contextRestored();
  return EM_TRUE;
}

}  // namespace

WebApp* app() { return gApp; }

bool WebViewDrawer::drawView(engine::View3D& view) {
  render::Renderer* r = app_.renderer();
  if (!r || !r->ready()) return false;
  r->drawView(view);
  return true;
}

WebApp::WebApp(WebOptions options) : options_(std::move(options)) { gApp = this; }

WebApp::~WebApp() {
  shell_.stop();
  gApp = nullptr;
}

bool WebApp::open() {
  zw_page_init();
  EmscriptenWebGLContextAttributes a;
  emscripten_webgl_init_context_attributes(&a);
  a.majorVersion = 2;
  a.minorVersion = 0;
  // The renderer blits its 3D image onto the page's buffer, which fails on a multisampled one.
  a.antialias = EM_FALSE;
  a.alpha = EM_FALSE;
  a.depth = EM_FALSE;
  a.stencil = EM_FALSE;
  a.premultipliedAlpha = EM_TRUE;
  a.preserveDrawingBuffer = EM_TRUE;
  a.powerPreference = EM_WEBGL_POWER_PREFERENCE_HIGH_PERFORMANCE;
  a.enableExtensionsByDefault = EM_TRUE;
  gl_ = emscripten_webgl_create_context("#canvas", &a);
  if (gl_ <= 0) return false;
  emscripten_webgl_make_context_current(gl_);
  renderer_ = std::make_unique<render::Renderer>();
  if (!renderer_->init()) return false;
  runtime::setTextRasterizer(std::make_shared<render::FontTextRasterizer>(render::sharedText()));
  game::ui::setArtRasterizer(render::rasterizeArt);

  emscripten_set_touchstart_callback("#canvas", nullptr, EM_FALSE, onTouch);
  emscripten_set_touchmove_callback("#canvas", nullptr, EM_FALSE, onTouch);
  emscripten_set_touchend_callback("#canvas", nullptr, EM_FALSE, onTouch);
  emscripten_set_touchcancel_callback("#canvas", nullptr, EM_FALSE, onTouch);
  emscripten_set_mousedown_callback("#canvas", nullptr, EM_FALSE, onMouse);
  emscripten_set_mousemove_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onMouse);
  emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onMouse);
  emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, onVisibility);
  emscripten_set_webglcontextlost_callback("#canvas", nullptr, EM_FALSE,
                                           [](int t, const void* r, void* u) { return onContext(t, r, u); });
  emscripten_set_webglcontextrestored_callback("#canvas", nullptr, EM_FALSE,
                                               [](int t, const void* r, void* u) { return onContext(t, r, u); });
  refit(true);
  return true;
}

bool WebApp::boot() {
  std::string lang = options_.lang.empty() ? takeString(zw_language()) : options_.lang;
  if (lang.empty()) lang = "en";
  device_ = std::make_unique<WebDevice>(lang, options_.yearClass);
  // The game lays out once for the screen it starts on, portrait.
  Fitting portrait = fitViewport(viewport_, false);
  device_->setScreen(portrait.deviceW, portrait.deviceH);
  device_->onOrientation = [this](platform::Orientation) {
    shell_.cancelTouches();
    refit(true);
  };
  drawer_ = std::make_unique<WebViewDrawer>(*this);
  share_ = std::make_unique<WebShare>(shell_.overlay(), [this] { return clock_.nowMs(); }, lang.rfind("ja", 0) == 0);
  // The music comes after the first frame, so that it does not hold up the first download.
  shell_.sound().load(options_.assetsDir, false);
  if (options_.serverUrl.empty()) options_.serverUrl = takeString(zw_origin());

  host::Options ho;
  ho.seed = options_.seed;
  ho.deviceWidth = portrait.deviceW;
  ho.deviceHeight = portrait.deviceH;
  ho.language = lang;
  ho.yearClass = options_.yearClass;
  ho.assetsDir = options_.assetsDir;
  ho.dataDir = options_.dataDir;
  ho.serverUrl = options_.serverUrl;

  // Reminders: the system's notification where the player allows it, the game's own note
  // on screen otherwise.
  auto notify = [this](const platform::Notifications::Request& r) {
    if (!zw_notify(r.title.c_str(), r.body.c_str())) shell_.overlay().toast(r.title + "\n" + r.body, clock_.nowMs());
  };
  zw_notifications_wanted();
  // Layout art is drawn at the drawing buffer's own density: more pixels would only be
  // thrown away by the browser's scaling, and they are the bulk of the page's heap.
  if (auto e = shell_.start(ho, {.clock = &clock_, .device = device_.get(), .view = drawer_.get(), .share = share_.get(),
                                 .textInput = &textInput_, .browser = &browser_, .showNotification = notify,
                                 .artScale = portrait.artDensity()})) {
    zw_console_error(("zanmora: cannot start: " + *e).c_str());
    return false;
  }
  return true;
}

void WebApp::refit(bool force) {
  Viewport v;
  int out[7] = {};
  zw_viewport(out);
  v.cssW = out[0];
  v.cssH = out[1];
  v.dpr = out[2] / 1000.0;
  v.insetTop = out[3];
  v.insetRight = out[4];
  v.insetBottom = out[5];
  v.insetLeft = out[6];
  if (!force && v == viewport_) return;
  viewport_ = v;
  bool landscape = device_ && device_->orientation() == platform::Orientation::Landscape;
  fit_ = fitViewport(v, landscape);
  zw_place_canvas(fit_.pixelW, fit_.pixelH, fit_.cssW, fit_.cssH, fit_.turned ? 1 : 0);
  if (renderer_) renderer_->setLayout(canvasLayout(fit_.pixelW, fit_.pixelH, fit_.deviceW, fit_.deviceH, fit_.deviceToWindow));
}

void WebApp::pointer(int id, double clientX, double clientY, int phase) {
  if (!shell_.host() || !renderer_) return;
  // Page pixels to the canvas's own (turned) frame, then to the drawing buffer.
  double u = clientX, v = clientY;
  if (fit_.turned) {
    u = clientY;
    v = fit_.cssH - clientX;
  }
  double kx = double(fit_.pixelW) / std::max(1, fit_.cssW), ky = double(fit_.pixelH) / std::max(1, fit_.cssH);
  render::Fit f = renderer_->layout().canvasToWindow();
  // A cancelled touch (the system took it) still lifts the finger where it was.
  shell_.touch(id, f.toSourceX(float(u * kx)), f.toSourceY(float(v * ky)), std::min(phase, 2));
}

std::pair<double, double> WebApp::canvasToPage(double x, double y) const {
  if (!renderer_) return {0, 0};
  render::Fit f = renderer_->layout().canvasToWindow();
  double kx = double(fit_.pixelW) / std::max(1, fit_.cssW), ky = double(fit_.pixelH) / std::max(1, fit_.cssH);
  double u = f.toTargetX(float(x)) / kx, v = f.toTargetY(float(y)) / ky;
  if (fit_.turned) return {fit_.cssH - v, u};
  return {u, v};
}

void WebApp::visibility(bool visible) {
  if (!visible) {
    // Fingers down when the page went away must not stay pressed.
    shell_.cancelTouches();
    gMouseDown = false;
  }
  shell_.lifecycle().setActive(visible);
  nextFrameMs_ = 0;
}

void WebApp::pageHidden() { visibility(false); }

void WebApp::contextLost() {
  if (contextLost_) return;
  contextLost_ = true;
  // Its GL names died with the context; dropping it now touches nothing that is still alive.
  renderer_.reset();
}

void WebApp::contextRestored() {
  emscripten_webgl_make_context_current(gl_);
  renderer_ = std::make_unique<render::Renderer>();
  if (!renderer_->init()) {
    zw_console_error("zanmora: the restored WebGL context cannot draw");
    renderer_.reset();
    return;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  contextLost_ = false;
  ++restores_;
  refit(true);
}

void WebApp::fontArrived(const std::string& regular, const std::string& bold) {
  if (!render::sharedText().replaceFaces(regular, bold)) {
    zw_console_error("zanmora: the larger font cannot be read; names keep the first font");
    return;
  }
  // Every text is drawn again with the new glyphs: a fresh renderer has no cached text.
  if (contextLost_ || !renderer_) return;
  renderer_ = std::make_unique<render::Renderer>();
  if (!renderer_->init()) renderer_.reset();
  refit(true);
}

void WebApp::musicArrived(const std::string& name, const std::string& path) {
  shell_.sound().loadFile(name, path);
}

void WebApp::present() {
  if (!renderer_ || contextLost_) return;
  shell_.present(*renderer_);
  // Every error counts (a lost context reports itself once; that is not ours).
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
    if (e != 0x9242 /* CONTEXT_LOST_WEBGL */) ++glErrors_;
}

void WebApp::frame() {
  const double start = emscripten_get_now();
  refit();
  const uint64_t viewsBefore = renderer_ ? renderer_->stats().viewDraws : 0;
  shell_.step(clock_.nowMs());
  present();
  ++gameFrames_;
  // The 3D view drops resolution rather than frames on a slow phone.
  if (renderer_ && renderer_->stats().viewDraws != viewsBefore && shell_.lifecycle().active())
    shell_.governResolution(*renderer_, emscripten_get_now() - start, device_ ? device_->frameRate() : 60);
  if (!firstFrameReported_ && game() && game()->startupDone()) {
    firstFrameReported_ = true;
    zw_first_frame();
  }
}

void WebApp::animationFrame() {
  // Paced to the game's own rate: a 30 fps game on a 60 Hz display runs every other tick.
  double now = emscripten_get_now();
  double period = 1000.0 / (device_ ? device_->frameRate() : 60);
  if (nextFrameMs_ == 0 || now - nextFrameMs_ > 250) nextFrameMs_ = now;
  if (now + 2.0 < nextFrameMs_) return;
  nextFrameMs_ += period;
  frame();
}

}  // namespace backends::web
