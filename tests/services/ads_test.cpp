// The game's own rewarded video on a virtual clock: the load, the clip, its events and the
// close button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ads/house_video.h"

namespace {

// The members are built in this order because each holds on to the one before: the runtime needs
// the clock and the video needs the runtime. The listener captures `this`, so a Clip has to stay
// where it was built.
struct Clip {
  runtime::ManualClock clock{0, 0};
  runtime::Runtime rt{clock};
  services::HouseVideo video{rt};
  std::vector<std::string> events;
  Clip() {
    platform::RewardedVideo::Listener l;
    l.onLoaded = [this] { events.push_back("loaded"); };
    l.onFailedToLoad = [this](const std::string&) { events.push_back("failed"); };
    l.onOpened = [this] { events.push_back("opened"); };
    l.onRewarded = [this] { events.push_back("rewarded"); };
    l.onClosed = [this] { events.push_back("closed"); };
    video.setListener(l);
  }
  // Steps in whole 16 ms frames and so rounds up: run(400) is exactly 25 frames, while run(2100)
  // is 132 frames or 2112 ms.
  void run(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 16) {
      clock.advance(16);
      rt.step();
    }
  }
  std::shared_ptr<runtime::DisplayObject> overlay() { return rt.stage().child(services::HouseVideo::kOverlayName); }
};

TEST(HouseVideo, LoadsShortlyThenPlaysFiveSecondsAndRewardsBeforeClosing) {
  Clip c;
  c.video.initialize("account-1");
  c.video.load("unit-1");
  EXPECT_FALSE(c.video.isLoaded()) << "loading is asynchronous";
  c.run(400);
  ASSERT_TRUE(c.video.isLoaded());
  EXPECT_EQ(c.video.unitId(), "unit-1");
  c.video.show();
  ASSERT_TRUE(c.overlay());
  EXPECT_EQ(c.video.secondsLeft(), 5);
  c.run(2100);
  // 2112 ms into the five seconds leaves 2888 ms, which counts as 3 because a started second is
  // shown whole. The next run adds 3008 ms, 5120 in total, and passes the end.
  EXPECT_EQ(c.video.secondsLeft(), 3);
  EXPECT_EQ(c.events, (std::vector<std::string>{"loaded", "opened"}));
  c.run(3000);
  EXPECT_EQ(c.events, (std::vector<std::string>{"loaded", "opened", "rewarded", "closed"}));
  EXPECT_FALSE(c.overlay());
  EXPECT_FALSE(c.video.isLoaded()) << "a shown video must be loaded again";
}

TEST(HouseVideo, TheCloseButtonEndsEarlyWithoutTheReward) {
  Clip c;
  c.video.initialize("account-1");
  c.video.load("unit-1");
  c.run(400);
  c.video.show();
  c.run(1000);
  auto overlay = std::dynamic_pointer_cast<runtime::Container>(c.overlay());
  ASSERT_TRUE(overlay);
  auto close = overlay->child("btn_close");
  ASSERT_TRUE(close);
  // Down and up both land on the centre of the button, so the touch doesn't depend on its size or
  // place.
  auto b = close->boundsIn(nullptr);
  c.rt.stage().touchDown(1, b.x + b.width / 2, b.y + b.height / 2);
  c.rt.stage().touchUp(1, b.x + b.width / 2, b.y + b.height / 2);
  c.run(100);
  EXPECT_EQ(c.events, (std::vector<std::string>{"loaded", "opened", "closed"}));
  EXPECT_FALSE(c.overlay());
  // Runs well past the full five seconds, so a reward still scheduled after the early close would
  // show up here.
  c.run(6000);
  EXPECT_EQ(c.events.size(), 3u) << "nothing arrives after the close";
}

TEST(HouseVideo, MissingSettingsFailTheLoadAndShowWithoutALoadDoesNothing) {
  Clip c;
  c.video.load("unit-1");  // no account
  c.run(100);
  EXPECT_EQ(c.events, (std::vector<std::string>{"failed"}));
  // The failed load left nothing to show, so no overlay may appear.
  c.video.show();
  EXPECT_FALSE(c.overlay());
}

}  // namespace
