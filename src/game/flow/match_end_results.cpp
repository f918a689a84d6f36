// The end of a single-player match: the one revive offer and its countdown, the four endings,
// the results with their coins, the payout and the way back home; today's counters.
#include <algorithm>
#include <cmath>

#include "engine/scene.h"
#include "game/app/game.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// Two kills, three hits and an undivided win bonus make 80 + 15 + 100 = 195 coins, or 585 tripled.
constexpr double kCoinsPerKill = 40, kCoinsPerHit = 5, kWinBonus = 100, kMinPayout = 10, kMinTriple = 150;
}

// Freezes the match and leaves it frozen until revive() or quit() runs; both clear _askingIfRevive
// and resume the animators, particles and tweens stopped here.
void Game::askIfRevive() {
  if (_askingIfRevive) return;
  // A win already taken (the last opponent fell in the same moment) leaves nothing to revive for.
  if (!_duringGame) return;
  _askingIfRevive = true;
  // This holds delayed tweens as well, so the countdown below runs on a timer of its own.
  rt().tweens().pauseAll();
  pauseFighterAnimators();
  pauseParticles();
  unlistenPad();
  _touched = false;
  hide({item("mc_pad"), item("mc_handTrail"), item("mc_hand")});
  addMouseListener(item("btn_revive"), "click", [this](bool t) { showRewardedVideo("btn_revive", t); });
  addMouseListener(item("btn_quit"), "click", [this](bool t) { quit(t); });
  if (auto cd = itemAs<runtime::TextField>("tf_countdown")) cd->setText("");
  auto revive = item("tf_revive");
  // The same limit as in revive(), which lifts a fighter below 150 hp to 150. The hint is shown
  // only when that lift will happen.
  const bool weak = _chara && _chara->hp < 150;
  if (revive) revive->setY(weak ? 910 : 924);
  if (auto hint = item("tf_hp50")) hint->setVisible(weak);
  show({item("tf_countdown"), revive, item("btn_revive")});
  hide({item("btn_quit")});
  // Five ticks, one a second: the quit button appears at 1 s, "3", "2" and "1" follow at 2, 3 and
  // 4 s, and at 5 s the offer is declined.
  _countdownTimer = rt().createTimer(1000, 5);
  _countdownTimer->onTick([this](int tick) { onCountdownTimer(tick); });
  _countdownTimer->start();
}

void Game::onCountdownTimer(int tick) {
  auto cd = itemAs<runtime::TextField>("tf_countdown");
  switch (tick) {
    case 1: show({item("btn_quit")}); break;
    case 2: if (cd) cd->setText("3"); break;
    case 3: if (cd) cd->setText("2"); break;
    case 4: if (cd) cd->setText("1"); break;
    // quit() drops the timer, which must not go away while its own tick is still running.
    case 5: rt().callLater(0, [this] { quit(); }); break;  // not from inside the timer's own tick
    default: break;
  }
}

void Game::pauseReviveCountdown() {
  if (_countdownTimer) _countdownTimer->stop();
}

void Game::resumeReviveCountdown() {
  // There is no timer left once the offer was declined or a video began, so nothing restarts then.
  // At count 5 the decline is already queued.
  if (_countdownTimer && _askingIfRevive && _countdownTimer->currentCount() < 5) _countdownTimer->start();
}

void Game::quit(bool byTouch) {
  if (!_askingIfRevive) return;  // the countdown's end and a late tap cannot both decline
  if (byTouch) playSE(_clickSE);
  if (_countdownTimer) _countdownTimer->stop();
  _countdownTimer.reset();
  hide({item("tf_countdown"), item("tf_revive"), item("tf_hp50"), item("btn_revive"), item("btn_quit")});
  removeMouseListener(item("btn_revive"), "click");
  removeMouseListener(item("btn_quit"), "click");
  // Must be cleared before endGame, which returns at once while the question is open and would
  // leave the match without an ending.
  _askingIfRevive = false;
  // Declining uses up the offer just as accepting does.
  _revived = true;
  resumeFighterAnimators();
  resumeParticles();
  rt().tweens().resumeAll();
  endGame("lose");
}

// Replaces the fallen fighter with a newly built one instead of repairing it. The old one leaves
// every list first; then hp, level, kills and hits are carried over, so the results count the
// whole match.
void Game::revive() {
  if (!_askingIfRevive || !_chara) return;
  auto old = _chara;
  // showResult works out the rank from this list, so a revived player must not stay in it as an
  // early loss.
  std::erase(_deadPlayers, old.get());
  std::erase(_players, old);
  // These entries hold a bare pointer to the fighter and have to go before it is disposed of.
  std::erase_if(_collisionList, [&](const Collidable& c) { return c.fighter == old.get(); });
  abortJob(*old);
  const double hp = old->hp;
  const int lv = old->lv, kills = old->kills, hits = old->hits;
  disposeFighter(old);
  if (old->group) old->group->removeFromParent();

  auto f = createChara("0", _activeChara, _activeWeapon);
  _chara = f;
  // If no fighter could be created, the flags, pad and paused systems below are still restored, so
  // the match does not stay frozen.
  if (f) {
    adoptAnimator(*f);
    f->setX(0);
    f->setZ(0);
    f->setRotationY(0);
    if (f->weaponMesh) {
      setRotation(f->weaponMesh, 'x', 0);
      setPosition(f->weaponMesh, 'z', 0);
    }
    _players.insert(_players.begin(), f);
    _collisionList.insert(_collisionList.begin(), {f.get(), nullptr});
    f->lastMoveX = f->lastMoveZ = f->accelX = f->accelZ = 0;
    f->targetRY = f->rotationY();
    f->lastAttacker = nullptr;
    f->selectActionFrame = f->avoidFallingEndFrame = f->evadeEndFrame = f->wanderEndFrame = 0;
    f->victory = false;
    f->team = 0;
    f->hp = hp;
    f->lv = lv;
    f->kills = kills;
    f->hits = hits;
    // Opponents still aiming at the old fighter would chase one that is no longer in the match;
    // they lose that target.
    for (auto& o : _players)
      if (o->target == old.get()) o->target = nullptr;
    createStatusLabel(*f);
    _isCameraFree = false;
    if (f->statusLabel) setVisible(f->statusLabel, true);
    // The new fighter starts lying down but alive, and playGetUp brings it to its feet.
    f->down = true;
    f->dead = false;
    // A floor and not a refill: 40 hp becomes 150, while 600 hp stays 600.
    if (f->hp < 150) f->hp = 150;
    updateHpGauge(*f, f->hp);
    playGetUp(*f);
  }
  _askingIfRevive = false;
  _revived = true;
  listenPad();
  resumeFighterAnimators();
  resumeParticles();
  rt().tweens().resumeAll();
  if (f) blinkGreen(*f);
}

void Game::endGame(const std::string& result) {
  // The first ending wins: _duringGame drops just below, so a later call does nothing. An open
  // revive question also blocks it until quit() or revive() has answered.
  if (!_duringGame || _askingIfRevive) return;
  if (_recordingReplay) finishReplayRecording(result);
  _duringGame = false;
  _lastEndResult = result;
  unlistenPad();
  _touched = false;
  if (_isMultiplayMode) {
    unlistenMultiplayPads();
  } else {
    // The boost lasts for one single-player match, however it ends. It is saved here and flushed
    // with the other counters in showResult.
    _timeMagicOn = false;
    saveLocalData("_timeMagicOn");
  }
  hide(_gameUI);
  hide({item("tf_tutorial")});
  // Used for the wins only; after a loss the fighters are not stopped. Those lying down are left
  // there instead of snapping to the idle pose.
  auto stopFighters = [this] {
    for (auto& f : _players) {
      if (f->statusLabel) setVisible(f->statusLabel, false);
      f->accelX = f->accelZ = 0;
      f->targetRY = f->rotationY();
      if (!f->down) playIdle(*f);
    }
    _isCameraFree = true;
  };
  if (result == "win") {
    stopFighters();
    if (auto v = item("mc_victory")) {
      v->setPosition(203, 123);
      stamp(v);
    }
    showConfetti();
    playSE(_victorySE, 1);
    // The results wait for this 1.5 second camera move, while a loss shows them at once.
    tweenCamera({{"distance", 2000}}, 1.5, Ease::QuadOut, [this] { showResult(); });
  } else if (result == "lose") {
    playSE(_whistleSE, 0.5);
    showResult();
  } else if (result == "winnerA" || result == "winnerB") {
    stopFighters();
    showConfetti();
    playSE(_victorySE, 1);
    auto winner = result == "winnerA" ? _charaA : _charaB;
    if (winner && _focus) tween(_focus, {{"x", winner->x()}, {"y", 200}, {"z", winner->z()}}, 1.5, Ease::QuadOut);
    tweenCamera({{"distance", 1200}}, 1.5, Ease::QuadOut, [this] {
      showResult_Multi();
    });
  }
}

void Game::showResult() {
  hide({item("mc_result.btn_claim3x"), item("mc_result.tf_claim3xTitle"), item("mc_result.tf_coin3x"),
        item("mc_result.btn_claim"), item("mc_result.tf_claimTitle"), item("mc_result.tf_coin")});
  createHouseAds("mc_result");
  // Taken before the adjustment below, so the event logs the interval this match was played with.
  const double intervalBefore = _actionInterval;
  const bool won = _lastEndResult == "win";
  const bool ja = isJapanese();
  const auto claimItems = [this] {
    return std::vector<std::shared_ptr<runtime::DisplayObject>>{
        item("mc_result.btn_claim3x"), item("mc_result.tf_claim3xTitle"), item("mc_result.tf_coin3x"),
        item("mc_result.btn_claim"),   item("mc_result.tf_claimTitle"),   item("mc_result.tf_coin")};
  };
  const int stage = static_cast<int>(_currentStage);
  if (won) {
    _sumWins += 1;
    // New entries are -1. Winning stage 3 with only two entries grows the list to four: entry 2
    // stays at -1 and entry 3 becomes max(0, -1) + 1 = 1.
    if (_stageWins.size() <= static_cast<size_t>(stage)) _stageWins.resize(static_cast<size_t>(stage) + 1, -1);
    // A stage played is unlocked: a missing or locked entry starts counting from 0.
    _stageWins[static_cast<size_t>(stage)] = std::max(0.0, _stageWins[static_cast<size_t>(stage)]) + 1;
    saveLocalData("_sumWins");
    saveLocalData("_stageWins");
    // Two wins in a row shorten the interval by 8 and two losses in a row lengthen it by 8, within
    // 16 and 48; a change of fortune leaves it alone. From 32, a win after a win gives 24.
    // _lastResult must still hold the previous match here, so it is updated afterwards.
    if (_lastResult && _actionInterval > 16) {
      _actionInterval -= 8;
      saveLocalData("_actionInterval");
    }
    _lastResult = true;
    saveLocalData("_lastResult");
    if (_chara) playVictory(*_chara);
    hide({item("mc_result.tf_rank"), item("mc_result.tf_rankSuffix")});
    rt().tweens().delay(0.5, [this, claimItems] { show(claimItems()); });
    // Asked at the first win if at least five matches were played, and again at the tenth win.
    if (platform_.review && platform_.review->supported() &&
        ((_playCount >= 5 && _sumWins == 1) || _sumWins == 10))
      platform_.review->requestReview();
  } else {
    if (!_lastResult && _actionInterval < 48) {
      _actionInterval += 8;
      saveLocalData("_actionInterval");
    }
    _lastResult = false;
    saveLocalData("_lastResult");
    // _deadPlayers is in order of falling and _players still holds the fallen. With four players,
    // the second to fall has position 1 and rank 4 - 1 = 3. A player not in the list ranks as the
    // next to fall.
    const auto pos = std::find(_deadPlayers.begin(), _deadPlayers.end(), _chara.get());
    const int position = pos == _deadPlayers.end() ? static_cast<int>(_deadPlayers.size())
                                                   : static_cast<int>(pos - _deadPlayers.begin());
    const int rank = std::max(1, static_cast<int>(_players.size()) - position);
    if (auto r = itemAs<runtime::TextField>("mc_result.tf_rank")) r->setText(std::to_string(rank));
    if (auto r = itemAs<runtime::TextField>("mc_result.tf_rankSuffix")) r->setText(getRankSuffix(rank));
    show({item("mc_result.tf_rank"), item("mc_result.tf_rankSuffix")});
    show(claimItems());
  }
  if (_timeIsCorrect) showDailyBonusIfAvailable();

  const int kills = _chara ? _chara->kills : 0, hits = _chara ? _chara->hits : 0;
  double bonus = 0;
  if (won) {
    auto outOfTeam0 = [this] {
      int c = 0;
      for (auto& f : _players)
        if (f->team == 0 && f->dead) ++c;
      return c;
    };
    // The win bonus is shared among the members of team 0 still standing, out of 4 on stage 1 and
    // 2 on stage 2. One fallen of four gives trunc(100 / 3) = 33. The lower limit of 1 prevents a
    // division by zero.
    if (stage == 1) bonus = std::trunc(kWinBonus / std::max(1, 4 - outOfTeam0()));
    else if (stage == 2) bonus = std::trunc(kWinBonus / std::max(1, 2 - outOfTeam0()));
    else bonus = kWinBonus;
  }
  double earned = kills * kCoinsPerKill + hits * kCoinsPerHit + bonus;
  auto setText = [this](const std::string& path, const std::string& text) {
    if (auto t = itemAs<runtime::TextField>(path)) t->setText(text);
  };
  auto num = [](double v) { return std::to_string(static_cast<long long>(v)); };
  setText("mc_result.tf_kills", (ja ? "キル x " : "KILLS: ") + std::to_string(kills));
  setText("mc_result.tf_hits", (ja ? "ヒット x " : "HITS: ") + std::to_string(hits));
  setText("mc_result.tf_winBonus", ja ? "勝利ボーナス" : "WIN BONUS");
  setText("mc_result.tf_killsCoin", num(kills * kCoinsPerKill));
  setText("mc_result.tf_hitsCoin", num(hits * kCoinsPerHit));
  setText("mc_result.tf_winCoin", num(bonus));
  // Reached only with no kills, at most one hit and no win, as the smallest win bonus is 25. The
  // bonus row is filled so that the rows still add up: one hit shows 5 and a bonus of 5, making
  // 10.
  if (earned <= 5) {
    setText("mc_result.tf_winBonus", ja ? "おまけ" : "BONUS");
    setText("mc_result.tf_winCoin", num(kMinPayout - earned));
    earned = kMinPayout;
  }
  // Below 50 coins the video pays a flat 150, so 10 earned shows 150 and 60 earned shows 180.
  // claimCoins reads this label back, so it must hold a bare number.
  if (earned * 3 < kMinTriple) {
    setText("mc_result.tf_claim3xTitle", ja ? "ボーナス!!" : "FREE BONUS");
    setText("mc_result.tf_coin3x", num(kMinTriple));
  } else {
    setText("mc_result.tf_claim3xTitle", ja ? "3倍もらう!!" : "CLAIM 3x");
    setText("mc_result.tf_coin3x", num(earned * 3));
  }
  setText("mc_result.tf_coin", num(earned));
  // The plain amount, which claimCoins pays on a tap or when the triple label cannot be read.
  _earnedCoins = earned;

  _sumKills += kills;
  saveLocalData("_sumKills");
  updateWinsLabel();
  updateKillsLabel();
  updateTodayWins(won ? 1 : 0);
  updateTodayKills(kills);
  // One flush for everything saved since the match ended, ahead of sending the data and before any
  // coins are claimed.
  flushLocalData();
  sendUserData();
  logEvent("played_game", {{"result", won ? 1 : 0},
                           {"playCount", _playCount},
                           {"gameMode", stage},
                           {"sumWins", _sumWins},
                           {"sumKills", _sumKills},
                           {"actionInterval", intervalBefore}});
  if (auto h = itemAs<runtime::TextField>("mc_header.tf_coin")) h->setText(num(_ownedCoins));
  show({item("mc_header"), item("mc_result")});
  addMouseListener(item("mc_result.btn_claim"), "click", [this](bool t) { claimCoins(t); });
  addMouseListener(item("mc_result.btn_claim3x"), "click",
                   [this](bool t) { showRewardedVideo("mc_result.btn_claim3x", t); });
}

std::string Game::getRankSuffix(int rank) const {
  if (isJapanese()) return "位";
  // English ordinals: 11, 12 and 13 (and 111, 212 ...) take "th" whatever their last digit.
  const int r = std::abs(rank);
  if (r % 100 >= 11 && r % 100 <= 13) return "th";
  switch (r % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

// Ten coins start 0.07 s apart; each scatters for 0.5 s, waits 0.1 s and flies to the header in
// another 0.5 s. The last one lands after about 1.73 s and runs onLast. Only the label changes
// here; adding to the balance is left to onLast.
void Game::flyCoins(double fromX, double fromY, double amount, std::function<void()> onLast) {
  const double owned = _ownedCoins;
  // The coins land on the header's coin picture, wherever this layout puts it.
  double toX = 437, toY = 130;
  if (auto icon = item("mc_header.icon_coin")) {
    const RestSpot at = restingSpot("mc_header.icon_coin");
    const auto b = icon->boundsIn(nullptr);
    // The icon may be moving, so its present offset is taken out of the bounds and its resting one
    // put in. The 20 is half of a coin's 40 units, which centres the coin on the picture.
    toX = b.x - icon->x() + at.x + b.width / 2 - 20;
    toY = b.y - icon->y() + at.y + b.height / 2 - 20;
  }
  auto header = itemAs<runtime::TextField>("mc_header.tf_coin");
  // Ten closures share this one function, though only the last coin calls it.
  auto shared = std::make_shared<std::function<void()>>(std::move(onLast));
  for (int i = 0; i < 10; ++i) {
    rt().tweens().delay(i * 0.07, [this, i, fromX, fromY, toX, toY, amount, owned, header, shared] {
      playSE(_coinSE, 0.2);
      std::shared_ptr<runtime::DisplayObject> coin;
      if (_coinBitmapData) {
        auto b = runtime::Bitmap::create(_coinBitmapData, "coin");
        b->setSmoothing(true);
        if (_coinBitmapData->width() > 0) b->setScaleX(40.0 / _coinBitmapData->width());
        if (_coinBitmapData->height() > 0) b->setScaleY(40.0 / _coinBitmapData->height());
        coin = b;
      } else {
        // Without a picture an empty container flies instead, so the count and onLast, and with it
        // the payout, still happen.
        coin = runtime::Container::create("coin");
      }
      coin->setPosition(fromX, fromY);
      root().addChild(coin);
      runtime::TweenOptions out;
      out.ease = Ease::QuartOut;
      out.onComplete = [this, coin, i, toX, toY, amount, owned, header, shared] {
        runtime::TweenOptions in;
        in.ease = Ease::QuartOut;
        in.delay = 0.1;
        in.onComplete = [coin, i, amount, owned, header, shared] {
          coin->removeFromParent();
          // The rounded steps leave a remainder that the last coin makes up. With 1000 owned and
          // 195 won, coins add 19 each: 1019, 1038, up to 1171 at the ninth, then exactly 1195.
          const double shown = i < 9 ? owned + std::floor(amount / 10) * (i + 1) : owned + amount;
          if (header) header->setText(std::to_string(static_cast<long long>(shown)));
          if (i == 9 && *shared) (*shared)();
        };
        rt().tweens().delay(0.1, [this] { playSE(_coinSE, 0.2); });
        rt().tweens().to(coin, 0.5, {TweenProp("x", toX), TweenProp("y", toY)}, std::move(in));
      };
      rt().tweens().to(coin, 0.5,
                       {TweenProp("x", fromX + getRandomNum(-80, 80)), TweenProp("y", fromY + getRandomNum(-80, 80))},
                       std::move(out));
    });
  }
}

// A tap claims the plain amount; a call without one follows a rewarded video and claims the
// triple. Both fly the coins first, then pay and go home.
void Game::claimCoins(bool byTouch) {
  // The coins leave from the tapped button, at its middle height in this layout.
  double fromX, fromY = 912;
  auto from = [&](const std::shared_ptr<runtime::DisplayObject>& b, double x) {
    fromX = (b ? b->x() : x) + 40;
    if (b) fromY = b->y() + b->height() / 2 - 20;
  };
  if (byTouch) {
    playSE(_clickSE);
    from(item("mc_result.btn_claim"), 220);
  } else {
    from(item("mc_result.btn_claim3x"), 150);
    if (auto t = itemAs<runtime::TextField>("mc_result.tf_coin3x")) {
      try {
        // Read from the label so that the payout is what the player was shown, including the flat
        // 150 for small earnings.
        _earnedCoins = std::stod(t->text());
      } catch (...) {
        // The label is ours; an unreadable one keeps the plain amount.
      }
    }
  }
  removeMouseListener(item("mc_result.btn_claim"), "click");
  removeMouseListener(item("mc_result.btn_claim3x"), "click");
  disposeHouseAds("mc_result");
  // A daily bonus claimed during the flight would add the claim listeners again when it ends.
  if (auto panel = std::dynamic_pointer_cast<runtime::Container>(item("mc_dailyBonus")); panel && panel->visible())
    panel->setTouchChildren(false);
  const double earned = _earnedCoins;
  flyCoins(fromX, fromY, earned, [this, earned] {
    // Saved and flushed before going home, so the coins are kept even if the game closes during
    // the fade.
    _ownedCoins += earned;
    saveLocalData("_ownedCoins");
    flushLocalData();
    goBackHome();
  });
}

void Game::goBackHome() {
  leaveScreen(Screen::Game);
  if (onScreen(Screen::Tutorial)) {
    // Nothing of the tutorial may come back during the fade home.
    if (flow_.step4Delay) rt().tweens().abort(flow_.step4Delay);
    flow_.step4Delay = 0;
    leaveScreen(Screen::Tutorial);
    _tutorialDone = true;
    saveLocalData("_tutorialDone");
    flushLocalData();
  }
  // The match is taken down only behind the cover, so the player does not see fighters vanish or
  // obstacles jump back.
  showCover(0.3, [this] {
    hide({item("mc_victory"), item("mc_result")});
    // Comes before the fighters are disposed of, so no running tween goes on moving them or calls
    // back into the finished match.
    rt().tweens().abortAll();
    // Obstacles are kept for the next match and only go back to their starting places. They are
    // reached through this list, so that must happen before it is cleared.
    for (auto& c : _collisionList) {
      if (c.obstacle && c.obstacle->group) c.obstacle->group->setPosition(c.obstacle->initPos);
    }
    for (auto& f : _players) {
      disposeFighter(f);
      if (f->group) f->group->removeFromParent();
    }
    _players.clear();
    _deadPlayers.clear();
    _collisionList.clear();
    _chara.reset();
    _duringGame = false;
    const int r = getRandomNum(0, 3);
    const int stage = static_cast<int>(_currentStage);
    // Sunny for a player with no matches counted and after stages 2 and 3; elsewhere the draw
    // decides, with 2 for rain and anything higher for sunset.
    if (_playCount == 0 || r <= 1 || stage == 2 || stage == 3) showSunny();
    else if (r == 2) showRain();
    else showSunset();
    showHome();
  });
}

namespace {
// Adds to today's total or starts a new one. A stored 3 plus 1 gives 4 on the same day but 1 on
// the next, and a record without a usable score also starts over at n. Adding 0 still matters:
// after a loss it replaces yesterday's wins with 0 for today.
void addToday(nlohmann::json& rec, const std::string& today, double n) {
  if (!rec.is_object()) rec = nlohmann::json::object();
  if (!rec.contains("date") || rec["date"] != today || !rec.contains("bestScore") || !rec["bestScore"].is_number()) {
    rec["date"] = today;
    rec["bestScore"] = n;
  } else {
    rec["bestScore"] = rec["bestScore"].get<double>() + n;
  }
}
std::string total(const nlohmann::json& rec) {
  return std::to_string(static_cast<long long>(rec.value("bestScore", 0.0)));
}
}  // namespace

void Game::updateTodayWins(double n, bool flush) {
  addToday(_todayWins, getDateString(), n);
  saveLocalData("_todayWins");
  if (flush) flushLocalData();
  if (auto t = itemAs<runtime::TextField>("mc_home.tf_todayWins"))
    t->setText((isJapanese() ? "勝利:" : "WINS:") + total(_todayWins) + "  Loading");
}

void Game::updateTodayKills(double n, bool flush) {
  addToday(_todayKills, getDateString(), n);
  saveLocalData("_todayKills");
  if (flush) flushLocalData();
  if (auto t = itemAs<runtime::TextField>("mc_home.tf_todayKills"))
    t->setText((isJapanese() ? "キル:" : "KILLS:") + total(_todayKills) + "  Loading");
}

}  // namespace game
