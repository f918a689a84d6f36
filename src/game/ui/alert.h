#pragma once
// Native alerts drawn by the game's own interface: a dimmed screen, a panel with a title, a
// message and one or two buttons, in the game's look. One alert shows at a time; later ones
// wait their turn. The automation driver reads the open one and presses its buttons.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "game/platform/platform.h"
#include "runtime/display.h"

namespace game::ui {

class GameAlerts final : public platform::Alerts {
 public:
  explicit GameAlerts(runtime::Stage& stage) : stage_(stage) {}
  ~GameAlerts() override;
  GameAlerts(const GameAlerts&) = delete;
  GameAlerts& operator=(const GameAlerts&) = delete;

  bool supported() const override { return true; }
  void show(const Alert& a, std::function<void(int button)> onButton) override;

  bool hasOpen() const { return !queue_.empty(); }
  const Alert* current() const { return queue_.empty() ? nullptr : &queue_.front().alert; }
  // Presses a button of the open alert by caption or by 1-based number; false when none.
  bool press(const std::string& button);
  // The drawn panel of the open alert ("mc_alert" on the stage), or null.
  std::shared_ptr<runtime::Container> panel() const { return panel_; }

  static constexpr const char* kName = "mc_alert";

 private:
  struct Open {
    Alert alert;
    std::function<void(int)> onButton;
  };
  void draw();
  void answer(int index);

  runtime::Stage& stage_;
  std::deque<Open> queue_;
  std::shared_ptr<runtime::Container> panel_;
  // The last answered panel stays alive until the next answer: its button may still be
  // dispatching the tap that closed it.
  std::shared_ptr<runtime::Container> retired_;
};

}  // namespace game::ui
