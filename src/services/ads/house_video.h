#pragma once
// The game's own rewarded video: a full-screen sponsor clip of about five seconds drawn in the
// display tree (a promotion of the game itself, or a configured house ad), with a countdown
// and a close button. Events arrive on the main thread in the order opened, rewarded, closed;
// closing early skips the reward.

#include <cstdint>
#include <memory>
#include <string>

#include "game/platform/platform.h"
#include "runtime/runtime.h"

namespace services {

struct HouseVideoOptions {
  int64_t loadMs = 300;   // the short asynchronous load
  int64_t clipMs = 5000;  // length of the clip
  std::string title = "ZANMORA";
  std::string message = "Eight fighters. One arena.\nLast one standing wins!";
};

class HouseVideo final : public platform::RewardedVideo {
 public:
  explicit HouseVideo(runtime::Runtime& rt, HouseVideoOptions options = {});
  ~HouseVideo() override;
  HouseVideo(const HouseVideo&) = delete;
  HouseVideo& operator=(const HouseVideo&) = delete;

  bool supported() const override { return true; }
  void initialize(const std::string& accountId) override;
  void setListener(Listener l) override { listener_ = std::move(l); }
  void load(const std::string& unitId) override;
  bool isLoaded() const override { return loaded_; }
  void show() override;

  bool showing() const { return overlay_ != nullptr; }
  // What the close button does.
  void close();
  const std::string& accountId() const { return account_; }
  const std::string& unitId() const { return unit_; }
  // Seconds left as the countdown shows them.
  int secondsLeft() const { return secondsLeft_; }

  static constexpr const char* kOverlayName = "mc_sponsorClip";

 private:
  void build();
  void tick();
  void finish(bool rewarded);
  void post(std::function<void()> fn);

  runtime::Runtime& rt_;
  HouseVideoOptions options_;
  Listener listener_;
  std::string account_, unit_;
  bool loaded_ = false;
  bool loading_ = false;
  runtime::Scheduler::Id loadCall_ = 0, tickCall_ = 0;
  int64_t endsAt_ = 0;
  int secondsLeft_ = 0;
  std::shared_ptr<runtime::Container> overlay_;
  std::shared_ptr<runtime::TextField> countdown_;
  std::shared_ptr<runtime::DisplayObject> bar_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace services
