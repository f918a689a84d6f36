/*
 * Shows the game's own alerts one at a time as a panel on the stage. The front of the queue is the
 * alert on screen: show() adds to the back and draws only when nothing was waiting. Taps and
 * press() both end in answer(), which removes the front entry, draws the next and then calls the
 * handler.
 */
#include "game/ui/alert.h"

#include <algorithm>

namespace game::ui {

namespace {
std::shared_ptr<runtime::Bitmap> fill(const std::string& name, int w, int h, uint32_t argb) {
  return runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(w, h, argb), name);
}

std::shared_ptr<runtime::TextField> label(const std::string& name, const std::string& text, double size,
                                          uint32_t rgb, double w, double h, bool bold) {
  auto t = runtime::TextField::create(name, text);
  runtime::TextFormat f;
  f.size = size;
  f.color = rgb;
  f.bold = bold;
  f.align = runtime::TextAlign::Center;
  t->setFormat(f);
  t->setMultiline(true);
  t->setWordWrap(true);
  t->setBox(w, h);
  return t;
}
}  // namespace

GameAlerts::~GameAlerts() {
  // The panel's buttons call back into this object, so the panel must not stay on the stage after
  // it.
  if (panel_) panel_->removeFromParent();
}

void GameAlerts::show(const Alert& a, std::function<void(int)> onButton) {
  Alert copy = a;
  if (copy.buttons.empty()) copy.buttons.push_back("OK");  // an alert must be closable
  // The panel has room for two buttons, so of three only the first two remain and handlers get 0
  // or 1.
  if (copy.buttons.size() > 2) copy.buttons.resize(2);
  queue_.push_back({std::move(copy), std::move(onButton)});
  if (queue_.size() == 1) draw();
}

void GameAlerts::draw() {
  if (panel_) panel_->removeFromParent();
  if (queue_.empty()) return;
  const Alert& a = queue_.front().alert;
  panel_ = runtime::Container::create(kName);
  // Reaches past the 640 by 1136 canvas on all sides, from -106 to 746 and from -125 to 1261.
  auto dim = fill("mc_dim", 852, 1386, 0x99000000);
  dim->setPosition(-106, -125);
  dim->setTouchEnabled(true);  // nothing under the alert reacts while it is open
  dim->addEventListener(runtime::EventType::MouseDown, [](const runtime::Event& e) { e.stopPropagation(); });
  panel_->addChild(dim);
  auto frame = fill("mc_frame", 520, 340, 0xFFFFFFFF);
  frame->setPosition(60, 398);
  panel_->addChild(frame);
  auto head = fill("mc_head", 520, 8, 0xFFE0A020);
  head->setPosition(60, 398);
  panel_->addChild(head);
  auto title = label("tf_title", a.title, 34, 0x202030, 480, 50, true);
  title->setPosition(80, 420);
  panel_->addChild(title);
  auto msg = label("tf_message", a.message, 24, 0x404050, 480, 150, false);
  msg->setPosition(80, 480);
  panel_->addChild(msg);
  const double n = static_cast<double>(a.buttons.size());
  const double w = n == 1 ? 240 : 220, gap = 20;
  // Centres the row on x = 320: two buttons take 460 and start at 90 and 330, a single one starts
  // at 200.
  double x = 320 - (n * w + (n - 1) * gap) / 2;
  for (size_t i = 0; i < a.buttons.size(); ++i) {
    auto look = runtime::Container::create("look");
    look->addChild(fill("bg", static_cast<int>(w), 72, i + 1 == a.buttons.size() ? 0xFFE0A020 : 0xFF8890A0));
    look->addChild(label("tf_caption", a.buttons[i], 28, 0xFFFFFF, w, 72, true));
    auto b = runtime::Button::create("btn_" + std::to_string(i), look);
    b->setPosition(x, 646);
    b->setTouchEnabled(true);
    const int index = static_cast<int>(i);
    b->addEventListener(runtime::EventType::Click, [this, index](const runtime::Event&) { answer(index); });
    panel_->addChild(b);
    x += w + gap;
  }
  stage_.setTouchChildren(true);
  stage_.addChild(panel_);
}

bool GameAlerts::press(const std::string& button) {
  if (queue_.empty()) return false;
  const auto& buttons = queue_.front().alert.buttons;
  // Captions are compared first; otherwise a number counts from 1, so "2" answers with index 1 and
  // "0" is refused. The limit of two digits keeps stoi in range.
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == button) {
      answer(static_cast<int>(i));
      return true;
    }
  if (!button.empty() && std::all_of(button.begin(), button.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      button.size() < 3) {
    const size_t k = static_cast<size_t>(std::stoi(button));
    if (k >= 1 && k <= buttons.size()) {
      answer(static_cast<int>(k - 1));
      return true;
    }
  }
  return false;
}

void GameAlerts::answer(int index) {
  if (queue_.empty()) return;
  // Moved out first, since pop_front() destroys the entry.
  auto handler = std::move(queue_.front().onButton);
  queue_.pop_front();
  // The panel goes before the handler runs: it may open the next alert itself.
  retired_ = std::move(panel_);
  panel_.reset();
  if (retired_) {
    retired_->setVisible(false);
    retired_->removeFromParent();
  }
  if (!queue_.empty()) draw();
  if (handler) handler(index);
}

}  // namespace game::ui
