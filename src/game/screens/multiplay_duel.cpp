// The two-player duel, fighting: the intro, the duel loop with two pads on one screen, the
// result, rematch, a change of choices and the way home.
#include <algorithm>
#include <cmath>

#include "engine/object3d.h"
#include "engine/view.h"
#include "game/app/game.h"
#include "game/duel/online.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// The first colour is set when the arena is shown, the second when changeToRematch returns to the
// selection screens.
constexpr uint32_t kDuelBackground = 0x7D240E, kSelectBackground = 0x333366;
// The buttons showResult_Multi listens on and leaveResult releases; the two must stay in step.
const char* const kResultButtons[] = {"mc_multiplay.btn_back", "mc_multiplay.btn_rematch", "mc_multiplay.btn_change"};
// Shown in the duel: the two pads only.
const char* const kHiddenInDuel[] = {"tf_killsTitle", "tf_kills", "mc_killsFrame", "tf_hitsTitle", "tf_hits",
                                     "mc_hitsFrame",  "mc_pad",   "mc_victory",    "tf_countdown", "tf_revive",
                                     "tf_hp50",       "btn_revive", "btn_quit",    "mc_handTrail", "mc_hand"};
}  // namespace

// Needs both fighters built, and otherwise leaves the ready screen as it is. The two buttons are
// released before the cover starts, so a second tap during the fade cannot start the duel again.
void Game::loadMultiplayGame(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  if (!_charaA || !_charaB) return;
  for (const char* b : {"mc_multiplay.btn_back", "mc_multiplay.btn_start"}) removeMouseListener(item(b), "click");
  leaveScreen(Screen::MultiplayReady);
  showCover(0.3, [this] { showMultiplayGame(); });
}

// Sets up the arena behind the cover, for a first duel and for a rematch alike. Both fighters must
// already exist. The fight itself starts from the end of the camera move, through
// startMultiplayGame.
void Game::showMultiplayGame() {
  playMusic("BattleBGM");
  for (const auto& o : {_sky, _landscape})
    if (o) o->visible = true;
  if (_view) _view->backgroundColor = kDuelBackground;
  if (_sky) _sky->scaleX = _sky->scaleZ = 2;
  show(_gameUI);
  // Has to follow show(_gameUI), which would otherwise bring these items back.
  for (const char* n : kHiddenInDuel) hide({item(n)});
  hide({item("mc_stages"), item("mc_home"), item("mc_header"), item("mc_multiplay")});

  _players.clear();
  _deadPlayers.clear();
  for (const auto& f : {_charaA, _charaB}) {
    if (!f) continue;
    _players.push_back(f);
    createStatusLabel(*f);
    if (f->statusLabel) setVisible(f->statusLabel, true);
  }
  _collisionList.clear();
  // Each entry points at either a fighter or an obstacle, with the other side null. The pointers
  // are plain and own nothing, so the list must be emptied when the fighters go, as clearDuel
  // does, and rebuilt if _obstacles is ever reallocated.
  for (auto& f : _players) _collisionList.push_back({f.get(), nullptr});
  for (auto& o : _obstacles) _collisionList.push_back({nullptr, &o});

  resetGameParams();
  // The targets and the revive flag are set after resetGameParams, so nothing it resets can undo
  // them.
  if (_charaA && _charaB) {
    _charaA->target = _charaB.get();
    _charaB->target = _charaA.get();
  }
  _revived = true;  // no revive in a duel

  setupMultiplayGameCamera();
  if (_landscape) _landscape->rotationY = 0;
  // Both pads return to their home places with the stick centred, so a rematch does not start with
  // a pad where a finger last left it.
  for (auto [pad, home] : {std::pair{"mc_pad_A", multiplayPadHome(true)}, std::pair{"mc_pad_B", multiplayPadHome(false)}}) {
    if (auto p = item(pad)) {
      p->setPosition(home.x, home.y);
      p->setVisible(true);
    }
    if (auto s = item(std::string(pad) + ".mc_stick")) s->setPosition(0, 0);
  }
  setTimeScale(1);
  warmTweenPool();
  // An online duel is told that the arena is up and handles it from there; only a duel on one
  // screen listens to both pads here.
  if (onlineDuel().active()) onlineDuel().onDuelShown();
  else listenMultiplayPads();

  enterScreen(Screen::Ready);
  hideCover(0.3);
  // The focus glides to fighter A's depth over the same 1.5 s as the camera move below, whose
  // completion starts the fight.
  if (_charaA && _focus) tween(_focus, {{"z", _charaA->z()}}, 1.5, Ease::SineIn);
  tweenCamera({{"distance", 1500}}, 1.5, Ease::SineIn, [this] { startMultiplayGame(); });
}

// Turns the intro into a running fight. The duel count is saved at the start, so a duel that is
// left early counts too, and the recording begins after beginFight has received its seed.
void Game::startMultiplayGame() {
  leaveScreen(Screen::Ready);
  _multiplayCount += 1;
  saveLocalData("_multiplayCount");
  flushLocalData();
  _lastEndResult.clear();
  enterScreen(Screen::MultiplayGame);
  _duringGame = true;
  beginFight(drawFightSeed());
  startReplayRecording();
}

// One frame of the duel. Online play takes over the whole frame. Locally the inputs are taken
// first, the battle is stepped and settled, and only then do the camera, sky and looks follow the
// new positions.
void Game::multiplayGameLoop() {
  if (onlineDuel().active()) return onlineDuel().duelFrame();
  const auto in = takeLocalInputs();
  stepBattle(in.data(), kMaxInputs);
  settleBattleStep();
  manageCamera_Multi();
  turnSky();
  updateBattleLook();
}

// The duel's rules for one step, with A handled before B. A dead fighter no longer moves or
// changes state, but its inner objects are still placed. Collisions come last, once both have
// moved.
void Game::multiplayRules() {
  for (Fighter* f : {_charaA.get(), _charaB.get()}) {
    if (!f) continue;
    if (!f->dead) {
      updateDistanceFromCenter(*f);
      testFallOutside(*f);
      // Dropped before updateCharaState runs, so the state is not worked out against a dead
      // opponent.
      if (f->target && f->target->dead) f->target = nullptr;
      updateCharaState(*f);
      moveChara(*f);
    }
    updateInnerObjectPos(*f);
  }
  manageCollision();
}

// Clears any earlier listeners first, so that repeated calls do not deliver each touch twice. The
// ids are kept in padListeners for unlistenMultiplayPads.
void Game::listenMultiplayPads() {
  unlistenMultiplayPads();
  // The stage tracks every finger on its own; each pad follows the first finger on its half.
  auto& st = rt().stage();
  multi_.padListeners[0] = st.addEventListener(runtime::EventType::TouchBegin, [this](const runtime::Event& e) {
    onTouchBegin_Multi(e.touchId, e.stageX, e.stageY);
  });
  multi_.padListeners[1] = st.addEventListener(runtime::EventType::TouchMove, [this](const runtime::Event& e) {
    onTouchMove_Multi(e.touchId, e.stageX, e.stageY);
  });
  multi_.padListeners[2] = st.addEventListener(runtime::EventType::TouchEnd, [this](const runtime::Event& e) {
    onTouchEnd_Multi(e.touchId, e.stageX, e.stageY);
  });
  multi_.padListeners[3] = st.addEventListener(runtime::EventType::TouchRollOut, [this](const runtime::Event& e) {
    // Only leaving the stage itself counts as lifting the finger. Without this test, a roll-out
    // reported for an item on the stage would end the touch in the middle of a move.
    if (e.target == &rt().stage()) onTouchEnd_Multi(e.touchId, e.stageX, e.stageY);
  });
}

void Game::unlistenMultiplayPads() {
  auto& st = rt().stage();
  for (int& id : multi_.padListeners) {
    // An id of -1 marks an empty slot, so calling this with nothing attached does nothing.
    if (id >= 0) st.removeEventListener(id);
    id = -1;
  }
}

// Shows the result over the arena and leaves the fighters standing; they are released later by
// clearDuel, on whichever way out is chosen. An online duel shows its own result.
void Game::showResult_Multi() {
  if (onlineDuel().active()) return onlineDuel().showResult();
  auto panel = itemAs<runtime::Container>("mc_multiplay");
  if (panel)
    hideWithout(*panel, {item("mc_multiplay.tf_result"), item("mc_multiplay.tf_playerA"), item("mc_multiplay.tf_playerB")});
  multiplayPanels(false, true, true);
  writeTotals(_charaID_A, _weaponID_A, "A");
  writeTotals(_charaID_B, _weaponID_B, "B");
  const bool ja = isJapanese();
  // The outcome is read from fighter A alone: A wins if it exists and is alive, and in every other
  // case B is named.
  const bool aWon = _charaA && !_charaA->dead;
  if (auto t = itemAs<runtime::TextField>("mc_multiplay.tf_result"))
    t->setText(aWon ? (ja ? "プレイヤーAの勝利" : "Player A Wins") : (ja ? "プレイヤーBの勝利" : "Player B Wins"));
  show({item("mc_multiplay.tf_result")});
  if (Fighter* winner = aWon ? _charaA.get() : _charaB.get()) playVictory(*winner);
  if (auto v = item("mc_victory")) {
    // Beside the winner, but never past the edge of a narrower landscape screen.
    const auto [left, right] = landscapeSpan();
    // The wanted x is -441 for A and 847 for B, held 16 units inside the visible span. With a span
    // of -300 to 1000 and a sign 200 wide, A's moves to -284 and B's to 784.
    v->setPosition(std::clamp(aWon ? -441.0 : 847.0, left + 16, right - 16 - v->width()), 706);
    stamp(v);
  }
  // The buttons appear 1.5 s after the result. The delay belongs to the tweener, so abortAll in
  // clearDuel also drops it; an id of 0 means none is pending.
  multi_.resultDelay = rt().tweens().delay(1.5, [this] {
    multi_.resultDelay = 0;
    show({item("mc_multiplay.btn_back"), item("mc_multiplay.tf_back"), item("mc_multiplay.btn_rematch"),
          item("mc_multiplay.tf_rematch"), item("mc_multiplay.btn_change"), item("mc_multiplay.tf_change")});
  });
  const int64_t now = rt().clock().epochMs();
  logEvent("played_multi", {{"winnerA", aWon ? 1 : 0},
                            {"multiplayCount", _multiplayCount},
                            {"hours", platform_.device->localTime(now).hour}});
  show({item("mc_multiplay")});
  if (auto t = itemAs<runtime::TextField>("mc_multiplay.tf_back")) t->setText(ja ? "ホームに戻る" : "Home");
  addMouseListener(item("mc_multiplay.btn_back"), "click", [this](bool t) { quitMultiplay(t); });
  addMouseListener(item("mc_multiplay.btn_rematch"), "click", [this](bool t) { rematch(t); });
  addMouseListener(item("mc_multiplay.btn_change"), "click", [this](bool t) { changeToRematch(t); });
}

// Takes the duel apart for all three ways out of the result. The callers leave the result screen
// first, through leaveResult.
void Game::clearDuel() {
  hide({item("mc_victory"), item("mc_multiplay.btn_rematch"), item("mc_multiplay.tf_rematch"),
        item("mc_multiplay.btn_change"), item("mc_multiplay.tf_change")});
  // Also stops the pending delay from showResult_Multi, which could otherwise show the result
  // buttons on the next screen.
  rt().tweens().abortAll();
  multi_.resultDelay = 0;
  for (auto& o : _obstacles)
    if (o.group) o.group->setPosition(o.initPos);
  // The loop goes over pointers to the two members, so reset() empties _charaA and _charaB
  // themselves and not copies. The lists cleared below still refer to these fighters until then.
  for (auto* f : {&_charaA, &_charaB}) {
    disposeFighter(*f);
    f->reset();
  }
  _players.clear();
  _deadPlayers.clear();
  _collisionList.clear();
  _duringGame = false;
  // A slow-motion shot may still be running; the next screen starts at normal speed.
  setTimeScale(1);
}

namespace {
// Shared by quit, rematch and change. It runs before any cover starts, so a second tap during the
// fade finds no handler.
void leaveResult(Game& g) {
  for (const char* b : kResultButtons) g.removeMouseListener(g.item(b), "click");
  g.leaveScreen(Screen::MultiplayGame);
}
}  // namespace

// Clears the duel at once, without a cover of its own, and puts the selection back to its first
// step before leaving.
void Game::quitMultiplay(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  leaveResult(*this);
  clearDuel();
  _selectStep = 0;
  hideMultiplay(false);
}

// Builds both fighters afresh from the stored character and weapon ids, so the choices carry over.
// The swap happens once the cover callback runs, and the new fighters must be in place before
// showMultiplayGame reads them.
void Game::rematch(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  leaveResult(*this);
  showCover(0.3, [this] {
    clearDuel();
    _charaA = createChara("0", _charaID_A, _weaponID_A);
    _charaB = createChara("1", _charaID_B, _weaponID_B);
    // Opposite headings, half a turn apart.
    if (_charaA) _charaA->setRotationY(-90);
    if (_charaB) _charaB->setRotationY(90);
    hide({item("mc_multiplay.tf_result")});
    showMultiplayGame();
  });
}

// Returns to choosing under the cover, with the menu music, selection camera and background
// restored before the first selection screen is shown.
void Game::changeToRematch(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  leaveResult(*this);
  showCover(0.3, [this] {
    clearDuel();
    playMusic("MenuBGM");
    setupMultiplaySelectCamera(true);
    if (_view) _view->backgroundColor = kSelectBackground;
    // Takes only the model out of the scene; _chara keeps the player's own fighter.
    if (_chara && _chara->group) _chara->group->removeFromParent();
    enterSelectionLook();
    showSelectChara();
  });
}

// Runs during Game's construction, through its registrar member. Values are read when queried, and
// a phase of -1 means no selection scroll exists.
void Game::registerMultiplayState() {
  using nlohmann::json;
  StateRegistry& s = state();
  s.add("_selectStep", [this] { return json(_selectStep); });
  s.add("_charaID_A", [this] { return json(_charaID_A); });
  s.add("_weaponID_A", [this] { return json(_weaponID_A); });
  s.add("_charaID_B", [this] { return json(_charaID_B); });
  s.add("_weaponID_B", [this] { return json(_weaponID_B); });
  s.add("_centerItemID", [this] { return json(_centerItemID); });
  s.add("_scroll_Multi.phase", [this] { return json(_scroll_Multi ? static_cast<int>(_scroll_Multi->phase()) : -1); });
}

}  // namespace game
