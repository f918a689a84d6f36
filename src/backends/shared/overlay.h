#pragma once
// The client's own layer above the game's interface: alert dialogs (modal, queued), short
// confirmations ("copied"), and the statistics panel. It has its own stage so nothing the
// game does to its tree (the cover on top, touch switched off) can hide or block a dialog.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/platform/platform.h"
#include "runtime/display.h"

namespace backends {

class Overlay {
 public:
  Overlay();

  void showAlert(const platform::Alerts::Alert& alert, std::function<void(int)> onButton);
  bool alertOpen() const { return !alerts_.empty(); }
  const platform::Alerts::Alert* currentAlert() const { return alerts_.empty() ? nullptr : &alerts_.front().alert; }
  // Answers the open alert with button `index`; false when none is open or out of range.
  bool press(int index);
  // Escape: the cancelling button if there is one, else the last.
  bool pressEscape();

  void toast(const std::string& text, int64_t nowMs);
  void setStats(const std::string& text, double y);
  void update(int64_t nowMs);

  runtime::Stage& stage() { return *stage_; }
  const runtime::Stage& stage() const { return *stage_; }
  // Touches go here first; true when the overlay took them (a dialog is modal).
  bool wantsTouches() const { return alertOpen(); }

 private:
  struct Open {
    platform::Alerts::Alert alert;
    std::function<void(int)> onButton;
  };
  void buildDialog();

  std::shared_ptr<runtime::Stage> stage_;
  std::shared_ptr<runtime::Container> dialog_;
  std::shared_ptr<runtime::Container> toast_;
  std::shared_ptr<runtime::TextField> stats_;
  std::deque<Open> alerts_;
  int64_t toastUntil_ = 0;
  int64_t toastStart_ = -1;
};

}  // namespace backends
