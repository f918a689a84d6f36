/*
 * Runs the game in an SDL window that stands in for a phone screen. open() makes the window, the
 * OpenGL ES context and the renderer; boot() then builds the emulated device and starts the shell
 * with pointers to this object's parts. After that frame() is the unit of work: it polls input,
 * steps the shell, draws if the picture changed and sleeps until the next frame is due. loop(),
 * frames() and wait() only differ in how long they repeat it, and scripts drive the app through
 * the same object.
 */
#include "backends/desktop/app.h"
#include "backends/desktop/system_allocs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "game/app/game.h"
#include "game/ui/layout.h"
#include "render/art_raster.h"
#include "render/fit.h"
#include "render/image.h"
#include "render/text_hook.h"
#include "runtime/runtime.h"

namespace backends {

int64_t DesktopClock::epochMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + offset_;
}

namespace {

// Statistics panel memory figure: resident size from the kernel.
double residentMb() {
  // The first two numbers of statm are total and resident pages: 25600 resident pages of 4096
  // bytes show as 100 MB. Where the file cannot be read the figure is 0.
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(in >> pages >> resident)) return 0;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

DesktopApp::DesktopApp(host::Options options)
    : options_(std::move(options)), renderer_(std::make_unique<render::Renderer>()), statsOn_(options_.stats) {}

// The shell stops first because it holds pointers to the device, drawer and share members, which
// are destroyed after this body. The null checks let it also clean up after an open() that failed
// halfway.
DesktopApp::~DesktopApp() {
  shell_.stop();
  for (auto* c : controllers_) SDL_GameControllerClose(c);
  runtime::setTextRasterizer(nullptr);
  renderer_.reset();  // GL objects go while the context still exists
  if (gl_) SDL_GL_DeleteContext(gl_);
  if (window_) SDL_DestroyWindow(window_);
  // No SDL_Quit: it unloads the GL driver, whose process-long allocations would then read as
  // leaks of unknown origin; the process is ending anyway.
}

bool DesktopApp::open() {
  SystemAllocs systemOnly;
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  // Keeps SDL from sending a touch event of its own for a mouse event.
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "zanmora: cannot open a window: %s\n", SDL_GetError());
    return false;
  }
  // SDL reads these attributes when it creates the window and context, so they must be set before
  // either exists.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);

  int ww = options_.windowW, wh = options_.windowH;
  if (ww <= 0 || wh <= 0) {
    // Stands when the display cannot be queried. With these numbers the window has to fit in 1216
    // by 942, which leaves room for its frame and title bar.
    SDL_Rect usable{0, 0, 1280, 1024};
    SDL_GetDisplayUsableBounds(0, &usable);
    render::Size s = render::fitWindow(deviceW_, deviceH_, int(usable.w * 0.95), int(usable.h * 0.92));
    ww = s.w;
    wh = s.h;
  }
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  fullscreen_ = options_.fullscreen;
  window_ = SDL_CreateWindow("Zanmora", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh, flags);
  if (!window_) {
    std::fprintf(stderr, "zanmora: cannot open a window: %s\n", SDL_GetError());
    return false;
  }
  SDL_SetWindowMinimumSize(window_, 160, 160);
  gl_ = SDL_GL_CreateContext(window_);
  if (!gl_) {
    std::fprintf(stderr, "zanmora: OpenGL ES 3.0 is not available: %s\n", SDL_GetError());
    return false;
  }
  // When the display refuses vsync, the swap goes unsynchronised; options_.vsync stays set, so
  // frame() still paces by sleeping.
  if (SDL_GL_SetSwapInterval(options_.vsync ? 1 : 0) != 0 && options_.vsync) SDL_GL_SetSwapInterval(0);
  if (!renderer_->init()) {
    std::fprintf(stderr, "zanmora: the renderer could not start on this GPU\n");
    return false;
  }
  runtime::setTextRasterizer(std::make_shared<render::FontTextRasterizer>(render::sharedText()));
  game::ui::setArtRasterizer(render::rasterizeArt);  // the finished look; headless keeps the plain one
  // No device exists yet, so players() answers 1 and this first layout is portrait.
  updateLayout();
  openControllers();
  return true;
}

bool DesktopApp::boot() {
  // The screen the game sees is the emulated device's.
  std::string lang = options_.language;
  // The option wins, then the first locale the system prefers, then English.
  if (lang.empty()) {
    if (SDL_Locale* loc = SDL_GetPreferredLocales()) {
      if (loc[0].language) lang = loc[0].language;
      SDL_free(loc);
    }
    if (lang.empty()) lang = "en";
  }
  device_ = std::make_unique<DesktopDevice>(deviceW_, deviceH_, lang, options_.yearClass);
  device_->onOrientation = [this](platform::Orientation o) { turn(o); };
  drawer_ = std::make_unique<GlViewDrawer>(*renderer_);
  share_ = std::make_unique<ClipboardShare>(shell_.overlay(), [this] { return clock_.nowMs(); }, lang == "ja");
  shell_.sound().load(options_.assetsDir);

  // These are plain pointers to members, so they must stay valid until shell_.stop() in the
  // destructor.
  auto e = shell_.start(options_, {.clock = &clock_,
                                   .device = device_.get(),
                                   .view = drawer_.get(),
                                   .share = share_.get(),
                                   .textInput = &textInput_,
                                   .browser = &browser_,
                                   .showNotification = [this](const platform::Notifications::Request& r) {
                                     notifier_.show(r);
                                   }});
  rt_ = shell_.rt();
  game_ = shell_.game();
  if (e) {
    std::fprintf(stderr, "zanmora: cannot start: %s\n", e->c_str());
    return false;
  }
  // The first measuring window starts here, so loading time does not drag down the first fps
  // figure.
  statsSince_ = clock_.nowMs();
  return true;
}

int DesktopApp::players() const {
  return device_ && device_->orientation() == platform::Orientation::Landscape ? 2 : 1;
}

void DesktopApp::turn(platform::Orientation o) {
  // The window turns with the phone: width and height swap, the centre stays.
  int w = 0, h = 0, x = 0, y = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_GetWindowPosition(window_, &x, &y);
  bool landscape = o == platform::Orientation::Landscape;
  // Swaps only when the window's shape disagrees with the new orientation, so a window the user
  // already made wide is left alone. A 400 by 800 window at (500, 100) becomes 800 by 400 at (300,
  // 300), and its centre stays at (700, 500).
  if ((landscape && h > w) || (!landscape && w > h)) {
    SDL_SetWindowSize(window_, h, w);
    SDL_SetWindowPosition(window_, x + (w - h) / 2, y + (h - w) / 2);
  }
  std::vector<TouchOp> lift;
  pads_.release(lift);
  // Queued behind the touches already waiting, so those keep their place ahead of the releases.
  ops_.insert(ops_.end(), lift.begin(), lift.end());
  updateLayout();
}

// Works in drawable pixels, which on a high-DPI display outnumber the window's own units. A size
// of zero is raised to 1 so the fit has something to divide by. frame() calls this each time
// round, which is how a resized window gets its new layout.
void DesktopApp::updateLayout() {
  int dw = 1, dh = 1;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  dw = std::max(1, dw);
  dh = std::max(1, dh);
  bool landscape = players() == 2;
  // deviceW_ and deviceH_ are the upright phone's, so landscape exchanges them.
  int devW = landscape ? deviceH_ : deviceW_, devH = landscape ? deviceW_ : deviceH_;
  // The emulated screen letterboxed into the window: a desktop window has no natural pixel size.
  renderer_->setLayout(canvasLayout(dw, dh, devW, devH, render::showAll(float(devW), float(devH), float(dw), float(dh))));
}

void DesktopApp::updateStats(int64_t now) {
  ++statsFrames_;
  // Rates are averaged over at least half a second: 30 frames in 500 ms give 60 fps. viewDraws is
  // a running total, so the 3D rate comes from its growth since the last window.
  if (now - statsSince_ >= 500) {
    fps_ = statsFrames_ * 1000.0 / double(now - statsSince_);
    views_ = double(renderer_->stats().viewDraws - viewsAtStart_) * 1000.0 / double(now - statsSince_);
    viewsAtStart_ = renderer_->stats().viewDraws;
    statsFrames_ = 0;
    statsSince_ = now;
  }
  bool show = statsOn_ || (game_ && game_->stageMode() == "Mac");
  if (!show) {
    shell_.overlay().setStats("", 1036);
    return;
  }
  const auto& st = renderer_->stats();
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.0f fps  %.0f 3D/s  %d draws (%d 3D)  %dk tris  %d shadow  3D at %.0f%% x%d  %.0f MB",
                fps_, views_, st.drawCalls, st.drawCalls3D, st.triangles / 1000, st.casters, st.resolution * 100,
                std::max(1, st.samples), residentMb());
  // statsFrames_ is zero only on the frame that closed a measuring window, so the log gets one
  // line per window and not one per frame.
  if (const char* log = std::getenv("ZANMORA_STATS_LOG"); log && *log == '1' && statsFrames_ == 0)
    std::fprintf(stderr, "stats: %s\n", buf);
  shell_.overlay().setStats(buf, 1036);
}

void DesktopApp::present() { shell_.present(*renderer_); }

bool DesktopApp::presentIfChanged() { return shell_.presentIfChanged(*renderer_); }

void DesktopApp::frame() {
  const auto workStart = std::chrono::steady_clock::now();
  pollEvents();
  // Polling can end the run; the game is then not stepped or drawn again.
  if (!running_) return;
  const uint64_t viewsBefore = renderer_->stats().viewDraws;
  int64_t now = clock_.nowMs();
  for (SDL_Keycode k : releaseNextFrame_) keys_[k] = false;
  releaseNextFrame_.clear();
  if (rt_) applyTouchOps();
  shell_.step(now);
  updateStats(now);
  // Follows the step, so a change made during it is laid out before this frame is drawn.
  updateLayout();
  {
    SystemAllocs driverOnly;  // the software GL compiles shader variants as it meets them
    // A frame that would show the same picture again leaves the window as it is.
    if (exposed_) present();
    // An exposed window was already drawn by the line above and must be swapped even if nothing
    // changed; otherwise presentIfChanged() both draws and decides.
    if (exposed_ || presentIfChanged()) SDL_GL_SwapWindow(window_);
    exposed_ = false;
  }

  // Pace to the game's frame rate when the display does not (no vsync, or a hidden window).
  int fps = device_ ? device_->frameRate() : 60;
  // Only frames that drew 3D say something about its cost, so the others do not steer the
  // resolution. The measured time runs from before the event polling to after the swap and leaves
  // out the sleep below.
  if (renderer_->stats().viewDraws != viewsBefore && !minimised_) {
    const double workMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - workStart).count();
    shell_.governResolution(*renderer_, workMs, fps);
  }
  // Minimised, the game runs at ten frames a second; at 60 fps the period is 1000 / 60 = 16 whole
  // milliseconds. With vsync switched off a visible window does not sleep at all.
  int64_t period = minimised_ ? 100 : 1000 / std::max(1, fps);
  if (!options_.vsync && !minimised_) period = 0;
  int64_t after = clock_.nowMs();
  // The due time advances by whole periods, so a slightly late frame is made up: due at 1016 but
  // finished at 1026, the next is due at 1032 and sleeps 6 ms. More than 100 ms behind, the
  // schedule restarts from now instead of rushing through the missed frames.
  if (nextFrameMs_ == 0 || after - nextFrameMs_ > 100) nextFrameMs_ = after;
  nextFrameMs_ += period;
  if (nextFrameMs_ > after) SDL_Delay(Uint32(nextFrameMs_ - after));
}

void DesktopApp::loop() {
  while (running_) frame();
}

void DesktopApp::frames(int n) {
  for (int i = 0; i < n && running_; ++i) frame();
}

// Keeps the game running while it waits. Zero or a negative time runs no frame, and closing the
// window ends the wait early.
void DesktopApp::wait(int64_t ms) {
  int64_t end = clock_.nowMs() + std::max<int64_t>(0, ms);
  while (running_ && clock_.nowMs() < end) frame();
}

// Draws unconditionally, since an unchanged picture would otherwise be skipped, and captures
// before the swap, after which the back buffer's contents are no longer guaranteed. why is set
// only on failure.
bool DesktopApp::screenshot(const std::string& file, std::string& why) {
  render::Image img;
  {
    SystemAllocs driverOnly;
    present();
    img = renderer_->capture();
    SDL_GL_SwapWindow(window_);
  }
  if (img.empty()) {
    why = "nothing was drawn";
    return false;
  }
  if (!render::writePng(file, img)) {
    why = "cannot write " + file;
    return false;
  }
  return true;
}

nlohmann::json DesktopApp::alert() const { return shell_.alert(); }

bool DesktopApp::press(const std::string& button) { return shell_.press(button); }

// Needs a successful boot(), as game_ is dereferenced. Returns 2 when the script cannot be loaded,
// otherwise what runScript() answers.
int DesktopApp::runScriptFile(const host::Options& o) {
  std::vector<game::ScriptLine> script;
  if (!host::loadRun(o, script, std::cerr)) return 2;
  return game::runScript(script, *game_, *this, std::cout, std::cerr);
}

}  // namespace backends
