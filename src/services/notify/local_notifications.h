#pragma once
// Local notifications: pending ones (id, fire time, title, body, badge) are kept in a file of
// the data directory so they survive restarts; due ones are handed to the platform's way of
// showing them (the desktop's notifier, the browser's), to the log without one. The app badge
// is kept too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/platform/platform.h"

namespace runtime {
class Runtime;
class Timer;
}  // namespace runtime

namespace services {

class LocalNotifications final : public platform::Notifications {
 public:
  using Request = platform::Notifications::Request;
  using Deliver = std::function<void(const Request&)>;

  // deliver empty = the log.
  LocalNotifications(std::string dataDir, std::function<int64_t()> nowEpochMs, Deliver deliver = {});
  ~LocalNotifications() override;

  bool supported() const override { return true; }
  void setShowInForeground(bool show) override { foreground_ = show; }
  void createChannel(const std::string& id, const std::string& name) override;
  void setBadge(int n) override;
  void schedule(const Request& r) override;
  void cancel(int id) override;
  void cancelAll() override;

  // Hands every due notification to the deliverer; returns how many.
  int deliverDue();
  // Checks for due notifications once a second on the runtime's scheduler.
  void attach(runtime::Runtime& rt);

  const std::vector<Request>& pending() const { return pending_; }
  int badge() const { return badge_; }

 private:
  void read();
  void write() const;

  std::string file_;
  std::function<int64_t()> now_;
  Deliver deliver_;
  std::vector<Request> pending_;
  std::vector<std::pair<std::string, std::string>> channels_;
  int badge_ = 0;
  bool foreground_ = false;
  std::unique_ptr<runtime::Timer> timer_;
};

}  // namespace services
