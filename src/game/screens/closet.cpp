// The character and weapon closets: a 3D carousel of the catalogue, coin and condition unlocks,
// equipping, and the cloud record kept in step.
#include <algorithm>
#include <cmath>

#include "engine/asset_library.h"
#include "engine/mesh.h"
#include "engine/object3d.h"
#include "engine/particles.h"
#include "engine/scene.h"
#include "engine/view.h"
#include "game/app/game.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// The distance between neighbours in the row. The item on page 2 is centred when the carousel
// stands at -1200 for characters or -500 for weapons.
constexpr double kCharaPage = 600, kWeaponPage = 250;
// A weapon effect is made for a fighter's blade, whose mesh the fighter scales by 0.33.
constexpr float kEffectScale = 3.03f;
// closeCloset takes the click listeners off by this list, so a button given a listener in
// showCloset1 or showCloset2 must be named here too.
const char* const kClosetButtons[] = {"mc_closet.btn_back", "mc_closet.btn_select", "mc_closet.btn_unlock",
                                      "mc_closet.btn_unlock2"};
// 3 becomes "+3" and 0 becomes "±0"; a negative number brings its own sign.
std::string signedBonus(int v) { return v == 0 ? "±0" : v > 0 ? "+" + std::to_string(v) : std::to_string(v); }
bool owns(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The held preview of the weapon closet: its own copy of the effect goes with it, so nothing
// keeps running once it is gone.
void releasePreview(Game& g) {
  if (!g._chara || !g._chara->tempWeapon) return;
  const auto& w = g._chara->tempWeapon;
  // These are the names closet2Loop gives to the preview's own effects. They must stay the same in
  // both places, or the effect is not found and goes on running.
  const char* fx = w->name == "weapon5" ? "w5p" : w->name == "weapon6" ? "w6p" : nullptr;
  if (fx) {
    if (auto ps = std::dynamic_pointer_cast<engine::ParticleSystem>(Game::fetchChildByName(fx, w))) {
      // The local shared pointer keeps the effect alive once its parent lets go, so it can still
      // be stopped and taken off the running list.
      ps->removeFromParent();
      ps->stop();
      g.removeRunningParticle(ps.get());
    }
  }
  w->removeFromParent();
  // w refers to this very pointer, so the reset has to be the last step.
  g._chara->tempWeapon.reset();
}
}  // namespace

// The condition is matched by its exact text, the same words that unlockChara2 and unlockWeapon2
// test. A condition not listed here gives an empty label.
std::string Game::closetConditionText(const std::string& c) const {
  const bool ja = isJapanese();
  // The fourth entry counts the wins in hell; a list too short to have one counts as 0.
  const double hell = _stageWins.size() > 3 ? _stageWins[3] : 0;
  if (c == "play tomorrow") {
    // Only the calendar date is compared: any date other than the installation's shows the claim
    // text, however few hours have passed.
    if (getDateString(_installDate) == getDateString())
      return ja ? "明日も来たら\nプレゼント" : "Play again\ntomorrow";
    return ja ? "このキャラを\nうけとる" : "Claim this\nFighter";
  }
  if (c == "30 wins in hell")
    return hell >= 30 ? (ja ? "このキャラを\nうけとる" : "Claim this\nFighter") : (ja ? "地獄の陣で\n30勝" : "30 wins in\nHell Battle");
  if (c == "play 6 days") {
    const size_t n = _weapon6ConditionDates.size();
    if (n >= 6) return ja ? "この武器を\nうけとる" : "Claim this\nWeapon";
    // The return above guarantees n is below 6, so the unsigned subtraction cannot wrap: 4 dates
    // played leave "2".
    const std::string more = std::to_string(6 - n);
    return ja ? "あと" + more + "日プレイ\nするとプレゼント" : "Play " + more + " more days\nto unlock";
  }
  if (c == "15 wins in hell")
    return hell >= 15 ? (ja ? "この武器を\nうけとる" : "Claim this\nWeapon") : (ja ? "地獄の陣で\n15勝" : "15 wins in\nHell Battle");
  return {};
}

// Home controls go off before the cover starts, and closeCloset turns them on again. Behind the
// cover only the models the library lacks are queued, and showCloset1 follows from loadAWD's
// callback.
void Game::loadCloset1(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  disableHomeControls();
  hideTimeMagicUI();
  leaveScreen(Screen::Home);
  showCover(0.3, [this] {
    _loadingFiles.clear();
    auto lib = battleLibrary();
    for (const auto& c : _charaMaster)
      if (lib && !lib->get<engine::Mesh>(std::string("mesh_chara") + c.id))
        _loadingFiles.push_back(std::string("chara") + c.id + ".awd");
    loadAWD([this] { showCloset1(); });
  });
}

// Works like loadCloset1, but asks the library for the whole weapon object instead of a mesh,
// because that object is what the carousel shows and the preview clones.
void Game::loadCloset2(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  disableHomeControls();
  hideTimeMagicUI();
  leaveScreen(Screen::Home);
  showCover(0.3, [this] {
    _loadingFiles.clear();
    auto lib = battleLibrary();
    for (const auto& w : _weaponMaster)
      if (lib && !lib->get<engine::Object3D>(std::string("weapon") + w.id))
        _loadingFiles.push_back(std::string("weapon") + w.id + ".awd");
    loadAWD([this] { showCloset2(); });
  });
}

namespace {
// The layout both closets share, applied before either fills its row: the length line is hidden,
// and strength and speed are set to fixed heights.
void closetScreen(Game& g) {
  g.hide({g.item("mc_home")});
  g.show({g.item("mc_closet")});
  g.hide({g.item("mc_closet.tf_lengthTitle"), g.item("mc_closet.tf_length")});
  for (const char* n : {"mc_closet.tf_strengthTitle", "mc_closet.tf_strength"})
    if (auto i = g.item(n)) i->setY(772);
  for (const char* n : {"mc_closet.tf_speedTitle", "mc_closet.tf_speed"})
    if (auto i = g.item(n)) i->setY(822);
}
}  // namespace

// The library's own models are hung on the carrier, not copies, so closeCloset has to detach them
// and undo the position and rotation set here. A character whose model is not loaded leaves a gap
// on its page.
void Game::lineUpCharacterModels(engine::Object3D& carrier) {
  auto lib = battleLibrary();
  for (const auto& c : _charaMaster) {
    auto m = lib ? lib->get<engine::Mesh>(std::string("mesh_chara") + c.id) : nullptr;
    if (!m) continue;
    // Page 2 lies at 120 here, which the scale of 10 turns into the 1200 that the scroll works
    // with.
    m->x = static_cast<float>(c.pageNum * kCharaPage / 10);  // inside the fighter's scale 10
    m->rotationY = 0;
    carrier.addChild(m);
    if (m->material) applyLightEtc(m->material);
    if (m->animator) {
      // A fighter built from this model switched its own animator off the frame step.
      m->animator->setAutoUpdate(true);
      m->animator->setLooping(true);
      m->animator->setPlaybackSpeed(static_cast<float>(initPlaybackSpeed(clip::idle) * _timeScale));
      m->animator->play("clip_idle", static_cast<float>(_crossfadeTransition * 1000));
    }
  }
}

// The home fighter's own group serves as the carousel, so scrolling moves the fighter's weapon
// along with the row. A fighter is built first if there is none.
void Game::showCloset1() {
  closetScreen(*this);
  auto lib = battleLibrary();
  if (!_chara) _chara = createChara("0", _activeChara, _activeWeapon);
  if (!_chara || !_chara->group) return;
  if (_chara->mesh) _chara->mesh->visible = false;
  closetCarousel_ = _chara->group;
  lineUpCharacterModels(*_chara->group);
  const double n = static_cast<double>(_charaMaster.size());
  double dist = _cameraController ? _cameraController->distance() : 1800;
  // The carousel moves left to show later pages, hence the negative range: with 5 characters it
  // runs from -2400 to 0.
  _scroll = std::make_unique<Scroll3D>(rt(), _view, rt().stagePtr(), closetCarousel_, "x",
                                       -kCharaPage * (n - 1), 0, getTargetFrameRate(), dist, kCharaPage);
  _centerItemID = _activeChara;
  const CharaRow* row = findChara(_activeChara);
  // The closet opens on the equipped character, or on page 0 if its row is not found. This must
  // come before closet1Loop, which works out the centred page from the carousel's position.
  _chara->setX(-kCharaPage * (row ? row->pageNum : 0));
  // Forced, because _centerItemID already names this character and the loop would otherwise see no
  // change and leave labels and buttons unfilled.
  closet1Loop(true);
  enterScreen(Screen::Closet1);
  addMouseListener(item("mc_closet.btn_back"), "click", [this](bool t) { hideCloset1(t); });
  addMouseListener(item("mc_closet.btn_select"), "click", [this](bool t) { selectChara(t); });
  addMouseListener(item("mc_closet.btn_unlock"), "click", [this](bool t) { unlockChara(t); });
  addMouseListener(item("mc_closet.btn_unlock2"), "click", [this](bool t) { unlockChara2(t); });
  hideCover(0.3);
}

// Unlike the character closet this one makes a container of its own, so the row can scroll while
// the home fighter stays in place and holds the preview.
void Game::showCloset2() {
  closetScreen(*this);
  auto lib = battleLibrary();
  auto* scene = battleScene();
  if (!scene) return;
  // The equipped weapon makes room for the preview, which is placed on the same hand.
  if (_chara && _chara->weapon) _chara->weapon->visible = false;
  closetCarousel_ = std::make_shared<engine::Object3D>();
  closetCarousel_->name = "scrollContainer";
  closetCarousel_->z = -950;
  scene->addChild(closetCarousel_);
  for (const auto& w : _weaponMaster) {
    auto g = lib ? lib->get<engine::Object3D>(std::string("weapon") + w.id) : nullptr;
    if (!g) continue;
    g->setScale(engine::Vec3(8));
    g->rotationX = 180;
    g->rotationY = 0;
    g->rotationZ = 35;
    // The offset of -55 stays with each page: page 2 stands at 445, and with the carousel at -500
    // it ends up at -55 again.
    g->x = static_cast<float>(-55 + w.pageNum * kWeaponPage);
    g->y = 65;
    closetCarousel_->addChild(g);
    const std::string id = w.id;
    if (id != "3")
      if (auto m = std::dynamic_pointer_cast<engine::Mesh>(fetchChildByName("mesh_weapon" + id, g)))
        applyLightEtc(m->material);
    // The carousel shows the shared effect templates themselves.
    const auto& fx = id == "5" ? _weapon5Particle : id == "6" ? _weapon6Particle : nullptr;
    if (fx) {
      // The template itself is enlarged, not a copy, so closeCloset must bring it back to scale 1
      // for its other uses.
      fx->setScale(kEffectScale);
      g->addChild(fx);
      fx->start();
      addRunningParticle(fx);
    }
  }
  const double n = static_cast<double>(_weaponMaster.size());
  // The row was moved 950 along z, so the distance handed to the scroll is shortened by as much:
  // 1800 becomes 850.
  double dist = (_cameraController ? _cameraController->distance() : 1800) - 950;
  _scroll = std::make_unique<Scroll3D>(rt(), _view, rt().stagePtr(), closetCarousel_, "x", -kWeaponPage * (n - 1), 0,
                                       getTargetFrameRate(), dist, kWeaponPage);
  _centerItemID = _activeWeapon;
  const WeaponRow* row = findWeapon(_activeWeapon);
  // Placed before the forced loop, which reads the page from this position.
  closetCarousel_->x = static_cast<float>(-kWeaponPage * (row ? row->pageNum : 0));
  closet2Loop(true);
  enterScreen(Screen::Closet2);
  addMouseListener(item("mc_closet.btn_back"), "click", [this](bool t) { hideCloset2(t); });
  addMouseListener(item("mc_closet.btn_select"), "click", [this](bool t) { selectWeapon(t); });
  addMouseListener(item("mc_closet.btn_unlock"), "click", [this](bool t) { unlockWeapon(t); });
  addMouseListener(item("mc_closet.btn_unlock2"), "click", [this](bool t) { unlockWeapon2(t); });
  hideCover(0.3);
}

// Leaves one of three sets of controls visible: select for an owned item, the claim button with
// its text for a conditional one, the coin button with its price for the others. A condition wins
// over a price.
void Game::closetButtons(bool owned, const std::string& condition, int price) {
  auto sel = item("mc_closet.btn_select"), un = item("mc_closet.btn_unlock"), coin = item("mc_closet.tf_coin"),
       un2 = item("mc_closet.btn_unlock2"), cond = item("mc_closet.tf_condition");
  if (owned) {
    show({sel});
    hide({un, coin, un2, cond});
    return;
  }
  hide({sel});
  if (!condition.empty()) {
    if (auto t = itemAs<runtime::TextField>("mc_closet.tf_condition")) t->setText(closetConditionText(condition));
    hide({un, coin});
    show({un2, cond});
  } else {
    if (auto t = itemAs<runtime::TextField>("mc_closet.tf_coin")) t->setText(std::to_string(price));
    hide({un2, cond});
    show({un, coin});
  }
}

// Labels, buttons and the facing change only when another page reaches the centre or force is set;
// the slow turn and the weapon in the hand are updated on each call. Without a carousel it does
// nothing.
void Game::closet1Loop(bool force) {
  if (!closetCarousel_) return;
  const int last = static_cast<int>(_charaMaster.size()) - 1;
  // The nearest page wins: -1400 is 2.33 pages and gives 2, -1500 is 2.5 and gives 3. The clamp
  // holds the end pages when the row is pulled too far: at +400 the result -1 becomes 0.
  const int p = std::clamp(static_cast<int>(std::lround(closetCarousel_->x / -kCharaPage)), 0, last);
  const std::string id = getCharaIDFromPageNum(p);
  auto lib = battleLibrary();
  auto meshOf = [&](const std::string& i) { return lib ? lib->get<engine::Mesh>("mesh_chara" + i) : nullptr; };
  // Force is needed after an unlock: the same character is still centred, but its buttons must
  // change from buying to selecting.
  if (id != _centerItemID || force) {
    // The character leaving the centre faces front again, since only the centred one turns.
    if (auto old = meshOf(_centerItemID)) old->rotationY = 0;
    _centerItemID = id;
    if (auto now = meshOf(id)) now->rotationY = -90;
    if (const CharaRow* c = findChara(id)) {
      if (auto t = itemAs<runtime::TextField>("mc_closet.tf_strength")) t->setText(std::to_string(c->strength));
      if (auto t = itemAs<runtime::TextField>("mc_closet.tf_speed")) t->setText(std::to_string(c->speed));
      closetButtons(owns(_ownedCharas, id), c->condition, c->coinPrice);
    }
  }
  auto now = meshOf(id);
  if (!now) return;
  // Dividing by the rate keeps the speed equal on slower frame rates: 1 degree a step at rate 1, 2
  // degrees a step at rate 0.5.
  now->rotationY += static_cast<float>(1 / _timeRate);
  // The equipped weapon sits in the centred character's right hand and turns with it.
  engine::Mat4 pose;
  // Without a hand joint, or when its pose cannot be read, the weapon keeps the transform it had.
  if (_chara && _chara->weapon && _chara->rightHandIndex >= 0 && now->animator &&
      now->animator->jointPose(_chara->rightHandIndex, pose))
    _chara->weapon->setTransform(
        engine::composeTransform(now->position(), engine::Vec3(0, now->rotationY, 0), engine::Vec3(1)) * pose);
}

// Swaps the preview and the labels when another weapon is centred or force is set, then puts the
// preview into the fighter's hand on each call, so that it follows the animation.
void Game::closet2Loop(bool force) {
  if (!closetCarousel_) return;
  const int last = static_cast<int>(_weaponMaster.size()) - 1;
  // Rounded and clamped as in closet1Loop, with 250 to a page: -600 is 2.4 pages and gives 2.
  const int p = std::clamp(static_cast<int>(std::lround(closetCarousel_->x / -kWeaponPage)), 0, last);
  const std::string id = getWeaponIDFromPageNum(p);
  if (id != _centerItemID || force) {
    _centerItemID = id;
    // The centred weapon in the home fighter's hand, as a copy of the carousel's model.
    releasePreview(*this);
    auto lib = battleLibrary();
    if (auto src = _chara && lib ? lib->get<engine::Object3D>("weapon" + id) : nullptr) {
      // The row goes on showing the library's model, so the hand gets a clone. Its effects are
      // then removed from the last child backwards, because a removal shifts the children behind
      // it.
      auto copy = src->clone();
      // The carousel model carries the shared template: the copy gets an effect of its own.
      for (size_t i = copy->numChildren(); i-- > 0;)
        if (std::dynamic_pointer_cast<engine::ParticleSystem>(copy->childAt(i))) copy->removeChild(copy->childAt(i).get());
      // The clone took over the row's scale of 8, its tilt and its place; they are cleared so that
      // none of it shows in the hand.
      copy->setScale(engine::Vec3(1));
      copy->rotationX = copy->rotationY = copy->rotationZ = 0;
      copy->x = copy->y = 0;
      _chara->tempWeapon = copy;
      _chara->group->addChild(copy);
      const auto& tmpl = copy->name == "weapon5" ? _weapon5Particle : copy->name == "weapon6" ? _weapon6Particle : nullptr;
      if (tmpl)
        if (auto fx = std::dynamic_pointer_cast<engine::ParticleSystem>(tmpl->clone())) {
          // The new name tells this effect from the shared template and is what releasePreview
          // searches for.
          fx->name = copy->name == "weapon5" ? "w5p" : "w6p";
          fx->setScale(kEffectScale);
          copy->addChild(fx);
          fx->start();
          addRunningParticle(fx);
        }
    }
    if (const WeaponRow* w = findWeapon(id)) {
      if (auto t = itemAs<runtime::TextField>("mc_closet.tf_length")) t->setText(signedBonus(w->length));
      if (auto t = itemAs<runtime::TextField>("mc_closet.tf_strength")) t->setText(signedBonus(w->strength));
      if (auto t = itemAs<runtime::TextField>("mc_closet.tf_speed")) t->setText(signedBonus(w->speed));
      closetButtons(owns(_ownedWeapons, id), w->condition, w->coinPrice);
    }
  }
  engine::Mat4 pose;
  if (_chara && _chara->tempWeapon && _chara->animator && _chara->rightHandIndex >= 0 &&
      _chara->animator->jointPose(_chara->rightHandIndex, pose))
    // Held as a fighter holds it, so the preview is the size it will be in a match.
    _chara->tempWeapon->setTransform(_chara->weaponMesh ? pose * _chara->weaponMesh->localMatrix() : pose);
}

// The old choice is read before it is overwritten, because sendUserData is given the character
// that was equipped until now. The closet closes without a second click sound.
void Game::selectChara(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  const std::string previous = _activeChara;
  _activeChara = _centerItemID;
  saveLocalData("_activeChara");
  flushLocalData();
  sendUserData(previous);
  hideCloset1(false);
}

// Saves and sends the choice before closing, because closeCloset rebuilds the home fighter from
// what is equipped.
void Game::selectWeapon(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  _activeWeapon = _centerItemID;
  saveLocalData("_activeWeapon");
  flushLocalData();
  sendUserData();
  hideCloset2(false);
}

// Buys the centred character with coins and equips it at once. Nothing is changed until both
// checks have passed.
void Game::unlockChara(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  const CharaRow* c = findChara(_centerItemID);
  // A second tap after the purchase stops here, so the price is not taken twice.
  if (!c || owns(_ownedCharas, c->id)) return;
  // Having exactly the price is enough: 100 coins for a price of 100 leaves 0. With fewer the
  // button shakes and nothing is stored.
  if (_ownedCoins < c->coinPrice) {
    shake(item("mc_closet.btn_unlock"));
    return;
  }
  _ownedCharas.push_back(c->id);
  saveLocalData("_ownedCharas");
  const std::string previous = _activeChara;
  _activeChara = c->id;
  saveLocalData("_activeChara");
  _ownedCoins -= c->coinPrice;
  saveLocalData("_ownedCoins");
  updateCoinLabel(true);
  // Ownership, the equipped character and the coins are all saved before this one flush; flushing
  // in between could store the character without its price.
  flushLocalData();
  sendUserData(previous);
  closet1Loop(true);
  showConfetti();
  logEvent("unlock_chara", {{"id", c->id}, {"channel", "coin"}, {"daysFromInstall", getDaysFromInstall()},
                            {"numOwnedCharas", _ownedCharas.size()}});
}

// Follows the same order as unlockChara: check, grant, equip, pay, flush, send. The forced loop
// then redraws the buttons, and makes the preview anew.
void Game::unlockWeapon(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  const WeaponRow* w = findWeapon(_centerItemID);
  if (!w || owns(_ownedWeapons, w->id)) return;
  // Too few coins leave the lists and the balance as they were.
  if (_ownedCoins < w->coinPrice) {
    shake(item("mc_closet.btn_unlock"));
    return;
  }
  _ownedWeapons.push_back(w->id);
  saveLocalData("_ownedWeapons");
  _activeWeapon = w->id;
  saveLocalData("_activeWeapon");
  _ownedCoins -= w->coinPrice;
  saveLocalData("_ownedCoins");
  updateCoinLabel(true);
  flushLocalData();
  sendUserData();
  closet2Loop(true);
  showConfetti();
  logEvent("unlock_weapon", {{"id", w->id}, {"channel", "coin"}, {"daysFromInstall", getDaysFromInstall()},
                             {"numOwnedWeapons", _ownedWeapons.size()}});
}

void Game::unlockChara2(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  const CharaRow* c = findChara(_centerItemID);
  if (!c) return;
  // The id is copied for the callback, which may run later. unlockCharaByCondition grants whatever
  // is centred at that moment, so the comparison with this copy is what ties the grant to the tap.
  const std::string cond = c->condition, id = c->id;
  // The carousel may still be gliding while the clock is checked: grant only what was tapped.
  if (cond == "play tomorrow")
    testTimeIsCorrect([this, id] {
      if (onScreen(Screen::Closet1) && _centerItemID == id) unlockCharaByCondition();
    });
  else if (cond == "30 wins in hell") unlockCharaByCondition();
}

// Checks the condition itself before granting, so unlockChara2 can call it without counting wins
// first. It always works on the centred character.
void Game::unlockCharaByCondition() {
  const CharaRow* c = findChara(_centerItemID);
  if (!c || owns(_ownedCharas, c->id) || !*c->condition) return;  // coin characters are bought
  const std::string cond = c->condition;
  const double hell = _stageWins.size() > 3 ? _stageWins[3] : 0;
  // Either unmet condition only shakes the button: the installation's own date for the first, 29
  // wins for the second, while 30 pass.
  if ((cond == "play tomorrow" && getDateString(_installDate) == getDateString()) ||
      (cond == "30 wins in hell" && hell < 30)) {
    shake(item("mc_closet.btn_unlock2"));
    return;
  }
  _ownedCharas.push_back(c->id);
  saveLocalData("_ownedCharas");
  const std::string previous = _activeChara;
  _activeChara = c->id;
  saveLocalData("_activeChara");
  flushLocalData();
  sendUserData(previous);
  closet1Loop(true);
  showConfetti();
  logEvent("unlock_chara", {{"id", c->id}, {"channel", "achievement"}, {"daysFromInstall", getDaysFromInstall()},
                            {"numOwnedCharas", _ownedCharas.size()}});
}

// The weapon conditions are checked here, before the grant, because unlockWeaponByCondition does
// not look at days or wins.
void Game::unlockWeapon2(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  const WeaponRow* w = findWeapon(_centerItemID);
  if (!w) return;
  const std::string cond = w->condition;
  const double hell = _stageWins.size() > 3 ? _stageWins[3] : 0;
  if (cond == "play 6 days") {
    // The day count comes first, so the clock is checked only when six dates are already recorded.
    // The callback then asks again whether the tapped weapon is still centred.
    if (_weapon6ConditionDates.size() >= 6)
      testTimeIsCorrect([this, id = std::string(w->id)] {
        if (onScreen(Screen::Closet2) && _centerItemID == id) unlockWeaponByCondition();
      });
    else shake(item("mc_closet.btn_unlock2"));
  } else if (cond == "15 wins in hell") {
    if (hell >= 15) unlockWeaponByCondition();
    else shake(item("mc_closet.btn_unlock2"));
  }
}

// Callers must have found the condition met. What is left to check here is that the weapon is in
// the catalogue, not yet owned, and has a condition at all.
void Game::unlockWeaponByCondition() {
  const WeaponRow* w = findWeapon(_centerItemID);
  if (!w || owns(_ownedWeapons, w->id) || !*w->condition) return;  // coin weapons are bought
  _ownedWeapons.push_back(w->id);
  saveLocalData("_ownedWeapons");
  _activeWeapon = w->id;
  saveLocalData("_activeWeapon");
  flushLocalData();
  sendUserData();
  // Forced because the weapon is still the centred one and only its ownership has changed.
  closet2Loop(true);
  showConfetti();
  logEvent("unlock_weapon", {{"id", w->id}, {"channel", "achievement"}, {"daysFromInstall", getDaysFromInstall()},
                             {"numOwnedWeapons", _ownedWeapons.size()}});
}

// selectChara passes false, having played the click itself.
void Game::hideCloset1(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  closeCloset(false);
}

void Game::hideCloset2(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  closeCloset(true);
}

// Puts back everything the closets borrowed: listeners, scroll, library models and effect
// templates. Only then is the home fighter rebuilt and the home screen shown, since these models
// are shared with the rest of the game.
void Game::closeCloset(bool weapons) {
  // Both closets use the same buttons. A listener left behind would run the character closet's
  // action in the weapon closet, or the other way round.
  for (const char* p : kClosetButtons) removeMouseListener(item(p), "click");
  hide({item("mc_closet")});
  // Both screens are left whichever was open, so the flag only decides which models to restore.
  leaveScreen(Screen::Closet1);
  leaveScreen(Screen::Closet2);
  if (_scroll) _scroll->dispose();
  _scroll.reset();
  auto lib = battleLibrary();
  if (!weapons) {
    // The carousel is the home fighter's group here, so it has to return to the middle instead of
    // being removed.
    if (closetCarousel_) closetCarousel_->x = 0;
    for (const auto& c : _charaMaster) {
      auto m = lib ? lib->get<engine::Mesh>(std::string("mesh_chara") + c.id) : nullptr;
      // The mesh the fighter itself wears must stay attached; the other models are taken off the
      // group and reset.
      if (!m || (_chara && m == _chara->mesh)) continue;
      m->removeFromParent();
      m->x = 0;
      m->rotationY = 0;
      if (m->animator) m->animator->stop();
    }
  } else if (closetCarousel_) {
    // The preview goes first, together with its own effect; the shared templates are handled
    // separately below.
    releasePreview(*this);
    for (const auto& fx : {_weapon5Particle, _weapon6Particle}) {
      if (!fx) continue;
      fx->removeFromParent();
      // Undoes the enlargement from showCloset2. A template may be absent, hence the test above.
      fx->setScale(1);
      fx->stop();
      removeRunningParticle(fx.get());
    }
    for (const auto& w : _weaponMaster) {
      auto g = lib ? lib->get<engine::Object3D>(std::string("weapon") + w.id) : nullptr;
      if (!g) continue;
      g->removeFromParent();
      // The row's scale of 8, its tilt and its offset are taken back, so that the next user of the
      // library model finds it neutral.
      g->setScale(engine::Vec3(1));
      g->rotationX = g->rotationY = g->rotationZ = 0;
      g->x = g->y = 0;
    }
    closetCarousel_->removeFromParent();
  }
  // From here on closet1Loop and closet2Loop return at once, as they test this pointer first.
  closetCarousel_.reset();
  // The home fighter again, wearing what is now equipped.
  rebuildOwnFighter();
  if (_chara) playIdle(*_chara);
  for (const char* n : {"mc_home.btn_audio", "mc_home.btn_haptic", "mc_home.btn_share", "mc_home.btn_apps"})
    hide({item(n)});
  show({item("mc_home")});
  enterScreen(Screen::Home);
  enableHomeControls();
  showTimeMagicUI();
}

// Each entry is a function that reads the member when asked, so the values are current, not those
// at registration. The functions hold this object's pointer, so it must outlive their use.
void Game::registerClosetState() {
  StateRegistry& s = state();
  s.add("_centerItemID", [this] { return nlohmann::json(_centerItemID); });
  // -1 stands for no scroll, which is the case whenever no closet is open.
  s.add("closetScroll.phase", [this] { return nlohmann::json(_scroll ? static_cast<int>(_scroll->phase()) : -1); });
  s.add("tempWeapon", [this] {
    return _chara && _chara->tempWeapon ? nlohmann::json(_chara->tempWeapon->name) : nlohmann::json(nullptr);
  });
}

}  // namespace game
