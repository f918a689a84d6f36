// The daily bonus at chosen moments against the real cloud's clock, and the time-magic video.
#include "tests/game/flow/rig.h"

namespace {

using ft::json;
using ft::kDay0;
using ft::kHour;
using ft::Rig;

// A bonus day runs from noon to noon, so a claim at 11:00 does not block the offer at 12:00 on the
// same date. The amount is 500, or 1500 from 12:00 until 15:00.
TEST(Boosts, DailyBonusFollowsNoonDaysAndTriplesFromTwelveToThree) {
  Rig r({.startEpochMs = kDay0 + 10 * kHour, .cloud = true, .profile = {{"_tutorialDone", true}}});
  auto& g = r.g();
  ASSERT_TRUE(g._timeIsCorrect) << "the silent clock check after sign-in must pass";
  const int64_t minute = 60 * 1000;
  double owned = 0;
  struct Step {
    int64_t at;
    bool offered;
    const char* amount;  // shown when offered
    int64_t claimAt;     // 0 = not claimed
  };
  // Steps run in time order on one rig, and each claim carries over. The 1500 shown at 14:59 is
  // claimed at 15:30, after the triple hours, and still pays 1500, for a total of 2000. That claim
  // hides the offer at 11:00 the next day, and by 15:00 a new bonus day offers the plain 500.
  const Step steps[] = {
      {kDay0 + 11 * kHour, true, "500", kDay0 + 11 * kHour},  // claimed for the bonus day that began yesterday noon
      {kDay0 + 11 * kHour + 59 * minute, false, "", 0},
      {kDay0 + 12 * kHour, true, "1500", 0},
      {kDay0 + 14 * kHour + 59 * minute, true, "1500", kDay0 + 15 * kHour + 30 * minute},  // the amount shown is paid
      {kDay0 + ft::kDayMs + 11 * kHour, false, "", 0},
      {kDay0 + ft::kDayMs + 15 * kHour, true, "500", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("at hour " + std::to_string((s.at - kDay0) / kHour));
    r.jumpTo(s.at);
    // Set by hand after each jump so that the offer depends on the hour and the last claim, not on
    // the outcome of a clock check.
    g._timeIsCorrect = true;
    g.showDailyBonusIfAvailable();
    EXPECT_EQ(r.visible("mc_dailyBonus"), s.offered);
    if (!s.offered) continue;
    EXPECT_EQ(r.text("mc_dailyBonus.tf_coin"), s.amount);
    if (!s.claimAt) continue;
    r.jumpTo(s.claimAt);
    r.tap("mc_dailyBonus.btn_claim");
    ASSERT_TRUE(r.until([&] { return !r.visible("mc_dailyBonus"); }, 10000)) << "the claim did not finish";
    // Adds the amount that was on display, so the coin checks below compare the payout with what
    // the player saw.
    owned += std::stod(s.amount);
    EXPECT_EQ(g._ownedCoins, owned);
    json p = r.profile();
    EXPECT_EQ(p["_ownedCoins"], owned);
    ASSERT_TRUE(g._dailyBonusClaimedDate.has_value());
  }
}

// A bonus left unclaimed on the results comes home with the player and still pays there.
TEST(Boosts, BonusTakenHomeFromTheResultsPaysOnTheHomeScreen) {
  Rig r({.startEpochMs = kDay0 + 10 * kHour, .cloud = true, .profile = {{"_tutorialDone", true}, {"_playCount", 2}}});
  auto& g = r.g();
  ASSERT_TRUE(g._timeIsCorrect);
  // At 10:00 the panel shows the plain 500. It opens as a top-level item, and showHome() then has
  // to move it under mc_home, which is why its path changes in the checks below.
  g.showDailyBonusIfAvailable();  // as over the result screen
  g.showHome();
  ASSERT_TRUE(r.visible("mc_home.mc_dailyBonus"));
  EXPECT_FALSE(g.item("mc_dailyBonus")) << "the home screen holds the panel";
  r.wait(400);
  r.tap("mc_home.mc_dailyBonus.btn_claim");
  ASSERT_TRUE(r.until([&] { return !r.visible("mc_home.mc_dailyBonus"); }, 10000)) << "the claim did not finish";
  EXPECT_EQ(g._ownedCoins, 500);
  EXPECT_EQ(r.profile()["_ownedCoins"], 500);
  EXPECT_TRUE(r.item("mc_home.btn_start")->hasEventListener(runtime::EventType::Click)) << "home controls back on";

  // The next bonus day's results offer it again, over the result screen.
  r.jumpTo(kDay0 + ft::kDayMs + 13 * kHour);
  // 13:00 on the next day lies in a new bonus day and within the triple hours, so the panel is
  // back at its top-level path with 1500.
  g.showDailyBonusIfAvailable();
  EXPECT_TRUE(r.visible("mc_dailyBonus"));
  EXPECT_EQ(r.text("mc_dailyBonus.tf_coin"), "1500");
}

TEST(Boosts, PayingFifteenHundredStepsTheHeaderByOneFifty) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_ownedCoins", 40}}});
  auto& g = r.g();
  g.showHome();
  r.wait(400);
  // The amount is planted in the panel's text, so the result does not depend on the hour at which
  // the rig starts.
  if (auto t = g.itemAs<runtime::TextField>("mc_dailyBonus.tf_coin")) t->setText("1500");
  g.item("mc_dailyBonus")->setVisible(true);
  g.claimDailyBonus();
  std::vector<std::string> seen;
  // The condition doubles as a sampler that stores the header text each time it changes. It reads
  // the text before testing the coins, so the final "1540" is recorded on the same poll that ends
  // the wait. Ten steps of 150 from 40 give eleven readings.
  r.until([&] {
    const std::string t = r.text("mc_header.tf_coin");
    if (seen.empty() || seen.back() != t) seen.push_back(t);
    return g._ownedCoins == 1540;
  }, 3000);
  EXPECT_EQ(seen, (std::vector<std::string>{"40", "190", "340", "490", "640", "790", "940", "1090", "1240", "1390", "1540"}));
  EXPECT_FALSE(r.visible("mc_dailyBonus"));
}

TEST(Boosts, TimeMagicVideoGrantsFromHomeAndAClosedOneDoesNot) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 1}}});
  auto& g = r.g();
  ASSERT_TRUE(r.until([&] { return r.visible("btn_timeMagic"); }, 2000));
  EXPECT_FALSE(r.visible("icon_clock"));
  r.wait(400);  // the first video's load
  ASSERT_TRUE(r.video().isLoaded());
  r.tap("btn_timeMagic");
  EXPECT_FALSE(r.visible("btn_timeMagic"));
  // One second is too short for the video to finish, so closing it here must grant nothing. The
  // second viewing below is left alone for 5200 ms and does grant the time magic.
  r.wait(1000);
  r.tap(std::string(services::HouseVideo::kOverlayName) + ".btn_close");
  r.wait(100);
  EXPECT_FALSE(g._timeMagicOn);
  EXPECT_FALSE(r.visible("btn_timeMagic")) << "the offer stays hidden until home is shown again";
  g.showTimeMagicUI();
  r.wait(400);  // the next video loads after every close
  ASSERT_TRUE(r.video().isLoaded());
  r.tap("btn_timeMagic");
  r.wait(5200);
  EXPECT_TRUE(g._timeMagicOn);
  EXPECT_TRUE(r.visible("icon_clock"));
  EXPECT_EQ(r.profile()["_timeMagicOn"], true);
}

TEST(Boosts, NoVideoLoadedShowsTheAlertAndKeepsTheOffer) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 1}}});
  auto& g = r.g();
  // Straight after start-up the first video is still loading.
  ASSERT_FALSE(r.video().isLoaded());
  // Called directly instead of through a tap, while no video is ready. The offer must survive the
  // alert so that the player can try again.
  g.showRewardedVideo("btn_timeMagic", true);
  ASSERT_TRUE(r.alerts().hasOpen());
  EXPECT_EQ(r.alerts().current()->message, "Couldn't load video ads. Just a moment for loading.");
  EXPECT_TRUE(r.alerts().press("1"));
  EXPECT_FALSE(r.alerts().hasOpen());
  EXPECT_TRUE(r.visible("btn_timeMagic"));
}

TEST(Boosts, PlayDaysGrowByOneADayUpToSixAndTheFifthSchedulesTheBladeReminder) {
  Rig r({.profile = {{"_tutorialDone", true}}});
  auto& g = r.g();
  // Seven days, 2 to 8 March, are played, but the list stops at six dates. The last one kept is
  // therefore 7 March, and the seventh day neither adds an entry nor pushes out the first.
  for (int day = 0; day < 7; ++day) {
    r.jumpTo(kDay0 + day * ft::kDayMs + 9 * kHour);
    g.updateConditions();
    g.updateConditions();  // a second activation the same day adds nothing
  }
  ASSERT_EQ(g._weapon6ConditionDates.size(), 6u);
  EXPECT_EQ(g._weapon6ConditionDates.front(), "20260302");
  EXPECT_EQ(g._weapon6ConditionDates.back(), "20260307");
  const auto& pending = r.notes().pending();
  // The reminder is looked up by its id because other notifications may be pending too.
  auto blade = std::find_if(pending.begin(), pending.end(), [](const auto& n) { return n.id == 3; });
  ASSERT_NE(blade, pending.end());
  // Scheduled on the fifth day (06 March), for midnight after it.
  EXPECT_EQ(blade->fireAtEpochMs, kDay0 + 5 * ft::kDayMs);
  EXPECT_EQ(blade->body, "'Flame Blade' is finally available");
}

}  // namespace
