// The two-player duel, choosing: entering and leaving the mode, the five selection steps with
// their 3D carousels on one landscape screen, and the ready screen.
#include <algorithm>
#include <cmath>

#include "engine/asset_library.h"
#include "engine/mesh.h"
#include "engine/object3d.h"
#include "engine/particles.h"
#include "engine/scene.h"
#include "engine/view.h"
#include "game/app/game.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// Container x per carousel page: page p is centred when x is -spacing * p, so page 2 is x = -1200
// for characters and x = -500 for weapons.
constexpr double kCharaPage = 600, kWeaponPage = 250;
constexpr uint32_t kSelectBackground = 0x333366;
// The cover is stretched to three widths around the canvas centre to hide the landscape screen.
constexpr double kCoverX = -106, kCoverWideX = 320 - 852 * 3 / 2.0;

// Shared by the character and weapon steps: the first writes a fighter's own values into these
// fields, the second a weapon's signed bonuses.
const char* const kCandidatePanel[] = {"mc_statusFrame", "tf_strengthTitle", "tf_strength", "tf_speedTitle",
                                       "tf_speed"};
// placeMultiplaySides() keeps its own lists of the same items, so a field added to a player's
// panel has to go into both places.
const char* const kPanelA[] = {"mc_statusFrameA", "tf_playerA", "tf_strengthTitleA", "tf_strengthA",
                               "tf_speedTitleA",  "tf_speedA"};
const char* const kPanelB[] = {"mc_statusFrameB", "tf_playerB", "tf_strengthTitleB", "tf_strengthB",
                               "tf_speedTitleB",  "tf_speedB"};

// Gives "+3" for 3, "-2" for -2 and "±0" for 0, so that the text reads as a change and not as a
// total.
std::string signedBonus(int v) { return v == 0 ? "±0" : v > 0 ? "+" + std::to_string(v) : std::to_string(v); }
bool owns(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}
std::string mp(const char* name) { return std::string("mc_multiplay.") + name; }

void setText(Game& g, const std::string& path, const std::string& text) {
  if (auto t = g.itemAs<runtime::TextField>(path)) t->setText(text);
}

// Even steps choose a fighter and odd steps a weapon, player A before player B. The ready screen,
// step 4, has no title here.
std::string stepTitle(int step, bool ja) {
  switch (step) {
    case 0: return ja ? "プレイヤーAのキャラを選択" : "Choose your Fighter, Player A";
    case 1: return ja ? "プレイヤーAの武器を選択" : "Choose your Blade, Player A";
    case 2: return ja ? "プレイヤーBのキャラを選択" : "Choose your Fighter, Player B";
    case 3: return ja ? "プレイヤーBの武器を選択" : "Choose your Blade, Player B";
    default: return "";
  }
}

// Both states keep the bitmap centred on x = 320. Wide, 852 * 3 = 2556 units start at -958;
// narrow, 852 units start at -106. Scale and x must therefore change together.
void setCoverWide(Game& g, bool wide) {
  if (!g._cover) return;
  for (size_t i = 0; i < g._cover->numChildren(); ++i) {
    const auto& bmp = g._cover->childAt(i);
    if (bmp->name() != "bitmap") continue;
    bmp->setScaleX(wide ? 3 : 1);
    bmp->setX(wide ? kCoverWideX : kCoverX);
  }
}

// Every particle effect in a subtree leaves the running list and stops.
void stopEffects(Game& g, const ObjectPtr& root) {
  if (!root) return;
  root->traverse([&g](engine::Object3D& o) {
    if (auto* ps = dynamic_cast<engine::ParticleSystem*>(&o)) {
      ps->stop();
      g.removeRunningParticle(ps);
    }
    return true;
  });
}

// Expects a non-null root, unlike stopEffects(), so callers check the model first.
void lightSubtree(Game& g, const ObjectPtr& root) {
  root->traverse([&g](engine::Object3D& o) {
    if (auto* m = dynamic_cast<engine::Mesh*>(&o); m && m->material) g.applyLightEtc(m->material);
    return true;
  });
}

// Searches depth first and tests the node itself before its children. The result is null for a
// null object and for a tree without a mesh.
MeshPtr firstMeshOf(const ObjectPtr& o) {
  if (!o) return nullptr;
  if (auto m = std::dynamic_pointer_cast<engine::Mesh>(o)) return m;
  for (const auto& c : o->children())
    if (auto m = firstMeshOf(c)) return m;
  return nullptr;
}
}  // namespace

// ---------------------------------------------------------------- entering and leaving

void Game::loadMultiplay(bool byTouch) {
  // The mode flag goes up at the start of enterDuelArena(), before the cover has closed, so a
  // second tap during the fade plays the sound and goes no further.
  if (byTouch) playSE(_clickSE);
  if (_isMultiplayMode) return;
  enterDuelArena([this] {
    enterSelectionLook();
    showSelectChara();
  });
}

void Game::enterDuelArena(std::function<void()> onArena) {
  // Works in three stages: the home controls go at once, the missing models load once the cover is
  // up, and the scene is swapped when they have arrived. onArena runs last, still under the cover,
  // and it is the selection screen that lifts it.
  disableHomeControls();
  hideTimeMagicUI();
  leaveScreen(Screen::Home);
  disposeHouseAds("mc_home");
  _isMultiplayMode = true;
  setCoverWide(*this, true);
  showCover(0.3, [this, onArena = std::move(onArena)] {
    // Models first, while nothing has changed yet: a file that cannot be read leaves the
    // player on the home screen with the loader's message, not half-way into landscape.
    _loadingFiles.clear();
    // Only models the library does not hold yet are listed. With everything loaded before, the
    // list stays empty and no failure listener is needed.
    auto lib = battleLibrary();
    std::vector<std::string> paths;
    for (const auto& c : _charaMaster)
      if (lib && !lib->get<engine::Mesh>(std::string("mesh_chara") + c.id)) {
        _loadingFiles.push_back(std::string("chara") + c.id + ".awd");
        paths.push_back("assets/awd/" + _loadingFiles.back());
      }
    for (const auto& w : _weaponMaster)
      if (lib && !lib->get<engine::Object3D>(std::string("weapon") + w.id)) {
        _loadingFiles.push_back(std::string("weapon") + w.id + ".awd");
        paths.push_back("assets/awd/" + _loadingFiles.back());
      }
    if (!paths.empty()) {
      // Undoes the mode flag and the wide cover when one of these files fails; events for other
      // paths are ignored. The paths are captured by value because the events arrive after this
      // function's local list is gone.
      multi_.loadListener = _library0->addListener([this, paths](const engine::LoadEvent& ev) {
        if (ev.ok || std::find(paths.begin(), paths.end(), ev.path) == paths.end()) return;
        _library0->removeListener(multi_.loadListener);
        multi_.loadListener = 0;
        _isMultiplayMode = false;
        setCoverWide(*this, false);
      });
    }
    loadAWD([this, onArena] {
      // Once the models are in, the listener has to go, or a later failed load of the same file
      // would switch the mode off in the middle of a duel.
      if (multi_.loadListener) _library0->removeListener(multi_.loadListener);
      multi_.loadListener = 0;
      if (platform_.device->orientationSupported()) platform_.device->setOrientation(platform::Orientation::Landscape);
      showLandscapeView();
      placeMultiplaySides(true);
      setupMultiplaySelectCamera(false);
      // The old arena is removed by its number, so this must run before _currentStage is
      // overwritten. The 3 is also saved, and hideMultiplay() writes 0 back when the mode ends.
      removeLandscape(static_cast<int>(_currentStage));
      _currentStage = 3;
      saveLocalData("_currentStage");
      initLandscape(3);
      showSunny();
      if (_chara && _chara->group) _chara->group->removeFromParent();
      hide({item("mc_home"), item("mc_header"), item("mc_stages")});
      onArena();
    });
  });
}

std::pair<double, double> Game::landscapeSpan() const {
  // The canvas keeps its 1136 units of height across the landscape screen's short side.
  const double visible = _w > 0 && _h > 0 ? 1136.0 * _h / _w : 640;
  return {320 - visible / 2, 320 + visible / 2};
}

void Game::placeMultiplaySides(bool wide) {
  static const char* const kA[] = {"tf_playerA", "mc_statusFrameA", "tf_strengthTitleA", "tf_speedTitleA", "tf_strengthA", "tf_speedA"};
  static const char* const kB[] = {"tf_playerB", "mc_statusFrameB", "tf_strengthTitleB", "tf_speedTitleB", "tf_strengthB", "tf_speedB"};
  // Positions are worked out from each item's resting spot and not from where it stands now, so
  // repeated calls do not add up. With wide false the items return to those spots at scale 1.
  const auto [left, right] = landscapeSpan();
  constexpr double kMargin = 40, kPanel = 300;
  // Each panel moves as one piece to its side of the wide screen, kept a margin in from the
  // edge; a tablet shows it larger, since it is further from the players' eyes.
  const bool tablet = _stageMode == "iPad" || _stageMode == "iPadPro11";
  const double scale = wide && tablet ? 1.3 : 1;
  for (const bool isA : {true, false}) {
    // The player's name field is the fixed point of its panel. An item resting 20 units to the
    // right of it lands 26 units to the right at scale 1.3, which keeps the panel's proportions.
    const RestSpot anchor = restingSpot(mp(isA ? "tf_playerA" : "tf_playerB"));
    const double x = isA ? left + kMargin : right - kMargin - kPanel * scale;
    for (const char* n : isA ? kA : kB) {
      auto i = item(mp(n));
      if (!i) continue;
      const RestSpot rest = restingSpot(mp(n));
      if (!wide) {
        i->setPosition(rest.x, rest.y);
        i->setScale(1);
        continue;
      }
      i->setPosition(x + (rest.x - anchor.x) * scale, anchor.y + (rest.y - anchor.y) * scale);
      i->setScale(scale);
    }
  }
}

// The selection screens' scene and items, as on entering and after a change of choices.
void Game::enterSelectionLook() {
  // The duel's arena is already loaded by now; it is only hidden, so that the carousels stand
  // before a plain background.
  for (const auto& o : {_sky, _landscape})
    if (o) o->visible = false;
  if (_view) _view->backgroundColor = kSelectBackground;
  // showSelectChara() without a button name keeps the current step, so setting 0 here is what
  // makes the selection start with player A's fighter.
  _selectStep = 0;
  _charaID_A = _weaponID_A = _charaID_B = _weaponID_B = "0";
  hide({item(mp("tf_result")), item(mp("tf_ready")), item(mp("btn_start")), item(mp("btn_rematch")),
        item(mp("tf_rematch")), item(mp("btn_change")), item(mp("tf_change"))});
  multiplayPanels(true, false, false);
}

void Game::hideMultiplay(bool byTouch) {
  // The listeners, the panel and the loops go at once, so further taps during the fade have no
  // effect. All changes to the scene wait until the cover hides them.
  if (byTouch) playSE(_clickSE);
  for (const char* b : {"btn_back", "btn_select", "btn_start", "btn_rematch", "btn_change"})
    removeMouseListener(item(mp(b)), "click");
  hide({item("mc_multiplay")});
  for (Screen s : {Screen::SelectChara, Screen::SelectWeapon, Screen::MultiplayReady}) leaveScreen(s);
  _isMultiplayMode = false;
  playMusic("MenuBGM");
  showCover(0.3, [this] {
    // When reached from step 0, no branch at the end of hideCharaScroll() applies, so it clears
    // the carousel without building new fighters for a next step.
    hideCharaScroll();
    removeLandscape(3);
    _currentStage = 0;
    saveLocalData("_currentStage");
    flushLocalData();  // the next launch must not open on the duel's arena
    initLandscape(0);
    showSunny();
    // Entering the mode took the player's own fighter out of the scene, so the home screen needs
    // it built again and set to its idle motion.
    rebuildOwnFighter();
    if (_chara) playIdle(*_chara);
    if (platform_.device->orientationSupported()) platform_.device->setOrientation(platform::Orientation::Portrait);
    placeMultiplaySides(false);
    initScreen();
    setupHomeCamera();
    if (_landscape) _landscape->rotationY = 45;
    setCoverWide(*this, false);
    for (const char* n : {"mc_home.btn_audio", "mc_home.btn_haptic", "mc_home.btn_share", "mc_home.btn_apps"})
      hide({item(n)});
    show({item("mc_header"), item("mc_home")});
    enterScreen(Screen::Home);
    enableHomeControls();
    showTimeMagicUI();
    hideCover(0.3);
  });
}

// ---------------------------------------------------------------- steps

namespace {
// Leaving a selection screen: its buttons stop listening and its loop stops.
void leaveStepScreen(Game& g) {
  // The steps share the same buttons. A listener left over from the previous step would make one
  // tap start two changes of screen, so all of them are cleared before new ones are added.
  for (const char* b : {"btn_back", "btn_select", "btn_start"}) g.removeMouseListener(g.item(mp(b)), "click");
  for (Screen s : {Screen::SelectChara, Screen::SelectWeapon, Screen::MultiplayReady}) g.leaveScreen(s);
}

// From step 1 "btn_select" gives 2, from step 3 "btn_back" gives 2. Any other name, such as the
// empty one used on entry, keeps the step.
int nextStep(int from, const std::string& button) {
  if (button == "btn_select") return from + 1;
  if (button == "btn_back") return from - 1;
  return from;
}
}  // namespace

void Game::showSelectChara(const std::string& button, bool byTouch) {
  if (byTouch) playSE(_clickSE);
  const int from = _selectStep;
  int to = nextStep(from, button);
  // Only 0 and 2 are character steps, so any other target is brought to one of them: 1 becomes 0
  // and 3 becomes 2.
  if (to != 0 && to != 2) to = to < 2 ? 0 : 2;
  leaveStepScreen(*this);
  // Has to be set before hideWeaponScroll(), which reads the new step to decide which fighters and
  // panels the coming screen needs.
  _selectStep = to;
  if (multi_.weaponContainer) hideWeaponScroll();
  show({item("mc_multiplay"), item(mp("tf_title")), item(mp("btn_back")), item(mp("tf_back"))});
  hide({item(mp("tf_ready")), item(mp("btn_start"))});
  setText(*this, mp("tf_title"), stepTitle(to, isJapanese()));
  setText(*this, mp("tf_back"), to == 0 ? (isJapanese() ? "ホームに戻る" : "Home") : (isJapanese() ? "ひとつ戻る" : "Back"));
  showCharaScroll();
  // Forced, because _centerItemID is shared by both carousels. It may still hold a weapon's id
  // with the same text as the fighter's, and the values and the button would then not be
  // refreshed.
  selectCharaLoop(true);
  enterScreen(Screen::SelectChara);
  if (to == 0) {
    // Back from player A's first step leaves the mode altogether; from player B's it returns to
    // player A's weapon.
    addMouseListener(item(mp("btn_back")), "click", [this](bool t) { hideMultiplay(t); });
    addMouseListener(item(mp("btn_select")), "click", [this](bool t) { showSelectWeapon("btn_select", t); });
  } else {
    addMouseListener(item(mp("btn_back")), "click", [this](bool t) { showSelectWeapon("btn_back", t); });
    addMouseListener(item(mp("btn_select")), "click", [this](bool t) { showSelectWeapon("btn_select", t); });
  }
  hideCover(0.3);  // up on entering and after a change of choices; nothing otherwise
}

void Game::showSelectWeapon(const std::string& button, bool byTouch) {
  if (byTouch) playSE(_clickSE);
  const int from = _selectStep;
  int to = nextStep(from, button);
  if (to != 1 && to != 3) to = to < 2 ? 1 : 3;
  leaveStepScreen(*this);
  // Set before hideCharaScroll(), which builds the fighters for the new step.
  _selectStep = to;
  if (_scroll_Multi) hideCharaScroll();
  // No character carousel is open on the ready screen, so hideCharaScroll() is not called on this
  // path and the rebuilding it does for step 3 is done here.
  if (from == 4) {
    // Back from the ready screen: its two fighters make way for the step's own.
    for (auto* f : {&_charaA, &_charaB}) {
      disposeFighter(*f);
      f->reset();
    }
    _charaA = buildSmallA();
    _charaB = createChara("1", _charaID_B, _weaponID_B);
    // The fighter's own weapon is hidden because selectWeaponLoop() puts the carousel's candidate
    // into the hand instead.
    if (_charaB) _charaB->weapon->visible = false;
    multiplayPanels(true, true, false);
    writeTotals(_charaID_A, _weaponID_A, "A");
  }
  show({item("mc_multiplay"), item(mp("tf_title")), item(mp("btn_back")), item(mp("tf_back"))});
  hide({item(mp("tf_ready")), item(mp("btn_start"))});
  setText(*this, mp("tf_title"), stepTitle(to, isJapanese()));
  setText(*this, mp("tf_back"), isJapanese() ? "ひとつ戻る" : "Back");
  showWeaponScroll();
  selectWeaponLoop(true);
  enterScreen(Screen::SelectWeapon);
  addMouseListener(item(mp("btn_back")), "click", [this](bool t) { showSelectChara("btn_back", t); });
  if (to == 1)
    addMouseListener(item(mp("btn_select")), "click", [this](bool t) { showSelectChara("btn_select", t); });
  else
    addMouseListener(item(mp("btn_select")), "click", [this](bool t) { showMultiplayReady("btn_select", t); });
}

void Game::showMultiplayReady(const std::string& button, bool byTouch) {
  if (byTouch) playSE(_clickSE);
  (void)button;  // the ready screen is reached only forwards, from step 3
  leaveStepScreen(*this);
  // Must come before hideWeaponScroll(), whose branch for step 4 builds both fighters face to face
  // and fills both panels.
  _selectStep = 4;
  if (multi_.weaponContainer) hideWeaponScroll();
  setText(*this, mp("tf_title"), "");
  show({item(mp("tf_ready")), item(mp("btn_start"))});
  hide({item(mp("btn_select")), item(mp("tf_condition"))});
  setText(*this, mp("tf_back"), isJapanese() ? "ひとつ戻る" : "Back");
  // One pass before the screen's loop starts, so that the fighters' inner objects are in place
  // from the beginning.
  multiplayReadyLoop();
  enterScreen(Screen::MultiplayReady);
  addMouseListener(item(mp("btn_back")), "click", [this](bool t) { showSelectWeapon("btn_back", t); });
  addMouseListener(item(mp("btn_start")), "click", [this](bool t) { loadMultiplayGame(t); });
}

// The steps use three combinations: the candidate alone for player A, the candidate beside A's
// totals for player B, and both totals on the ready screen. Items that are not found are skipped.
void Game::multiplayPanels(bool candidate, bool a, bool b) {
  auto set = [this](const char* n, bool on) {
    if (auto i = item(mp(n))) i->setVisible(on);
  };
  for (const char* n : kCandidatePanel) set(n, candidate);
  for (const char* n : kPanelA) set(n, a);
  for (const char* n : kPanelB) set(n, b);
}

// Adds the fighter's and the weapon's values: strength 5 with a bonus of -2 is shown as "3". If
// either id has no row, the fields keep their earlier text.
void Game::writeTotals(const std::string& chara, const std::string& weapon, const char* suffix) {
  const CharaRow* c = findChara(chara);
  const WeaponRow* w = findWeapon(weapon);
  if (!c || !w) return;
  setText(*this, mp("tf_strength") + suffix, std::to_string(c->strength + w->strength));
  setText(*this, mp("tf_speed") + suffix, std::to_string(c->speed + w->speed));
}

// Player A's finished choice, shown at one side while player B chooses. Returns null when
// createChara() does, so callers test the result.
std::shared_ptr<Fighter> Game::buildSmallA() {
  auto a = createChara("0", _charaID_A, _weaponID_A);
  if (!a) return nullptr;
  a->group->setPosition(Vec3(-330, 100, -1000));
  a->group->setScale(3.f);
  a->group->setRotation(Vec3(10, -20, -5));
  return a;
}

// ---------------------------------------------------------------- character carousel

void Game::showCharaScroll() {
  const bool forA = _selectStep == 0;
  // This fighter serves only as a carrier: its own body and weapon are hidden, the candidates are
  // lined up in its group, and the scroll moves that group.
  auto carrier = createChara(forA ? "0" : "1", forA ? _charaID_A : _charaID_B, forA ? _weaponID_A : _weaponID_B);
  (forA ? _charaA : _charaB) = carrier;
  if (!carrier) return;
  carrier->mesh->visible = false;
  carrier->weapon->visible = false;
  lineUpCharacterModels(*carrier->group);
  const double n = static_cast<double>(_charaMaster.size());
  // The group may move from the last page to the first: with four characters, from -600 * 3 =
  // -1800 to 0.
  _scroll_Multi = std::make_unique<Scroll>(rt(), rt().stagePtr(), nullptr, carrier->group, false,
                                           -kCharaPage * (n - 1), 0, getTargetFrameRate(), 1.15, kCharaPage);
  // Opens at the fighter chosen before, so stepping back does not lose the choice. An id without a
  // row opens page 0.
  const CharaRow* row = findChara(forA ? _charaID_A : _charaID_B);
  carrier->setX(-kCharaPage * (row ? row->pageNum : 0));
}

void Game::hideCharaScroll() {
  if (_scroll_Multi) _scroll_Multi->dispose();
  _scroll_Multi.reset();
  auto lib = battleLibrary();
  // These models come from the library and are used again after the carousel. They are detached
  // from the carrier before it is disposed of, and the position, turn and animation they had in
  // the line-up are cleared.
  for (const auto& c : _charaMaster) {
    auto m = lib ? lib->get<engine::Mesh>(std::string("mesh_chara") + c.id) : nullptr;
    if (!m) continue;
    m->removeFromParent();
    m->x = 0;
    m->rotationY = 0;
    if (m->animator) {
      m->animator->stop();
      m->animator->setAutoUpdate(false);
    }
  }
  for (auto* f : {&_charaA, &_charaB}) {
    disposeFighter(*f);
    f->reset();
  }
  // _selectStep already holds the step being entered. Step 1 needs player A in full size, step 3
  // the small A and a full-size B; otherwise both fighters stay empty.
  if (_selectStep == 1) {
    _charaA = createChara("0", _charaID_A, _weaponID_A);
    if (_charaA) _charaA->weapon->visible = false;  // the weapon carousel's candidate goes in the hand
    multiplayPanels(true, false, false);
  } else if (_selectStep == 3) {
    _charaA = buildSmallA();
    _charaB = createChara("1", _charaID_B, _weaponID_B);
    if (_charaB) _charaB->weapon->visible = false;
    multiplayPanels(true, true, false);
    writeTotals(_charaID_A, _weaponID_A, "A");
  }
}

void Game::selectCharaLoop(bool force) {
  const bool forA = _selectStep == 0;
  const auto& carrier = forA ? _charaA : _charaB;
  if (!carrier) return;
  const int last = static_cast<int>(_charaMaster.size()) - 1;
  // Rounds to the nearest page: x = -950 gives 1.58 and so page 2. Pulling past the first page, x
  // = 400 gives -0.67, rounds to -1 and is clamped to 0.
  const int p = std::clamp(static_cast<int>(std::lround(carrier->x() / -kCharaPage)), 0, last);
  const std::string id = getCharaIDFromPageNum(p);
  (forA ? _charaID_A : _charaID_B) = id;
  auto lib = battleLibrary();
  auto meshOf = [&](const std::string& i) { return lib ? lib->get<engine::Mesh>("mesh_chara" + i) : nullptr; };
  if (id != _centerItemID || force) {
    // The fighter leaving the centre faces front again; the new one starts at -90 degrees and is
    // turned a little further on each pass below.
    if (auto old = meshOf(_centerItemID)) old->rotationY = 0;
    _centerItemID = id;
    if (auto now = meshOf(id)) now->rotationY = -90;
    if (const CharaRow* c = findChara(id)) {
      setText(*this, mp("tf_strength"), std::to_string(c->strength));
      setText(*this, mp("tf_speed"), std::to_string(c->speed));
    }
    // A fighter that is not owned can be looked at but not taken: the button disappears and the
    // condition text appears in its place.
    const bool owned = owns(_ownedCharas, id);
    if (auto b = item(mp("btn_select"))) b->setVisible(owned);
    if (auto t = item(mp("tf_condition"))) t->setVisible(!owned);
  }
  if (auto now = meshOf(id)) now->rotationY += static_cast<float>(1 / _timeRate);
  // In step 0 _charaA is the carousel's carrier; only in player B's step is it the finished
  // fighter that needs updating.
  if (!forA && _charaA) updateInnerObjectPos(*_charaA);
}

// ---------------------------------------------------------------- weapon carousel

void Game::showWeaponScroll() {
  auto* scene = battleScene();
  auto lib = battleLibrary();
  if (!scene || !lib) return;
  auto box = std::make_shared<engine::Object3D>("weaponContainer");
  box->setPosition(Vec3(0, 120, -950));
  scene->addChild(box);
  multi_.weaponContainer = box;
  for (const auto& w : _weaponMaster) {
    auto g = lib->get<engine::Object3D>(std::string("weapon") + w.id);
    if (!g) continue;
    // Scale, turn and position are written to the library's own models, so hideWeaponScroll() has
    // to restore each of them before the models are used elsewhere.
    g->setScale(8.f);
    g->setRotation(Vec3(180, 0, 35));
    g->x = static_cast<float>(-55 + kWeaponPage * w.pageNum);
    g->y = 65;
    box->addChild(g);
    if (std::string(w.id) != "3") lightSubtree(*this, g);  // the glowing blade keeps its own look
    // There is one effect object for each of these two weapons, and it hangs on the carousel's
    // model. The blade in the hand therefore gets a clone in selectWeaponLoop().
    const auto& fx = std::string(w.id) == "5" ? _weapon5Particle : std::string(w.id) == "6" ? _weapon6Particle : nullptr;
    if (auto m = firstMeshOf(g); fx && m) {
      fx->setScale(3.03f);
      m->addChild(fx);
      fx->start();
      addRunningParticle(fx);
    }
  }
  const double n = static_cast<double>(_weaponMaster.size());
  _scroll_Multi = std::make_unique<Scroll>(rt(), rt().stagePtr(), nullptr, box, false, -kWeaponPage * (n - 1), 0,
                                           getTargetFrameRate(), 0.55, kWeaponPage);
  const WeaponRow* row = findWeapon(_selectStep == 1 ? _weaponID_A : _weaponID_B);
  box->x = static_cast<float>(-kWeaponPage * (row ? row->pageNum : 0));
}

void Game::discardTempWeapon(Fighter& holder) {
  if (!holder.tempWeapon) return;
  // The effects must be stopped while the weapon is still held here, since the running list has
  // its own entry for each of them.
  stopEffects(*this, holder.tempWeapon);
  holder.tempWeapon->removeFromParent();
  holder.tempWeapon.reset();
}

void Game::hideWeaponScroll() {
  if (_scroll_Multi) _scroll_Multi->dispose();
  _scroll_Multi.reset();
  // The candidates in the hands go first, while their fighters still exist, because the fighters
  // are disposed of further down.
  for (auto& f : {_charaA, _charaB})
    if (f) discardTempWeapon(*f);
  for (const auto& fx : {_weapon5Particle, _weapon6Particle}) {
    if (!fx) continue;
    fx->removeFromParent();
    fx->stop();
    removeRunningParticle(fx.get());
  }
  if (auto lib = battleLibrary()) {
    for (const auto& w : _weaponMaster) {
      auto g = lib->get<engine::Object3D>(std::string("weapon") + w.id);
      if (!g) continue;
      g->removeFromParent();
      g->setScale(1.f);
      g->setRotation(Vec3(0));
      g->x = g->y = 0;
    }
  }
  if (multi_.weaponContainer) multi_.weaponContainer->removeFromParent();
  multi_.weaponContainer.reset();
  for (auto* f : {&_charaA, &_charaB}) {
    disposeFighter(*f);
    f->reset();
  }
  // As in hideCharaScroll(), the caller has already set the step being entered, and this chooses
  // what to build for it. In step 2 player B stays empty, since showCharaScroll() creates that
  // carrier itself.
  if (_selectStep == 0) {
    multiplayPanels(true, false, false);
  } else if (_selectStep == 2) {
    _charaA = buildSmallA();
    multiplayPanels(true, true, false);
    writeTotals(_charaID_A, _weaponID_A, "A");
  } else if (_selectStep == 4) {
    _charaA = createChara("0", _charaID_A, _weaponID_A);
    _charaB = createChara("1", _charaID_B, _weaponID_B);
    if (_charaA) {
      // The two stand at equal distances from the centre, 750 to each side, and are turned by
      // opposite quarter turns.
      _charaA->group->setPosition(Vec3(-750, 0, 0));
      _charaA->setRotationY(-90);
    }
    if (_charaB) {
      _charaB->group->setPosition(Vec3(750, 0, 0));
      _charaB->setRotationY(90);
    }
    multiplayPanels(false, true, true);
    writeTotals(_charaID_A, _weaponID_A, "A");
    writeTotals(_charaID_B, _weaponID_B, "B");
  }
}

void Game::selectWeaponLoop(bool force) {
  auto box = multi_.weaponContainer;
  const bool forA = _selectStep == 1;
  const auto& holder = forA ? _charaA : _charaB;
  if (!box) return;
  const int last = static_cast<int>(_weaponMaster.size()) - 1;
  // With a page of 250, x = -380 gives 1.52 and so page 2; the clamp holds the result on a real
  // page when the strip is pulled beyond an end.
  const int p = std::clamp(static_cast<int>(std::lround(box->x / -kWeaponPage)), 0, last);
  const std::string id = getWeaponIDFromPageNum(p);
  (forA ? _weaponID_A : _weaponID_B) = id;
  if (id != _centerItemID || force) {
    _centerItemID = id;
    if (const WeaponRow* w = findWeapon(id)) {
      setText(*this, mp("tf_strength"), signedBonus(w->strength));
      setText(*this, mp("tf_speed"), signedBonus(w->speed));
    }
    if (holder) {
      // The previous candidate goes before the new one is made, otherwise every weapon passed
      // while scrolling would stay in the hand.
      discardTempWeapon(*holder);
      // The candidate in the hand, made as a fighter's own weapon is: the blade at a third of
      // the model's size, its effect (if any) at the fighter's scale.
      auto lib = battleLibrary();
      auto src = lib ? firstMeshOf(lib->get<engine::Object3D>("weapon" + id)) : nullptr;
      if (src) {
        // A new mesh that shares the model's geometry and material. Moving the model itself would
        // take it out of the carousel.
        auto blade = std::make_shared<engine::Mesh>(src->geometry, src->material, "mesh_weapon" + id);
        blade->setScale(0.33f);
        blade->setPosition(Vec3(-1, 0, 0));
        const auto& fx = id == "5" ? _weapon5Particle : id == "6" ? _weapon6Particle : nullptr;
        if (auto copy = fx ? std::dynamic_pointer_cast<engine::ParticleSystem>(fx->clone()) : nullptr) {
          copy->setScale(3.03f);
          blade->addChild(copy);
          copy->start();
          addRunningParticle(copy);
        }
        // An extra parent is needed because the hand's pose replaces its whole transform on each
        // pass. The blade's own scale and offset sit one level below and survive that.
        holder->tempWeapon = std::make_shared<engine::Object3D>("tempWeapon");
        holder->tempWeapon->addChild(blade);
        holder->group->addChild(holder->tempWeapon);
      }
    }
    const bool owned = owns(_ownedWeapons, id);
    if (auto b = item(mp("btn_select"))) b->setVisible(owned);
    if (auto t = item(mp("tf_condition"))) t->setVisible(!owned);
  }
  engine::Mat4 pose;
  // Makes the weapon follow the animated right hand. Without a hand joint or a pose it keeps its
  // last transform.
  if (holder && holder->tempWeapon && holder->animator && holder->rightHandIndex >= 0 &&
      holder->animator->jointPose(holder->rightHandIndex, pose))
    holder->tempWeapon->setTransform(pose);
  if (!forA && _charaA) updateInnerObjectPos(*_charaA);
}

void Game::multiplayReadyLoop() {
  for (const auto& f : {_charaA, _charaB})
    if (f) updateInnerObjectPos(*f);
}

}  // namespace game
