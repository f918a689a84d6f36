// Attention animations, confetti, sound, dates and the one random source.
#include <cmath>
#include <cstdio>

#include "game/app/game.h"
#include "game/ui/ui_state.h"
#include "runtime/runtime.h"

namespace game {

// One timer, one item and one origin are shared by all shakes, so a call during a running shake is
// ignored; otherwise the displaced x would be saved as the origin. The item sits 10 to the right
// at once, then goes to -10 on odd ticks and +10 on even ones, until tick 5 puts it back.
void Game::shake(const std::shared_ptr<runtime::DisplayObject>& item) {
  auto& t = *ui_->shakeTimer;
  if (!item || t.running()) return;
  ui_->shakeItem = item;
  ui_->shakeOrigin = item->x();
  item->setX(ui_->shakeOrigin + 10);
  t.onTick([this](int n) {
    // The item may be gone before the shake ends; the timer still runs out and resets.
    auto it = ui_->shakeItem.lock();
    if (n >= 5) {
      ui_->shakeTimer->onTick({});
      ui_->shakeTimer->reset();
      if (it) it->setX(ui_->shakeOrigin);
      return;
    }
    if (it) it->setX(ui_->shakeOrigin + (n % 2 == 0 ? 10 : -10));
  });
  t.start();
}

void Game::bounce(const std::shared_ptr<runtime::DisplayObject>& item, double x, double y, double width,
                  double height) {
  if (!item) return;
  runtime::TweenOptions o;
  o.ease = runtime::Ease::ElasticOut;
  // The start box is half size and shifted by a quarter, so the item grows about its centre. With
  // x = 100 and width = 80 it starts at 120 to 160 and ends at 100 to 180, both centred on 140.
  rt_.tweens().to(item, 0.5,
                  {runtime::TweenProp("x", x + width / 4, x), runtime::TweenProp("y", y + height / 4, y),
                   runtime::TweenProp("width", width / 2, width), runtime::TweenProp("height", height / 2, height)},
                  std::move(o));
}

void Game::stamp(const std::shared_ptr<runtime::DisplayObject>& item, std::function<void()> onDone) {
  if (!item) return;
  item->setVisible(true);
  // The resting box is read from the item itself, so it must already have its final place and size
  // when this is called.
  double x = item->x(), y = item->y(), w = item->width(), h = item->height();
  runtime::TweenOptions o;
  o.ease = runtime::Ease::QuartIn;
  o.onComplete = std::move(onDone);
  // Four times the size, moved back by 1.5 sizes, keeps the centre: x - 1.5w + 2w is x + 0.5w, the
  // same as at rest. onDone is not called for a null item.
  rt_.tweens().to(item, 0.5,
                  {runtime::TweenProp("x", x - 1.5 * w, x), runtime::TweenProp("y", y - 1.5 * h, y),
                   runtime::TweenProp("width", 4 * w, w), runtime::TweenProp("height", 4 * h, h),
                   runtime::TweenProp("alpha", 0, 1)},
                  std::move(o));
}

void Game::showConfetti(double x, double y) {
  playSE(_whistleSE, 0.5);
  playSE(_confettiSE, 0.3);
  auto burst = std::make_shared<ConfettiParticle>();
  burst->baseX = x;
  burst->baseY = y;
  // Steps are written for 60 frames a second and scaled from there: at a target of 30 the rate is
  // 2, so each frame moves and ages a particle twice as far.
  burst->timeRate = 60.0 / _targetFrameRate;
  root().addChild(burst);
  ui_->confetti.push_back(burst);
  // The listener holds a weak pointer, so the callback alone does not keep the burst alive;
  // ui_->confetti and the stage do.
  std::weak_ptr<ConfettiParticle> weak = burst;
  burst->frameListener = rt_.frameEvent().add([this, weak] {
    auto b = weak.lock();
    if (!b) return;
    auto& c = *b;
    // All emissions happen on the first frame that runs this; later frames skip the loop.
    while (c.numEmission < c.maxEmission) {
      c.particleList.reserve(80);
      for (int i = 0; i < 80; ++i) {
        ConfettiParticle::Particle p;
        p.box = runtime::Container::create();
        auto sq = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(
            ConfettiParticle::particleWidth, ConfettiParticle::particleHeight, 0xFF000000 | c.colors[i % 6]));
        p.box->addChild(sq);
        bool even = i % 2 == 0;
        // Even particles start at the left and fly right, odd ones start at the right and fly
        // left.
        p.box->setPosition(even ? c.baseX - 106 : c.baseX + 746, c.baseY + 568);
        p.vx = even ? 5 + random01() * 30 : -5 - random01() * 30;
        p.vy = -60 + random01() * 40;
        p.rx = -10 + random01() * 20;
        p.ry = -10 + random01() * 20;
        p.rz = -10 + random01() * 20;
        p.life = ConfettiParticle::MAX_LIFE;
        c.addChild(p.box);
        c.particleList.push_back(std::move(p));
      }
      ++c.numEmission;
    }
    double t = c.timeRate;
    for (auto& p : c.particleList) {
      if (!p.box) continue;
      p.vy += 1 * t;
      // Damping is raised to the rate so that speed falls alike at any frame rate: 0.96 per step
      // at rate 1, 0.9216 at rate 2.
      double damp = std::pow(0.96, t);
      p.vx *= damp;
      p.vy *= damp;
      p.box->setX(p.box->x() + p.vx * t);
      p.box->setY(p.box->y() + p.vy * t);
      p.box->setRotationX(p.box->rotationX() + p.rx * t);
      p.box->setRotationY(p.box->rotationY() + p.ry * t);
      p.box->setRotation(p.box->rotation() + p.rz * t);
      p.box->setScale(std::max(p.life / ConfettiParticle::MAX_LIFE, 0.5));
      p.life -= t;
      if (p.life <= 0) {
        if (auto sq = std::dynamic_pointer_cast<runtime::Bitmap>(p.box->childAt(0))) sq->bitmapData()->dispose();
        p.box->removeFromParent();
        // A dead particle stays in the list with a null box, so the vector is not changed while it
        // is being walked.
        p.box.reset();
      }
    }
    bool any = false;
    for (const auto& p : c.particleList) any = any || p.box;
    if (!any) {
      rt_.frameEvent().remove(c.frameListener);
      c.removeFromParent();
      auto& list = ui_->confetti;
      // The local b still holds the burst after the list lets it go, so c stays valid to the end
      // of the call.
      list.erase(std::remove(list.begin(), list.end(), b), list.end());
    }
  });
  playHaptic();
}

void Game::playSE(const std::string& sound, double volume) {
  if (!_soundOn || !platform_.sound || !platform_.sound->supported()) return;
  platform_.sound->play(sound, volume);  // a failure to play is ignored
}

void Game::playMusic(const std::string& track) {
  constexpr double kMusicVolume = 0.45;  // under the effects
  // Remembered before the checks, so the choice is kept even when sound is off or unsupported.
  _musicTrack = track;
  if (!platform_.sound || !platform_.sound->supported()) return;
  platform_.sound->playMusic(_soundOn ? track : "", kMusicVolume);
}

void Game::playHaptic() {
  // Only marks where a vibration would belong; the setting exists, the vibration does not.
}

std::string Game::getDateString(std::optional<int64_t> epochMs) const {
  auto t = platform_.device->localTime(epochMs.value_or(rt_.clock().epochMs()));
  char buf[16];
  // Year, month and day are zero-padded to eight digits, so the strings sort in date order.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

double Game::random01() {
  return std::generate_canonical<double, 53>(ui_->rng);
}

int Game::getRandomNum(int min, int max) {
  // Both ends are included: for 1 to 6, a draw of 0.99 gives floor(5.94) + 1 = 6 and a draw of 0
  // gives 1. min must not exceed max.
  return static_cast<int>(std::floor(random01() * (max - min + 1))) + min;
}

bool Game::isJapanese() const { return platform_.device && platform_.device->language() == "ja"; }

}  // namespace game
