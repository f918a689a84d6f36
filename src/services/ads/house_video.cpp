/*
 * Plays a timed sponsor clip as an overlay on the stage. load arms a timer that sets loaded_; show
 * uses that up, builds the overlay and starts tick, which re-arms itself until the end time is
 * reached. The clip's end and the close button both go through finish, which takes the overlay
 * down and posts the listener events, with the reward only if the clip ran out. Timers and posted
 * calls check alive_ first, so they do nothing once the object is gone.
 */
#include "services/ads/house_video.h"

#include <algorithm>

#include "runtime/log.h"

namespace services {

namespace {
std::shared_ptr<runtime::Bitmap> box(const std::string& name, int w, int h, uint32_t argb) {
  return runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(w, h, argb), name);
}

std::shared_ptr<runtime::TextField> text(const std::string& name, const std::string& s, double size, uint32_t rgb,
                                         double w, double h) {
  auto t = runtime::TextField::create(name, s);
  runtime::TextFormat f;
  f.size = size;
  f.color = rgb;
  f.bold = true;
  f.align = runtime::TextAlign::Center;
  t->setFormat(f);
  t->setMultiline(true);
  t->setWordWrap(true);
  t->setBox(w, h);
  runtime::TextOutline o;
  o.enabled = true;
  o.color = 0x000000;
  o.thickness = 3;
  t->setOutline(o);
  return t;
}
}  // namespace

HouseVideo::HouseVideo(runtime::Runtime& rt, HouseVideoOptions options) : rt_(rt), options_(std::move(options)) {}

HouseVideo::~HouseVideo() {
  *alive_ = false;
  // An id of 0 means that no call is pending; the callbacks reset it when they run.
  if (loadCall_) rt_.scheduler().cancel(loadCall_);
  if (tickCall_) rt_.scheduler().cancel(tickCall_);
  if (overlay_) overlay_->removeFromParent();
}

void HouseVideo::initialize(const std::string& accountId) { account_ = accountId; }

void HouseVideo::post(std::function<void()> fn) {
  // Handlers run from the main loop, never from inside the call that caused them.
  std::weak_ptr<bool> alive = alive_;
  rt_.callLater(0, [alive, fn = std::move(fn)] {
    if (auto a = alive.lock(); a && *a) fn();
  });
}

void HouseVideo::load(const std::string& unitId) {
  // A load that is still running or not yet shown makes this call a silent no-op, with no event.
  if (loaded_ || loading_) return;
  if (account_.empty() || unitId.empty()) {
    // loading_ stays false on this path, so load can be called again once the ids are there.
    post([this] {
      if (listener_.onFailedToLoad) listener_.onFailedToLoad("advertising is not set up (account or unit id missing)");
    });
    return;
  }
  unit_ = unitId;
  loading_ = true;
  std::weak_ptr<bool> alive = alive_;
  loadCall_ = rt_.callLater(options_.loadMs, [this, alive] {
    if (auto a = alive.lock(); !a || !*a) return;
    loadCall_ = 0;
    loading_ = false;
    loaded_ = true;
    if (listener_.onLoaded) listener_.onLoaded();
  });
}

void HouseVideo::show() {
  if (!loaded_ || overlay_) return;
  loaded_ = false;  // one showing per load
  build();
  endsAt_ = rt_.nowMs() + options_.clipMs;
  // Rounded up: 5000 ms shows 5 and 4001 ms also shows 5, so the countdown doesn't reach 0 while
  // time is left.
  secondsLeft_ = static_cast<int>((options_.clipMs + 999) / 1000);
  countdown_->setText(std::to_string(secondsLeft_));
  post([this] {
    if (listener_.onOpened) listener_.onOpened();
  });
  std::weak_ptr<bool> alive = alive_;
  tickCall_ = rt_.callLater(std::min<int64_t>(1000, options_.clipMs), [this, alive] {
    if (auto a = alive.lock(); a && *a) tick();
  });
}

void HouseVideo::build() {
  auto& stage = rt_.stage();
  overlay_ = runtime::Container::create(kOverlayName);
  // Over the whole canvas and its letterbox margins; it swallows every touch under it.
  auto back = box("mc_back", 852, 1386, 0xF0101830);
  // Reaches from -106 to 746 across and from -125 to 1261 down, so it overhangs the 640-wide band
  // by 106 on both sides.
  back->setPosition(-106, -125);
  back->setTouchEnabled(true);
  back->addEventListener(runtime::EventType::MouseDown, [](const runtime::Event& e) { e.stopPropagation(); });
  overlay_->addChild(back);
  auto band = box("mc_band", 640, 360, 0xFF2A3F7A);
  band->setPosition(0, 388);
  overlay_->addChild(band);
  auto sponsor = text("tf_sponsor", "SPONSORED", 22, 0xC8D0FF, 600, 40);
  sponsor->setPosition(20, 330);
  overlay_->addChild(sponsor);
  auto title = text("tf_title", options_.title, 64, 0xFFD84A, 600, 90);
  title->setPosition(20, 420);
  overlay_->addChild(title);
  auto msg = text("tf_message", options_.message, 30, 0xFFFFFF, 560, 140);
  msg->setPosition(40, 540);
  overlay_->addChild(msg);
  // The progress bar shrinks over the clip, as a player expects of a video.
  bar_ = box("mc_progress", 560, 10, 0xFFFFD84A);
  bar_->setPosition(40, 720);
  overlay_->addChild(bar_);
  runtime::TweenOptions o;
  // Uses the clip's own length, so the bar reaches zero width as the clip ends: 5000 ms gives a
  // tween of 5 seconds.
  rt_.tweens().to(bar_, options_.clipMs / 1000.0, {runtime::TweenProp("scaleX", 1, 0)}, std::move(o));
  // Left empty because show sets the first number right after build returns.
  countdown_ = text("tf_countdown", "", 40, 0xFFFFFF, 80, 60);
  countdown_->setPosition(40, 40);
  overlay_->addChild(countdown_);
  auto look = runtime::Container::create("look");
  look->addChild(box("bg", 72, 72, 0xC0000000));
  auto x = text("tf_x", "X", 44, 0xFFFFFF, 72, 72);
  look->addChild(x);
  auto closeBtn = runtime::Button::create("btn_close", look);
  closeBtn->setPosition(548, 36);
  closeBtn->setTouchEnabled(true);
  closeBtn->addEventListener(runtime::EventType::Click, [this](const runtime::Event&) { close(); });
  overlay_->addChild(closeBtn);
  overlay_->setTouchChildren(true);
  stage.setTouchChildren(true);
  stage.addChild(overlay_);
}

void HouseVideo::tick() {
  tickCall_ = 0;
  if (!overlay_) return;
  // Measured against the fixed end time, not by counting ticks, so late ticks don't lengthen the
  // clip.
  const int64_t left = endsAt_ - rt_.nowMs();
  if (left <= 0) {
    finish(true);
    return;
  }
  secondsLeft_ = static_cast<int>((left + 999) / 1000);
  countdown_->setText(std::to_string(secondsLeft_));
  std::weak_ptr<bool> alive = alive_;
  // With 300 ms left the next tick is due in 300 ms, not in a full second, so the clip ends on
  // time.
  tickCall_ = rt_.callLater(std::min<int64_t>(1000, left), [this, alive] {
    if (auto a = alive.lock(); a && *a) tick();
  });
}

void HouseVideo::close() {
  if (!overlay_) return;
  finish(false);
}

void HouseVideo::finish(bool rewarded) {
  if (tickCall_) rt_.scheduler().cancel(tickCall_);
  tickCall_ = 0;
  // Has to come before bar_ is cleared, as the tween is found by this pointer.
  if (bar_) rt_.tweens().abortTweensOf(bar_.get());
  // Removed after this event's dispatch has finished with the button.
  auto overlay = std::move(overlay_);
  // With overlay_ empty, showing() turns false at once and a second close returns early. The local
  // pointer keeps the overlay alive for the posted removal.
  overlay_.reset();
  countdown_.reset();
  bar_.reset();
  secondsLeft_ = 0;
  post([overlay] { overlay->removeFromParent(); });
  // Hidden right away, since the removal itself waits for the posted call.
  overlay->setVisible(false);
  if (rewarded)
    post([this] {
      if (listener_.onRewarded) listener_.onRewarded();
    });
  post([this] {
    if (listener_.onClosed) listener_.onClosed();
  });
}

}  // namespace services
