// The window's input: SDL events turned into touches on the stage, keys, game controllers and
// the keyboard pad, the back key, and keys pressed by a script.

#include "backends/desktop/app.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "render/fit.h"
#include "runtime/runtime.h"

namespace backends {

void DesktopApp::openControllers() {
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_IsGameController(i))
      if (auto* c = SDL_GameControllerOpen(i)) controllers_.push_back(c);
}

// Takes window units, scales them to drawable pixels, then undoes the canvas fit so the shell gets
// canvas units. The two sizes differ on high-density screens: with a window 800 wide and a
// drawable 1600 wide, winX 400 becomes pixel 800. The divisor is at least 1, so a zero-sized
// window cannot divide by zero.
void DesktopApp::pointer(int id, double winX, double winY, int phase) {
  if (!rt_) return;
  int ww = 1, wh = 1, dw = 1, dh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  render::Fit f = renderer_->layout().canvasToWindow();
  double px = winX * dw / std::max(1, ww), py = winY * dh / std::max(1, wh);
  shell_.touch(id, f.toSourceX(float(px)), f.toSourceY(float(py)), phase);
}

// Finds a button in the stage tree and taps it, so the button's own touch handling does the work.
// True means a button was found and tapped, not that anything changed.
bool DesktopApp::goBack() {
  // The back (or close) button that a player could press right now, topmost first.
  const runtime::DisplayObject* best = nullptr;
  std::function<void(const runtime::DisplayObject&)> walk = [&](const runtime::DisplayObject& d) {
    if (!d.visible()) return;
    // Each match replaces the one before, and children are walked in order after their parent, so
    // the last match in tree order wins.
    if ((d.name() == "btn_back" || d.name() == "btn_close") && d.touchEnabled()) best = &d;
    if (auto* c = dynamic_cast<const runtime::Container*>(&d))
      if (c->touchChildren())
        for (const auto& ch : c->children())
          if (ch) walk(*ch);
  };
  walk(rt_->stage());
  if (!best) return false;
  runtime::Rect r = best->boundsIn(nullptr);
  // The tap lands at the centre: x 20 and width 60 give 50.
  double x = r.x + r.width / 2, y = r.y + r.height / 2;
  rt_->stage().touchDown(0, x, y);
  rt_->stage().touchUp(0, x, y);
  return true;
}

// Fresh presses are offered in turn to window shortcuts, text entry, the overlay and the back key;
// one that is taken returns early and is not recorded. What remains goes into keys_, which
// applyTouchOps reads as held state.
void DesktopApp::handleKey(SDL_Keycode k, bool down, bool repeat) {
  if (down && !repeat) {
    if (k == SDLK_F11) {
      fullscreen_ = !fullscreen_;
      SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      return;
    }
    if (k == SDLK_F3) {
      statsOn_ = !statsOn_;
      return;
    }
    if (textInput_.active()) {
      if (k == SDLK_BACKSPACE) textInput_.backspace();
      if (k == SDLK_RETURN || k == SDLK_KP_ENTER || k == SDLK_ESCAPE) textInput_.end();
      return;
    }
    if (k == SDLK_ESCAPE) {
      if (!shell_.overlay().pressEscape()) goBack();
      return;
    }
    if ((k == SDLK_RETURN || k == SDLK_KP_ENTER) && shell_.overlay().alertOpen()) {
      shell_.overlay().press(0);
      return;
    }
  }
  // Auto-repeats skip the block above and are dropped here during text entry. Releases still pass,
  // so a key held since before the field opened does not stay down.
  if (textInput_.active() && down) return;
  keys_[k] = down;
}

void DesktopApp::pollEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        running_ = false;
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_FOCUS_LOST:
          case SDL_WINDOWEVENT_MINIMIZED:
          case SDL_WINDOWEVENT_HIDDEN: {
            // Losing focus alone keeps the earlier value, since the window may still be visible;
            // being minimised or hidden sets it.
            minimised_ = e.window.event != SDL_WINDOWEVENT_FOCUS_LOST || minimised_;
            // Fingers and keys held when the window went away must not stay pressed.
            std::vector<TouchOp> lift;
            pads_.release(lift);
            ops_.insert(ops_.end(), lift.begin(), lift.end());
            keys_.clear();
            shell_.cancelTouches();
            // Makes the later button-up a no-op, as that touch is already cancelled.
            mouseDown_ = false;
            shell_.lifecycle().setActive(false);
            break;
          }
          case SDL_WINDOWEVENT_FOCUS_GAINED:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SHOWN:
            minimised_ = false;
            shell_.lifecycle().setActive(true);
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
            updateLayout();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
            exposed_ = true;  // the window's pixels may be gone: compose and swap even if unchanged
            break;
          default:
            break;
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
        // SDL can also report a finger as a mouse; those copies are skipped because the finger
        // events below handle the same touch.
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        mouseDown_ = true;
        pointer(0, e.button.x, e.button.y, 0);
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        if (mouseDown_) {
          pointer(0, e.motion.x, e.motion.y, 1);
        } else if (rt_ && !shell_.overlay().wantsTouches()) {
          int ww = 1, wh = 1, dw = 1, dh = 1;
          SDL_GetWindowSize(window_, &ww, &wh);
          SDL_GL_GetDrawableSize(window_, &dw, &dh);
          render::Fit f = renderer_->layout().canvasToWindow();
          rt_->stage().hover(f.toSourceX(float(e.motion.x * dw / std::max(1, ww))),
                             f.toSourceY(float(e.motion.y * dh / std::max(1, wh))));
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT || !mouseDown_) break;
        mouseDown_ = false;
        pointer(0, e.button.x, e.button.y, 2);
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        int ww = 1, wh = 1;
        SDL_GetWindowSize(window_, &ww, &wh);
        // The offset keeps fingers apart from the mouse, which uses id 0: finger 3 becomes 103.
        int id = 100 + int(e.tfinger.fingerId & 0xFFFF);
        int phase = e.type == SDL_FINGERDOWN ? 0 : e.type == SDL_FINGERMOTION ? 1 : 2;
        // Finger positions are fractions of the window, so 0.5 in a window 800 wide becomes 400,
        // in the window units pointer() expects.
        pointer(id, e.tfinger.x * ww, e.tfinger.y * wh, phase);
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        handleKey(e.key.keysym.sym, e.type == SDL_KEYDOWN, e.key.repeat != 0);
        break;
      case SDL_TEXTINPUT:
        textInput_.typed(e.text.text);
        break;
      case SDL_CONTROLLERDEVICEADDED:
        if (auto* c = SDL_GameControllerOpen(e.cdevice.which)) controllers_.push_back(c);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        // A removal event carries an instance id, unlike an addition, which carries a device
        // index, so the handle is matched by instance. The break is needed because erase
        // invalidates the iterator.
        for (auto it = controllers_.begin(); it != controllers_.end(); ++it)
          if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) == e.cdevice.which) {
            SDL_GameControllerClose(*it);
            controllers_.erase(it);
            break;
          }
        break;
      default:
        break;
    }
  }
}

// Turns held keys and controller state into pad input, lets pads_ append virtual-finger
// operations, then plays the queue on the stage in order, with lifts queued by pollEvents first.
// Needs rt_ to be set.
void DesktopApp::applyTouchOps() {
  auto held = [&](SDL_Keycode k) {
    auto it = keys_.find(k);
    return it != keys_.end() && it->second;
  };
  int n = players();
  PadInput in[2];
  if (n == 1) {
    in[0].up = held(SDLK_w) || held(SDLK_UP);
    in[0].down = held(SDLK_s) || held(SDLK_DOWN);
    in[0].left = held(SDLK_a) || held(SDLK_LEFT);
    in[0].right = held(SDLK_d) || held(SDLK_RIGHT);
    in[0].swing = held(SDLK_SPACE);
  } else {
    in[0].up = held(SDLK_w);
    in[0].down = held(SDLK_s);
    in[0].left = held(SDLK_a);
    in[0].right = held(SDLK_d);
    in[0].swing = held(SDLK_LSHIFT);
    in[1].up = held(SDLK_UP);
    in[1].down = held(SDLK_DOWN);
    in[1].left = held(SDLK_LEFT);
    in[1].right = held(SDLK_RIGHT);
    in[1].swing = held(SDLK_RSHIFT) || held(SDLK_RETURN) || held(SDLK_KP_ENTER);
  }
  // Controllers pair with players in list order, so with one player only the first is read.
  // Buttons add to the keys, and either can steer.
  for (size_t c = 0; c < controllers_.size() && c < size_t(n); ++c) {
    SDL_GameController* gc = controllers_[c];
    PadInput& p = in[c];
    // Full right, 32767, gives 1.0; full left, -32768, goes just past -1, and KeyPads::update caps
    // the length.
    p.axisX = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX) / 32767.0;
    p.axisY = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY) / 32767.0;
    p.up = p.up || SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_UP);
    p.down = p.down || SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    p.left = p.left || SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    p.right = p.right || SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    p.swing = p.swing || SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_A);
  }
  // Virtual fingers stay off while a dialog is up: it takes the touches.
  if (shell_.overlay().alertOpen() || textInput_.active()) pads_.release(ops_);
  else pads_.update(n, in, ops_);
  for (const TouchOp& op : ops_) {
    runtime::Stage& s = rt_->stage();
    if (op.kind == TouchOp::Kind::Down) s.touchDown(op.id, op.x, op.y);
    else if (op.kind == TouchOp::Kind::Move) s.touchMove(op.id, op.x, op.y);
    else s.touchUp(op.id, op.x, op.y);
  }
  ops_.clear();
}

// Taps a named key through the same handleKey as a real press, so shortcuts and dialogs respond
// too. An unknown name is reported and no frame runs.
void DesktopApp::key(const std::string& name) {
  SDL_Keycode k = SDL_GetKeyFromName(name.c_str());
  if (k == SDLK_UNKNOWN) {
    std::string lower = name;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    k = SDL_GetKeyFromName(lower.c_str());
  }
  if (k == SDLK_UNKNOWN) {
    std::fprintf(stderr, "zanmora: unknown key %s\n", name.c_str());
    return;
  }
  // Pressed for one frame, released on the next, as a quick tap of the key.
  handleKey(k, true, false);
  // The frame must run while the key is down, because applyTouchOps sees held state only; released
  // earlier, a direction or swing would be missed.
  frame();
  handleKey(k, false, false);
  releaseNextFrame_.push_back(k);
}

}  // namespace backends
