#pragma once
// Services a backend does not offer: each reports itself unsupported and the game runs without it.
#include <string>

#include "game/platform/platform.h"

namespace backends {

class NoRewardedVideo final : public platform::RewardedVideo {
 public:
  bool supported() const override { return false; }
  void initialize(const std::string&) override {}
  void setListener(Listener) override {}
  void load(const std::string&) override {}
  bool isLoaded() const override { return false; }
  void show() override {}
};

class NoNotifications final : public platform::Notifications {
 public:
  bool supported() const override { return false; }
  void setShowInForeground(bool) override {}
  void createChannel(const std::string&, const std::string&) override {}
  void setBadge(int) override {}
  void schedule(const Request&) override {}
  void cancel(int) override {}
  void cancelAll() override {}
};

}  // namespace backends
