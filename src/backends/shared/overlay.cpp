/*
 * Shows alert dialogs, a toast and a statistics text on a stage of 640 by 1136. Alerts wait in a
 * queue whose front entry is the dialog on show; press takes it off, builds the next one and then
 * tells the handler which button was chosen. Clicks and Escape both end in press, so an alert is
 * answered in one place. The toast and the statistics do not depend on the queue, and update must
 * be given the same clock as toast because it compares the two times.
 */
#include "backends/shared/overlay.h"

#include <algorithm>

#include "render/paint.h"
#include "render/text.h"

namespace backends {

namespace {

constexpr float kArtScale = 3;  // dialog art is painted denser than shown, like the layout's

std::shared_ptr<runtime::Bitmap> panel(float w, float h, const render::PanelStyle& st) {
  auto b = runtime::Bitmap::create(render::paintPanel(w, h, st, kArtScale));
  // Undoes the denser painting, so the panel measures w by h on the stage.
  b->setScale(1.0 / kArtScale);
  b->setSmoothing(true);
  return b;
}

std::shared_ptr<runtime::TextField> label(const std::string& text, double size, uint32_t color, double w, double h,
                                          bool bold, bool wrap) {
  auto t = runtime::TextField::create("", text);
  runtime::TextFormat f;
  f.size = size;
  f.color = color;
  f.bold = bold;
  f.align = runtime::TextAlign::Center;
  t->setFormat(f);
  t->setMultiline(wrap);
  t->setWordWrap(wrap);
  t->setBox(w, h);
  runtime::TextOutline o;
  o.enabled = true;
  o.color = 0x14142A;
  o.thickness = 2;
  t->setOutline(o);
  return t;
}

// Only an exact match counts: a caption that merely contains one of these words does not.
bool looksLikeCancel(const std::string& caption) {
  static const char* const kWords[] = {"Cancel", "cancel", "CANCEL", "No", "NO", "Close", "CLOSE", "Later",
                                       "キャンセル", "いいえ", "閉じる", "あとで"};
  for (const char* w : kWords)
    if (caption == w) return true;
  return false;
}

}  // namespace

Overlay::Overlay() : stage_(runtime::Stage::create(640, 1136)) {
  stats_ = label("", 18, 0xFFFFFF, 420, 30, false, false);
  // label centres its text; changing a copy of its format keeps the size and colour.
  runtime::TextFormat f = stats_->format();
  f.align = runtime::TextAlign::Left;
  stats_->setFormat(f);
  stats_->setPosition(8, 1036);
  stats_->setVisible(false);
  stage_->addChild(stats_);
}

void Overlay::showAlert(const platform::Alerts::Alert& a, std::function<void(int)> onButton) {
  platform::Alerts::Alert alert = a;
  if (alert.buttons.empty()) alert.buttons.push_back("OK");  // a dialog nobody can close would trap the player
  alerts_.push_back({std::move(alert), std::move(onButton)});
  // Only the first alert is built here. Later ones wait until press reaches them.
  if (alerts_.size() == 1) buildDialog();
}

// Replaces the dialog with one for the front of the queue, or just removes it when the queue is
// empty.
void Overlay::buildDialog() {
  if (dialog_) {
    dialog_->removeFromParent();
    dialog_.reset();
  }
  if (alerts_.empty()) return;
  const auto& a = alerts_.front().alert;
  dialog_ = runtime::Container::create("alert");
  // Dim what is behind, across the widest screen the canvas is shown on.
  render::PanelStyle dim{0x000000, 0x000000, 0x000000, 0, 0, 0.55f};
  // Painted at a quarter of the size and scaled back by 4. The offsets centre it on the stage:
  // (640 - 852) / 2 = -106 and (1136 - 1386) / 2 = -125.
  auto shade = runtime::Bitmap::create(render::paintPanel(852, 1386, dim, 0.25f));
  shade->setScale(4);
  shade->setPosition(-106, -125);
  dialog_->addChild(shade);

  const double w = 520;
  auto& text = render::sharedText();
  render::TextStyle ms;
  ms.size = 26;
  ms.multiline = true;
  // Measured at 460, a little narrower than the 464 of the label below, which leaves the label
  // some slack when it wraps.
  ms.wrapWidth = float(w - 60);
  double msgH = a.message.empty() ? 0 : std::max(40.0, double(text.layout(a.message, ms).height) + 16);
  double titleH = a.title.empty() ? 0 : 52;
  // With a title and text 60 high, msgH is 76 and h is 40 + 52 + 76 + 24 + 84 = 276, so the box
  // starts at y = 430 and its buttons at 602.
  double h = 40 + titleH + msgH + 24 + 84;
  double x = 320 - w / 2, y = 568 - h / 2;
  auto box = panel(float(w), float(h), {});
  box->setPosition(x, y);
  dialog_->addChild(box);
  double cy = y + 28;
  if (!a.title.empty()) {
    auto t = label(a.title, 30, 0xF6C744, w - 40, 46, true, false);
    t->setPosition(x + 20, cy);
    dialog_->addChild(t);
    cy += titleH;
  }
  if (!a.message.empty()) {
    auto m = label(a.message, 26, 0xFFFFFF, w - 56, msgH, false, true);
    m->setPosition(x + 28, cy);
    dialog_->addChild(m);
    cy += msgH;
  }
  cy += 16;
  size_t n = a.buttons.size();
  // Two buttons could be 230 wide and are held to 220, with the row starting at 90; three share
  // the width at about 147 each. n is at least 1 because showAlert adds a button to an empty list.
  double gap = 20, bw = std::min(220.0, (w - 40 - gap * double(n - 1)) / double(n)), bh = 72;
  double bx = 320 - (bw * double(n) + gap * double(n - 1)) / 2;
  for (size_t i = 0; i < n; ++i) {
    render::PanelStyle up{0xFFB23F, 0xE0701C, 0x7A2E08, 3, 18, 1};
    render::PanelStyle down{0xD08A2C, 0xB0550F, 0x7A2E08, 3, 18, 1};
    auto normal = runtime::Container::create();
    normal->addChild(panel(float(bw), float(bh), up));
    auto pressed = runtime::Container::create();
    pressed->addChild(panel(float(bw), float(bh), down));
    for (auto* look : {normal.get(), pressed.get()}) {
      auto cap = label(a.buttons[i], 28, 0xFFFFFF, bw, 44, true, false);
      cap->setPosition(0, 14);
      look->addChild(cap);
    }
    auto btn = runtime::Button::create("btn_alert" + std::to_string(i), normal, nullptr, pressed);
    btn->setPosition(bx + double(i) * (bw + gap), cy);
    // Copied for the handler, since the loop variable is gone by the time of a click.
    int index = int(i);
    btn->addEventListener(runtime::EventType::Click, [this, index](const runtime::Event&) { press(index); });
    dialog_->addChild(btn);
  }
  // Goes to the bottom of the stage, so the toast and the statistics stay visible above the shade.
  stage_->addChildAt(dialog_, 0);
}

bool Overlay::press(int index) {
  if (alerts_.empty() || index < 0 || index >= int(alerts_.front().alert.buttons.size())) return false;
  // Moved out before the pop, so the handler can still be called once its entry has left the
  // queue.
  Open done = std::move(alerts_.front());
  alerts_.pop_front();
  // The next dialog is built before the handler runs, so a handler that opens another alert
  // queues it behind the ones already waiting.
  buildDialog();
  if (done.onButton) done.onButton(index);
  return true;
}

// The first cancelling caption wins: Cancel, OK answers 0, while Yes, Maybe has none and answers
// 1.
bool Overlay::pressEscape() {
  if (alerts_.empty()) return false;
  const auto& b = alerts_.front().alert.buttons;
  for (size_t i = 0; i < b.size(); ++i)
    if (looksLikeCancel(b[i])) return press(int(i));
  return press(int(b.size()) - 1);
}

void Overlay::toast(const std::string& text, int64_t nowMs) {
  // A new toast replaces the one on show and starts its time afresh; toasts do not queue.
  if (toast_) toast_->removeFromParent();
  toast_ = runtime::Container::create("toast");
  auto& tr = render::sharedText();
  render::TextStyle st;
  st.size = 26;
  // Text 300 wide gives a panel of 360 placed at x = 140; short text still gets 200 and long text
  // stops at 600.
  double w = std::clamp(double(tr.layout(text, st).width) + 60, 200.0, 600.0);
  auto box = panel(float(w), 64, {0x2E2E4F, 0x1B1B2F, 0xF6C744, 3, 32, 0.92f});
  toast_->addChild(box);
  auto t = label(text, 26, 0xFFFFFF, w, 40, true, false);
  t->setPosition(0, 12);
  toast_->addChild(t);
  toast_->setPosition(320 - w / 2, 960);
  stage_->addChild(toast_);
  toastStart_ = nowMs;
  toastUntil_ = nowMs + 1800;
}

void Overlay::setStats(const std::string& text, double y) {
  stats_->setVisible(!text.empty());
  // The text is set only when it differs, so repeated calls with the same text leave the field
  // alone.
  if (!text.empty() && text != stats_->text()) stats_->setText(text);
  stats_->setY(y);
  stage_->bringToTop(stats_);
}

void Overlay::update(int64_t nowMs) {
  if (toast_) {
    if (nowMs >= toastUntil_) {
      toast_->removeFromParent();
      toast_.reset();
    } else {
      // Fade in and out over a fifth of a second.
      double a = std::min({1.0, double(nowMs - toastStart_) / 200.0, double(toastUntil_ - nowMs) / 200.0});
      toast_->setAlpha(std::max(0.0, a));
    }
  }
}

}  // namespace backends
