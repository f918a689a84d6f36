// The first-run practice match: three passive opponents, four instruction texts that follow
// the player's landed blows, a restart at the centre after a fall, and the ready button.
#include "engine/scene.h"
#include "game/app/game.h"
#include "runtime/runtime.h"

namespace game {

namespace {
void setTutorialText(Game& g, const char* ja, const char* en) {
  if (auto t = g.itemAs<runtime::TextField>("tf_tutorial")) t->setText(g.isJapanese() ? ja : en);
}
}  // namespace

void Game::startTutorial() {
  hide({item("mc_home.btn_audio"), item("mc_home.btn_haptic"), item("mc_home.btn_share"), item("mc_home.btn_apps")});
  rebuildOwnFighter();
  // Lens, orbit (pan 180, tilt 10, distance 1800) and the stretched sky of the home view.
  setupHomeCamera();
  if (_chara && _focus) _focus->setPosition(Vec3(static_cast<float>(_chara->x()), static_cast<float>(_chara->y()),
                                                 static_cast<float>(_chara->z())));
  _enemyData = nlohmann::json::object();
  for (const char* k : {"1", "2", "3"})
    _enemyData[k] = {{"nickname", "Ninja"}, {"activeChara", "2"}, {"activeWeapon", "0"}};
  removeMouseListener(item("btn_tutorialDone"), "click");
  addMouseListener(item("btn_tutorialDone"), "click", [this](bool t) { finishTutorial(t); });
  rt().tweens().delay(0.9, [this] { showGame(); });
}

void Game::showTutorialStep1() {
  setTutorialText(*this, "なぞって移動\n指をはなすと攻撃", "Drag to MOVE\nRelease to ATTACK");
  show({item("tf_tutorial")});
}

void Game::showTutorialStep2() {
  setTutorialText(*this, "頭上の数字は覚醒レベル\n攻撃が当たるたびに強くなる！", "For each successful hit,\nfighter's LEVEL goes up!");
}

void Game::showTutorialStep3() {
  setTutorialText(*this, "体力ゲージがゼロになるか\n崖から落ちたら終了", "Reaching zero HP or falling\noff the cliff, fighter dies.");
  if (flow_.step4Delay) rt().tweens().abort(flow_.step4Delay);
  flow_.step4Delay = rt().tweens().delay(4, [this] {
    flow_.step4Delay = 0;
    if (onScreen(Screen::Tutorial)) showTutorialStep4();
  });
}

void Game::showTutorialStep4() {
  // Shown by a blow before the delay of step 3 ran out: that delay must not show it again
  // later, perhaps over the home screen.
  if (flow_.step4Delay) rt().tweens().abort(flow_.step4Delay);
  flow_.step4Delay = 0;
  setTutorialText(*this, "最後の1人になるまで\n生き残れば勝利！", "Defeat all your enemies and\nbe the last one standing!");
  show({item("tf_tutorialDone"), item("btn_tutorialDone")});
}

void Game::startTutorialAgain() {
  // The tutorial may have been left in the 2 s since the fall.
  if (!onScreen(Screen::Tutorial) || !_chara) return;
  rt().tweens().abortAll();
  flow_.step4Delay = 0;
  Fighter& f = *_chara;
  const int h = f.hits;
  if (h == 0) showTutorialStep1();
  else if (h <= 2) showTutorialStep2();
  else if (h == 3) showTutorialStep3();
  else showTutorialStep4();
  setVisible(f.group, true);
  _isCameraFree = false;
  if (f.statusLabel) setVisible(f.statusLabel, true);
  f.down = true;
  f.dead = false;
  if (f.hp < 150) f.hp = 150;
  updateHpGauge(f, f.hp);
  std::erase(_deadPlayers, &f);
  f.accelX = f.accelZ = 0;
  f.targetRY = f.rotationY();
  setRotation(f.group, 'x', 0);
  setRotation(f.group, 'y', 0);
  abortJob(f);
  f.setX(0);
  f.setY(0);
  f.setZ(0);
  playGetUp(f);
  blinkGreen(f);
}

void Game::finishTutorial(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  removeMouseListener(item("btn_tutorialDone"), "click");
  _duringGame = false;
  unlistenPad();
  _touched = false;
  hide({item("tf_tutorial"), item("tf_tutorialDone"), item("btn_tutorialDone")});
  hide(_gameUI);
  goBackHome();
}

void Game::tutorialLoop() {
  const auto in = takeLocalInputs();
  stepBattle(in.data(), kMaxInputs);
  settleBattleStep();
  manageCamera();
  turnSky();
  updateBattleLook();
}

void Game::tutorialRules() {
  const size_t n = _players.size();
  for (size_t i = 0; i < n && i < _players.size(); ++i) {
    Fighter& f = *_players[i];
    if (!f.dead) {
      updateDistanceFromCenter(f);
      testFallOutside(f);
      updateCharaState(f);
      if (&f == _chara.get() && f.selectActionFrame <= _currentFrame) selectAction(f);
      moveChara(f);
    }
    updateInnerObjectPos(f);
  }
  manageCollision();
}

}  // namespace game
