/*
 * Wires the dialog layer, the common services and the game host together, then drives them frame
 * by frame. The start call must come first: until it has built the host, touches are dropped and
 * the runtime and game accessors return null, while dialogs and sound still step and draw. After
 * that each frame steps the game, the dialogs and the sound, and a present call draws the game's
 * stage with the dialog stage as its overlay. Touches reach one of those two stages through a map
 * filled when a finger goes down.
 */
#include "backends/shared/shell.h"

#include "engine/scene.h"
#include "game/app/game.h"
#include "runtime/runtime.h"

namespace backends {

render::Layout canvasLayout(int windowW, int windowH, int deviceW, int deviceH, const render::Fit& deviceToWindow) {
  render::Layout l;
  // Sizes are raised to at least 1, so a minimised or not yet measured window gives no empty
  // layout.
  l.windowW = std::max(1, windowW);
  l.windowH = std::max(1, windowH);
  l.deviceW = std::max(1, deviceW);
  l.deviceH = std::max(1, deviceH);
  l.deviceToWindow = deviceToWindow;
  l.canvasToDevice = render::showAll(640, 1136, float(l.deviceW), float(l.deviceH));
  return l;
}

Shell::Shell() = default;

// The host holds pointers to the services that are members here, so it goes first, while all of
// them still exist.
Shell::~Shell() { host_.reset(); }

runtime::Runtime* Shell::rt() { return host_ ? &host_->rt() : nullptr; }
game::Game* Shell::game() { return host_ ? &host_->game() : nullptr; }

std::optional<std::string> Shell::start(const host::Options& options, const PlatformServices& p) {
  host::Backend b;
  b.clock = p.clock;
  b.artScale = p.artScale;
  b.services.device = p.device;
  b.services.lifecycle = &lifecycle_;
  b.services.view = p.view;
  b.services.sound = &sound_;
  b.services.haptics = &haptics_;
  b.services.share = p.share;
  b.services.review = &review_;
  b.services.alerts = &alerts_;
  b.services.textInput = p.textInput;
  b.services.browser = p.browser;
  b.showNotification = p.showNotification;
  host_ = std::make_unique<host::Host>(options, std::move(b));
  return host_->boot();
}

void Shell::touch(int id, double cx, double cy, int phase) {
  if (!host_) return;
  bool toOverlay;
  if (phase == 0) {
    toOverlay = overlay_.wantsTouches();
    touchToOverlay_[id] = toOverlay;
  } else {
    // A move or lift without a recorded down is ignored. After cancelTouches clears the map, a
    // finger still held does nothing until it goes down again.
    auto it = touchToOverlay_.find(id);
    if (it == touchToOverlay_.end()) return;
    toOverlay = it->second;
  }
  runtime::Stage& s = toOverlay ? overlay_.stage() : host_->rt().stage();
  if (phase == 0) s.touchDown(id, cx, cy);
  else if (phase == 1) s.touchMove(id, cx, cy);
  else {
    s.touchUp(id, cx, cy);
    touchToOverlay_.erase(id);
  }
}

void Shell::cancelTouches() {
  if (host_) host_->rt().stage().cancelTouches();
  touchToOverlay_.clear();
}

void Shell::step(int64_t nowMs) {
  if (host_) {
    host_->rt().step();
    engine::stepFrame(host_->rt().nowMs());
  }
  overlay_.update(nowMs);
  sound_.audio().update(nowMs);
}

void Shell::present(render::Renderer& renderer) {
  if (overlays_.empty()) overlays_.push_back(&overlay_.stage());  // built once: no allocation per frame
  renderer.present(host_ ? &host_->rt().stage() : nullptr, overlays_);
}

bool Shell::presentIfChanged(render::Renderer& renderer) {
  if (overlays_.empty()) overlays_.push_back(&overlay_.stage());
  return renderer.presentIfChanged(host_ ? &host_->rt().stage() : nullptr, overlays_);
}

void Shell::governResolution(render::Renderer& renderer, double workMs, int fps) {
  // The frame's time budget is 1000 / fps, so 33.3 ms at 30 fps; an fps of 0 counts as 1. The
  // renderer is touched only when the governor reports a change.
  if (resolution_.frame(workMs, 1000.0 / std::max(1, fps))) renderer.setResolutionScale(resolution_.scale());
}

nlohmann::json Shell::alert() const {
  const auto* a = overlay_.currentAlert();
  if (!a) return nullptr;
  return {{"title", a->title}, {"message", a->message}, {"buttons", a->buttons}};
}

bool Shell::press(const std::string& button) {
  const auto* a = overlay_.currentAlert();
  if (!a) return false;
  for (size_t i = 0; i < a->buttons.size(); ++i)
    if (a->buttons[i] == button) return overlay_.press(int(i));
  // No label matched, so the text is read as a button number from 1: "2" presses index 1. "2x" is
  // refused because stoi used one of its two characters, and text that makes stoi throw ends in
  // false.
  try {
    size_t used = 0;
    int n = std::stoi(button, &used);
    if (used == button.size()) return overlay_.press(n - 1);
  } catch (...) {
  }
  return false;
}

}  // namespace backends
