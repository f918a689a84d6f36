// The boosts: time magic, the revive and triple-coin videos (one video object, the outcome
// routed by the screen showing when it closes), the daily bonus and the play-day record.
#include <cmath>

#include "game/app/game.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
bool videoAvailable(const platform::Platform& p) { return p.rewardedVideo && p.rewardedVideo->supported(); }

// The home screen takes an unclaimed panel over, so it is found under either parent.
std::string bonusPath(const Game& g, const std::string& sub = {}) {
  // Worked out afresh on each call, because showDailyBonusIfAvailable moves the panel to the root:
  // "btn_claim" gives "mc_home.mc_dailyBonus.btn_claim" before the move and
  // "mc_dailyBonus.btn_claim" after it.
  const std::string at = g.item("mc_dailyBonus") ? "mc_dailyBonus" : "mc_home.mc_dailyBonus";
  return sub.empty() ? at : at + "." + sub;
}
}  // namespace

// Can be called at any time: the listener goes in once, and a video already loaded ends the call
// before a new load. The close of each video and a tap that finds none both come back here to
// fetch the next.
void Game::loadRewardedVideoAd() {
  if (!videoAvailable(platform_)) return;
  auto* video = platform_.rewardedVideo;
  // Done before the isLoaded() return below, since a video that is already loaded still needs its
  // open, reward and close events routed.
  if (!flow_.listenerInstalled) {
    // One listener for the life of the game; each event reaches its handler only while subscribed.
    platform::RewardedVideo::Listener l;
    l.onLoaded = [this] {
      if (flow_.videoLoadSubscribed) onLoadRewardedVideoAd();
    };
    l.onFailedToLoad = [this](const std::string& e) {
      if (flow_.videoLoadSubscribed) onFailRewardedVideoAd1(e);
    };
    l.onOpened = [this] {
      if (flow_.videoOpenSubscribed) onOpenRewardedVideoAd();
    };
    l.onRewarded = [this] {
      if (flow_.videoShowSubscribed) onCompleteRewardedVideoAd();
    };
    l.onClosed = [this] {
      if (flow_.videoShowSubscribed) onCloseRewardedVideoAd();
    };
    video->setListener(std::move(l));
    flow_.listenerInstalled = true;
  }
  if (video->isLoaded()) return;
  // Raised before load(), so an answer given from inside that call still reaches its handler.
  flow_.videoLoadSubscribed = true;
  video->load(settings_.rewardedVideoUnitId);
}

void Game::onLoadRewardedVideoAd() { flow_.videoLoadSubscribed = false; }

// Nothing retries from here; the next attempt comes with the next call of loadRewardedVideoAd.
void Game::onFailRewardedVideoAd1(const std::string& error) {
  flow_.videoLoadSubscribed = false;
  runtime::logInfo("rewarded video: no video loaded (" + error + ")");
}

void Game::showRewardedVideo(const std::string& button, bool byTouch) {
  if (byTouch) playSE(_clickSE);
  // Leaves before any offer is withdrawn, so the buttons, their listeners and a running revive
  // countdown stay as they were and the player can tap again.
  if (!videoAvailable(platform_) || !platform_.rewardedVideo->isLoaded()) {
    const bool ja = isJapanese();
    if (platform_.alerts && platform_.alerts->supported())
      platform_.alerts->show({ja ? "広告取得エラー" : "Error",
                              ja ? "動画広告が取得できませんでした。少し待ってから再度お試しください"
                                 : "Couldn't load video ads. Just a moment for loading.",
                              {"OK"}},
                             [](int) {});
    loadRewardedVideoAd();
    return;
  }
  if (button == "btn_timeMagic") {
    hide({item("btn_timeMagic"), item("tf_timeMagic"), item("tf_timeMagicMemo")});
  } else if (button == "btn_revive") {
    // A countdown left running would decline the revive on its fifth tick while the video plays.
    // _askingIfRevive stays true on purpose: revive() and quit() both return at once without it.
    if (_countdownTimer) _countdownTimer->stop();
    _countdownTimer.reset();
    hide({item("tf_countdown"), item("tf_revive"), item("tf_hp50"), item("btn_revive"), item("btn_quit")});
    removeMouseListener(item("btn_revive"), "click");
    removeMouseListener(item("btn_quit"), "click");
  } else if (button == "mc_result.btn_claim3x") {
    // Both claims go, so the same earnings cannot be paid twice; an unrewarded close puts back
    // only the plain one.
    removeMouseListener(item("mc_result.btn_claim"), "click");
    removeMouseListener(item("mc_result.btn_claim3x"), "click");
    // A daily bonus claimed now would end by adding both claim listeners again, so the panel takes
    // no touches until the outcome is known.
    if (auto panel = std::dynamic_pointer_cast<runtime::Container>(item("mc_dailyBonus")); panel && panel->visible())
      panel->setTouchChildren(false);
  }
  // Cleared before show(), or the reward of an earlier video would count for this one. The
  // subscriptions are raised first too, so no event of this showing is missed.
  _completedRewardedVideoAd = false;
  flow_.videoButton = button;
  flow_.videoOpenSubscribed = flow_.videoShowSubscribed = true;
  platform_.rewardedVideo->show();
}

void Game::onOpenRewardedVideoAd() { flow_.videoOpenSubscribed = false; }

// Only noted here; the payout waits for the close, when the game's own screen is back.
void Game::onCompleteRewardedVideoAd() { _completedRewardedVideoAd = true; }

void Game::onCloseRewardedVideoAd() {
  flow_.videoShowSubscribed = false;
  flow_.videoOpenSubscribed = false;
  loadRewardedVideoAd();
  // The reward decides between the two outcomes of whichever screen is showing. The button that
  // started the video plays no part in it.
  const bool granted = _completedRewardedVideoAd;
  auto visible = [this](const char* p) {
    auto i = item(p);
    return i && i->visible();
  };
  if (visible("mc_stages") || visible("mc_home")) {
    if (granted) getTimeMagic();
  } else if (_duringGame) {
    if (granted) revive();
    else quit();
  } else {
    if (granted) {
      // Called without a tap, which makes claimCoins take the amount from the triple label.
      claimCoins();
    } else {
      hide({item("mc_result.btn_claim3x"), item("mc_result.tf_claim3xTitle"), item("mc_result.tf_coin3x")});
      addMouseListener(item("mc_result.btn_claim"), "click", [this](bool t) { claimCoins(t); });
      if (auto panel = std::dynamic_pointer_cast<runtime::Container>(item("mc_dailyBonus")); panel && panel->visible())
        panel->setTouchChildren(true);
    }
  }
}

void Game::showTimeMagicUI() {
  // The offer and the clock exclude each other: one shows while the boost is off, the other while
  // it is on.
  const bool on = _timeMagicOn;
  for (const char* n : {"btn_timeMagic", "tf_timeMagic", "tf_timeMagicMemo"})
    if (auto i = item(n)) i->setVisible(!on);
  if (auto c = item("icon_clock")) c->setVisible(on);
}

void Game::hideTimeMagicUI() {
  hide({item("btn_timeMagic"), item("tf_timeMagic"), item("tf_timeMagicMemo"), item("icon_clock")});
}

void Game::getTimeMagic() {
  _timeMagicOn = true;
  // Saved and flushed before the clock starts to move, so the boost is kept even if the game
  // closes during the animation. endGame takes it away after a single-player match.
  saveLocalData("_timeMagicOn");
  flushLocalData();
  playSE(_coinSE, 0.5);
  if (auto c = item("icon_clock")) {
    c->setVisible(true);
    runtime::TweenOptions o;
    o.ease = Ease::QuartInOut;
    // From the offer's place to the clock's own, a badge on the start button.
    const RestSpot from = restingSpot("btn_timeMagic"), to = restingSpot("icon_clock");
    rt().tweens().to(c, 0.75, {TweenProp("x", from.x, to.x), TweenProp("y", from.y, to.y)}, std::move(o));
  }
  logEvent("get_time_magic", {{"playCount", _playCount},
                              {"sumWins", _sumWins},
                              {"actionInterval", _actionInterval},
                              {"daysFromInstall", onlineDaysFromInstall()}});
}

// Shifting the time back 12 hours makes the bonus day turn at noon: 11:00 on the 5th still belongs
// to the 4th, 13:00 to the 5th. The keys are compared with <, so they have to grow with the date.
int Game::bonusDayKey(int64_t epochMs) const {
  return std::stoi(getDateString(epochMs - 12LL * 3600 * 1000));
}

void Game::showDailyBonusIfAvailable() {
  auto panel = std::dynamic_pointer_cast<runtime::Container>(item(bonusPath(*this)));
  auto claim = item(bonusPath(*this, "btn_claim"));
  const int64_t now = rt().clock().epochMs();
  const int today = bonusDayKey(now);
  // A strict comparison: a clock turned back to before the last claim gives a smaller key and no
  // bonus. Without any earlier claim the bonus is available.
  const bool available = !_dailyBonusClaimedDate || bonusDayKey(*_dailyBonusClaimedDate) < today;
  if (!available) {
    removeMouseListener(claim, "click");
    if (panel) panel->setVisible(false);
    return;
  }
  const int hour = platform_.device->localTime(now).hour;
  // The label is also the amount, since claimDailyBonus parses this text; it must stay a plain
  // number. From 12:00 to 14:59 local time it reads 1500, otherwise 500.
  if (auto t = itemAs<runtime::TextField>(bonusPath(*this, "tf_coin"))) t->setText(hour >= 12 && hour < 15 ? "1500" : "500");
  // The panel can be shown again while unclaimed, and a second listener would run the claim twice
  // for one tap.
  if (claim && !claim->hasEventListener(runtime::EventType::Click))
    addMouseListener(claim, "click", [this](bool t) { tryClaimDailyBonus(t); });
  if (panel) {
    panel->setVisible(true);
    panel->setTouchChildren(true);
    panel->setY(0);  // its result-screen place, above the result rows
    root().addChild(panel);  // over the result screen
  }
}

void Game::tryClaimDailyBonus(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  // The day key and the 1500 hours depend on the clock, so the claim runs only as the callback of
  // the time check.
  testTimeIsCorrect([this] { claimDailyBonus(); }, true);
}

void Game::claimDailyBonus() {
  const std::string panel = bonusPath(*this);
  // Removed first, because the claim date is not set until the last coin lands and a second tap in
  // between would start another payout.
  removeMouseListener(item(panel + ".btn_claim"), "click");
  auto visible = [this](const char* p) {
    auto i = item(p);
    return i && i->visible();
  };
  if (visible("mc_home")) {
    disableHomeControls();
    hideTimeMagicUI();
  } else if (visible("mc_result")) {
    // Two flights at once would each count the header up from the balance they started with, so
    // the result's claims wait for this one to end.
    removeMouseListener(item("mc_result.btn_claim"), "click");
    removeMouseListener(item("mc_result.btn_claim3x"), "click");
  }
  double amount = 0;
  if (auto t = itemAs<runtime::TextField>(panel + ".tf_coin")) {
    try {
      amount = std::stod(t->text());
    } catch (...) {
      amount = 0;  // our own label; never unreadable in practice
    }
  }
  // The coins leave from the panel's own coin picture.
  double fromX = 470, fromY = 502;
  if (auto icon = item(panel + ".icon_bonusCoin")) {
    const auto b = icon->boundsIn(nullptr);
    fromX = b.x + b.width / 2 - 20;
    fromY = b.y + b.height / 2 - 20;
  }
  // The balance changes only when the last coin lands; coins and claim date are then saved and
  // flushed together. The panel is held as an object, so it is hidden wherever it sits by then.
  flyCoins(fromX, fromY, amount, [this, amount, visible, box = item(panel)] {
    _ownedCoins += amount;
    _dailyBonusClaimedDate = rt().clock().epochMs();
    saveLocalData("_ownedCoins");
    saveLocalData("_dailyBonusClaimedDate");
    flushLocalData();
    hide({box});
    if (visible("mc_home")) {
      enableHomeControls();
      showTimeMagicUI();
    } else if (visible("mc_result")) {
      addMouseListener(item("mc_result.btn_claim"), "click", [this](bool t) { claimCoins(t); });
      addMouseListener(item("mc_result.btn_claim3x"), "click",
                       [this](bool t) { showRewardedVideo("mc_result.btn_claim3x", t); });
    }
    logEvent("get_daily_bonus", {{"numCoins", amount},
                                 {"localHours", platform_.device->localTime(*_dailyBonusClaimedDate).hour},
                                 {"numOwnedCoins", _ownedCoins},
                                 {"daysFromInstall", onlineDaysFromInstall()}});
  });
}

// Keeps a list of distinct days, up to six. A second call on the same day changes nothing, and the
// fifth new day sets the notification once, as the list grows by one entry at a time.
void Game::updateConditions() {
  const std::string today = getDateString();
  if (_weapon6ConditionDates.size() >= 6) return;
  for (const auto& d : _weapon6ConditionDates)
    if (d == today) return;
  _weapon6ConditionDates.push_back(today);
  saveLocalData("_weapon6ConditionDates");
  if (_weapon6ConditionDates.size() == 5) setNotificationForFlameBlade();
}

}  // namespace game
