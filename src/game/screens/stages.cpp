// The stage select: a strip of four stage cards over the home screen, snapping card by card.
#include <algorithm>
#include <cmath>

#include "game/app/game.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// Card n is centred when the strip's x is 133 - 434 * n, so card 2 is at -735.
constexpr double kStripX0 = 133, kCard = 434;
// hideStages() removes listeners by this list, so each button that showStages() connects must also
// be named here.
const char* const kStageControls[] = {"mc_stages.btn_back", "mc_stages.btn_start", "mc_stages.btn_unlock",
                                      "mc_stages.mc_list.mc_stage3.btn_info"};

std::string cardPath(size_t n, const char* field) {
  return "mc_stages.mc_list.mc_stage" + std::to_string(n) + "." + field;
}
}  // namespace

void Game::initStageScroll() {
  auto list = item("mc_stages.mc_list");
  const double stages = static_cast<double>(_stageConditions.size());
  // With four cards the strip moves between 133 - 434 * 3 = -1169 and 133. The scroll is paused at
  // once and runs only while the stage select is open.
  _stageScroll = std::make_unique<Scroll>(rt(), nullptr, nullptr, list, false, kStripX0 - kCard * (stages - 1),
                                          kStripX0, getTargetFrameRate(), 1, kCard);
  _stageScroll->pause();
}

void Game::showStages(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  signInAgainIfDue();  // the match about to be chosen needs opponents
  hide({item("mc_home")});
  bool changed = false;
  for (size_t n = 0; n < _stageConditions.size(); ++n) {
    // Saved data may know fewer stages than the game has. Each missing one is added as -1, the
    // mark for a stage not opened yet.
    if (_stageWins.size() <= n) {
      _stageWins.resize(n + 1, -1);
      changed = true;
    }
    const double w = _stageWins[n];
    // Shows at most 300, and 0 for the -1 mark, so a locked stage looks like one without wins.
    const std::string shown = w > 300 ? "300" : w < 0 ? "0" : std::to_string(static_cast<long long>(w));
    if (auto t = itemAs<runtime::TextField>(cardPath(n, "tf_wins"))) t->setText(shown);
  }
  if (changed) {
    saveLocalData("_stageWins");
    flushLocalData();
  }
  const double stage = std::clamp(_currentStage, 0.0, static_cast<double>(_stageConditions.size() - 1));
  _centerStageNum = stage;
  if (auto list = item("mc_stages.mc_list")) list->setX(kStripX0 - kCard * stage);
  // Forced, because _centerStageNum was just set to this same card and the loop would otherwise
  // return without setting the buttons.
  stagesLoop(true);
  show({item("mc_stages")});
  if (_stageScroll) _stageScroll->resume();
  addMouseListener(item("mc_stages.btn_back"), "click", [this](bool t) { hideStages(t); });
  addMouseListener(item("mc_stages.btn_start"), "click", [this](bool t) { loadGame(t); });
  addMouseListener(item("mc_stages.btn_unlock"), "click", [this](bool t) { tryUnlockStage(t); });
  addMouseListener(item("mc_stages.mc_list.mc_stage3.btn_info"), "click",
                   [this](bool t) { showHellBattleAlert(t); });
}

void Game::hideStages(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  // The scroll would otherwise go on moving the hidden strip.
  if (_stageScroll) _stageScroll->pause();
  for (const char* p : kStageControls) removeMouseListener(item(p), "click");
  hide({item("mc_stages")});
  show({item("mc_home")});
}

void Game::stagesLoop(bool forced) {
  auto list = item("mc_stages.mc_list");
  if (!list || _stageConditions.empty()) return;
  const int last = static_cast<int>(_stageConditions.size()) - 1;
  // Adding 0.5 before floor picks the nearest card: x = -80 gives 0.49 and card 0, x = -100 gives
  // 0.54 and card 1.
  int n = static_cast<int>(std::floor((kStripX0 - list->x()) / kCard + 0.5));
  n = std::clamp(n, 0, last);
  const double previous = _centerStageNum;
  _centerStageNum = n;
  if (n == previous && !forced) return;
  showStageLocks();
  auto cond = itemAs<runtime::TextField>("mc_stages.tf_condition");
  auto lockedView = [&](const std::string& text, bool reachable) {
    if (cond) cond->setText(text);
    hide({item("mc_stages.btn_start")});
    show({item("mc_stages.btn_unlock"), cond});
    // Not enough wins yet: the button stays, muted, and only shakes when tapped.
    if (auto b = item("mc_stages.btn_unlock")) {
      // Muted, a channel of 255 becomes about 177 and one of 0 becomes 62. The plain transform is
      // set for a reachable stage, so the muting of another card does not remain.
      runtime::ColorTransform ct;
      if (!reachable) {
        ct.redMultiplier = ct.greenMultiplier = ct.blueMultiplier = 0.45;
        ct.redOffset = ct.greenOffset = ct.blueOffset = 62;
      }
      b->setColorTransform(ct);
    }
  };
  const double need = n < static_cast<int>(_stageConditions.size()) ? _stageConditions[n] : 0;
  // The total of wins is tested before the unlock mark. With 50 needed and 42 won the text says "8
  // more wins". Card 0 has no condition.
  if (n > 0 && _sumWins < need) {
    const std::string more = std::to_string(static_cast<long long>(need - _sumWins));
    lockedView(isJapanese() ? "あと" + more + "勝で開放" : more + " more wins", false);
    return;
  }
  // Enough wins alone do not open a stage: while its entry is -1 the player still has to tap the
  // unlock button.
  if (n > 0 && (static_cast<size_t>(n) >= _stageWins.size() || _stageWins[n] == -1)) {
    lockedView(isJapanese() ? "ステージ開放!!" : "Unlock!!", true);
    return;
  }
  show({item("mc_stages.btn_start")});
  hide({item("mc_stages.btn_unlock"), cond});
}

void Game::showStageLocks() {
  // Starts at 1 because the first stage is never locked. An entry of 0 counts as open, only
  // without wins yet.
  for (size_t n = 1; n < _stageConditions.size(); ++n)
    if (auto lock = item("mc_stages.mc_list.mc_stage" + std::to_string(n) + ".mc_lock"))
      lock->setVisible(n >= _stageWins.size() || _stageWins[n] == -1);
}

void Game::tryUnlockStage(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  // The unlock button is also visible for stages out of reach, so the condition is tested again
  // here; too few wins only shake it.
  const auto n = static_cast<size_t>(_centerStageNum);
  if (n == 0 || n >= _stageConditions.size()) return;
  if (_sumWins < _stageConditions[n]) {
    shake(item("mc_stages.btn_unlock"));
  } else if (n >= _stageWins.size() || _stageWins[n] == -1) {
    unlockStage();
  }
}

void Game::unlockStage() {
  const auto n = static_cast<size_t>(_centerStageNum);
  show({item("mc_stages.btn_start")});
  hide({item("mc_stages.btn_unlock"), item("mc_stages.tf_condition")});
  if (_stageWins.size() <= n) _stageWins.resize(n + 1, -1);
  // Changing -1 to 0 is the unlocking itself. It must come before showStageLocks(), which reads
  // this entry, and it is flushed at once so that it is kept.
  _stageWins[n] = 0;
  saveLocalData("_stageWins");
  showStageLocks();
  flushLocalData();
  showConfetti();
  if (n == 3) showHellBattleAlert(false);
  logEvent("unlock_stage", {{"id", static_cast<int>(n)}, {"daysFromInstall", getDaysFromInstall()}});
}

void Game::showHellBattleAlert(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  // Also called by unlockStage() for stage 3, then without the sound. On a platform without alerts
  // nothing is shown.
  if (!platform().alerts) return;
  platform::Alerts::Alert a;
  if (isJapanese()) {
    a.title = "地獄の陣について";
    a.message = "・敵が全員、君を襲ってくる\n・滅多に勝てないので覚悟せよ\n・15勝で『天狗の薙刀』獲得\n・30勝で『大天狗』獲得";
  } else {
    a.title = "About Hell Battle";
    a.message = "- It's literally hard as hell\n- 15 wins to get 'Naginata'\n- 30 wins to get 'Tengu'";
  }
  a.buttons = {"OK"};
  platform().alerts->show(a, [](int) {});
}

}  // namespace game
