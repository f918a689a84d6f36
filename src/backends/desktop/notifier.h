#pragma once
// Due reminders shown by the desktop's notification service (notify-send), the log without one.

#include <string>
#include <vector>

#include "game/platform/platform.h"

namespace backends {

class DesktopNotifier {
 public:
  // Looks for notify-send on the PATH now.
  DesktopNotifier();
  ~DesktopNotifier();  // collects the notifiers that have finished
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void show(const platform::Notifications::Request& r);
  // Waits until every notifier started so far has finished.
  void waitForAll();
  const std::string& program() const { return program_; }

 private:
  void reap();
  std::string program_;
  std::vector<int> children_;
};

}  // namespace backends
