// Starting a single-player match: the opponent draw, the arena switch, the one-at-a-time model
// loader, building the fighters, the fly-in and the steering hint.
#include <algorithm>
#include <cmath>

#include "engine/asset_library.h"
#include "engine/camera.h"
#include "engine/scene.h"
#include "game/app/game.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// Carries a single-player match from the opponent draw to the start of the fight. loadGame moves
// seven records from _enemyPool into _enemyData, repairs their ids under a cover and lists the
// model files still needed in _loadingFiles. loadAWD and onLoadAWD then take turns until that list
// is empty and run _onLoadCallback. showGame builds the fighters and the collision list from
// _enemyData, and startGame follows when the 1.5 second fly-in is over. A draw or load that fails
// goes through backHomeAfterFailedStart instead.
constexpr int kOpponents = 7;

// Gives -1 for a negative number and 1 << 20 for anything unreadable or too large, so a caller
// needs only one range check to reject both. Fractions are neither integers nor strings and count
// as unreadable.
int idNumber(const nlohmann::json& v) {
  // Ids are decimal strings; anything unreadable counts as out of range.
  if (v.is_number_unsigned()) return v.get<uint64_t>() > (1u << 20) ? 1 << 20 : static_cast<int>(v.get<uint64_t>());
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    return n < 0 ? -1 : n > (1 << 20) ? 1 << 20 : static_cast<int>(n);
  }
  if (!v.is_string()) return 1 << 20;
  const std::string& s = v.get_ref<const std::string&>();
  // The six-digit limit keeps std::stoi from throwing on overflow: the largest accepted text,
  // "999999", is still below 1 << 20.
  if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 1 << 20;
  return std::stoi(s);
}

// Prefers realActiveWeapon because sendUserData caps the uploaded activeWeapon at
// schema::kListedWeaponMax and keeps the uncapped id in the other field.
std::string weaponOf(const nlohmann::json& rec) {
  if (rec.contains("realActiveWeapon") && rec["realActiveWeapon"].is_string()) return rec["realActiveWeapon"];
  return rec.value("activeWeapon", std::string("0"));
}
}  // namespace

void Game::loadGame(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  signInAgainIfDue();
  for (const char* p : {"mc_stages.btn_back", "mc_stages.btn_start", "mc_stages.btn_unlock",
                        "mc_stages.mc_list.mc_stage3.btn_info"})
    removeMouseListener(item(p), "click");
  disableHomeControls();
  hideTimeMagicUI();
  leaveScreen(Screen::Home);
  disposeHouseAds("mc_home");

  // Pool check: recycle the used records once too few are left.
  const bool poolArray = _enemyPool.is_array();
  // Recycling needs at least seven used records, so the pool is certain to be large enough
  // afterwards. With 5 left and 14 used, the draw below works on 19.
  if (poolArray && _enemyPool.size() < kOpponents && _usedEnemyPool.is_array() &&
      _usedEnemyPool.size() >= kOpponents) {
    for (auto& r : _usedEnemyPool) _enemyPool.push_back(r);
    _usedEnemyPool = nullptr;
  } else if (!poolArray || _enemyPool.empty()) {
    showCover(0.3, [this] { onFailPlayGame(); });
    return;
  }
  // 1 to 6 records with too few used ones cannot make a match: treated as no opponents, so
  // nothing is drawn twice and the player gets the same message as for an empty pool.
  if (_enemyPool.size() < kOpponents) {
    showCover(0.3, [this] { onFailPlayGame(); });
    return;
  }

  // Seven distinct records, each remaining one equally likely at every pick.
  _enemyData = nlohmann::json::object();
  // The draw works on a list of positions rather than on the pool itself, so the pool keeps its
  // order until all seven picks are known. Removing a picked position from the list is what rules
  // out duplicates.
  std::vector<size_t> indices(_enemyPool.size());
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  std::vector<size_t> picked;
  for (int i = 0; i < kOpponents; ++i) {
    int pos = getRandomNum(0, static_cast<int>(indices.size()) - 1);
    picked.push_back(indices[static_cast<size_t>(pos)]);
    indices.erase(indices.begin() + pos);
  }
  if (!_usedEnemyPool.is_array()) _usedEnemyPool = nlohmann::json::array();
  for (int i = 0; i < kOpponents; ++i) {
    const auto& rec = _enemyPool[picked[static_cast<size_t>(i)]];
    _usedEnemyPool.push_back(rec);
    // Keys run from "1" to "7"; showGame counts through them and also passes them on to
    // createChara.
    _enemyData[std::to_string(i + 1)] = rec;
  }
  // Erasing from the highest position down keeps the remaining positions valid. For picks 2 and 5,
  // erasing 2 first would move the record at 5 to 4, and the wrong one would go.
  std::sort(picked.begin(), picked.end(), std::greater<>());
  for (size_t idx : picked) _enemyPool.erase(_enemyPool.begin() + static_cast<std::ptrdiff_t>(idx));

  showCover(0.3, [this] {
    // Under the cover: another arena if another stage was chosen.
    if (_centerStageNum != _currentStage) {
      removeLandscape(static_cast<int>(_currentStage));
      _currentStage = _centerStageNum;
      saveLocalData("_currentStage");
      initLandscape(static_cast<int>(_currentStage));
      rebuildOwnFighter();
      showSunny();
    }
    const int maxChara = charaCount() - 1, maxWeapon = weaponCount() - 1;
    _loadingFiles.clear();
    // Several opponents can share a character or weapon, and each missing file must be queued once
    // only.
    auto want = [this](const std::string& file) {
      if (std::find(_loadingFiles.begin(), _loadingFiles.end(), file) == _loadingFiles.end())
        _loadingFiles.push_back(file);
    };
    for (auto& [key, rec] : _enemyData.items()) {
      if (!rec.is_object()) rec = nlohmann::json::object();
      // From here on the record is edited in place, because showGame reads the same _enemyData
      // later. An id outside the catalogue becomes character 7, so a record from elsewhere cannot
      // ask for a model that has no file.
      if (!rec.contains("activeChara") || idNumber(rec["activeChara"]) > maxChara || idNumber(rec["activeChara"]) < 0)
        rec["activeChara"] = "7";
      // The file and mesh names are built from text, so a numeric id is converted. get<int> is
      // fine here, as only integers within the catalogue passed the check above.
      const std::string chara = rec["activeChara"].is_string() ? rec["activeChara"].get<std::string>()
                                                              : std::to_string(rec["activeChara"].get<int>());
      rec["activeChara"] = chara;
      if (!_library0->has("mesh_chara" + chara)) want("chara" + chara + ".awd");
      auto beyond = [maxWeapon](const nlohmann::json& id) { return idNumber(id) > maxWeapon || idNumber(id) < 0; };
      // A missing realActiveWeapon stays missing, and weaponOf then falls back to activeWeapon.
      // That one is filled in below, so a usable weapon id results either way.
      if (rec.contains("realActiveWeapon") && beyond(rec["realActiveWeapon"])) rec["realActiveWeapon"] = "4";
      if (!rec.contains("activeWeapon") || beyond(rec["activeWeapon"])) rec["activeWeapon"] = "4";
      if (!rec["activeWeapon"].is_string()) rec["activeWeapon"] = std::to_string(rec["activeWeapon"].get<int>());
      if (rec.contains("realActiveWeapon") && rec["realActiveWeapon"].is_number_integer())
        rec["realActiveWeapon"] = std::to_string(rec["realActiveWeapon"].get<int>());
      const std::string weapon = weaponOf(rec);
      if (!_library0->has("weapon" + weapon)) want("weapon" + weapon + ".awd");
    }
    // With every model already in _library0 there is nothing to wait for, and the match screen is
    // built at once, still under the cover.
    if (!_loadingFiles.empty()) loadAWD([this] { showGame(); });
    else showGame();
  });
}

// Runs under the cover. The refill asks the cloud for new opponents, whose answers arrive later,
// so it helps the next attempt and not this one; without a database the pool stays as it is.
void Game::onFailPlayGame() {
  const bool ja = isJapanese();
  if (platform_.alerts && platform_.alerts->supported())
    platform_.alerts->show({ja ? "エラー" : "Error",
                            ja ? "対戦相手を取得できませんでした。少し待ってから再度お試しください"
                               : "Couldn't load enemy data. Please try again with a stable connection.",
                            {"OK"}},
                           [](int) {});
  if (_database) createEnemyPool();
  backHomeAfterFailedStart();
}

// Counterpart of the opening steps of loadGame, which disabled the home controls, hid the time
// magic display and left Screen::Home. The cover goes last, once the home clip is visible again.
void Game::backHomeAfterFailedStart() {
  enableHomeControls();
  showTimeMagicUI();
  enterScreen(Screen::Home);
  hide({item("mc_stages")});
  show({item("mc_home")});
  hideCover(0.3);
}

void Game::loadAWD(std::function<void()> onDone) {
  // onLoadAWD calls this without an argument for each further file, so an empty onDone must leave
  // the stored callback alone.
  if (onDone) _onLoadCallback = std::move(onDone);
  if (_loadingFiles.empty()) {
    if (auto cb = _onLoadCallback) cb();
    return;
  }
  const std::string path = "assets/awd/" + _loadingFiles.front();
  // One listener per file in flight; it removes itself when its own file reports.
  auto id = std::make_shared<int>(0);
  *id = _library0->addListener([this, path, id](const engine::LoadEvent& ev) {
    // The listener also hears about other files, and acting on those would advance the queue too
    // early.
    if (ev.path != path) return;
    _library0->removeListener(*id);
    if (!ev.ok) {
      // The match cannot be built without it: say so and go back home instead of hanging.
      runtime::logError("match: " + path + " could not be loaded: " + ev.message);
      _loadingFiles.clear();
      // Replacing the callback while the queue is empty turns the normal ending into the failure
      // ending: onLoadAWD finds nothing left to load and runs this instead of showGame.
      _onLoadCallback = [this] {
        if (platform_.alerts && platform_.alerts->supported())
          platform_.alerts->show({isJapanese() ? "エラー" : "Error",
                                  isJapanese() ? "データを読み込めませんでした" : "Couldn't load the game data.",
                                  {"OK"}},
                                 [](int) {});
        backHomeAfterFailedStart();
      };
    }
    // Going on through callLater lets the current listener call return before the next file adds a
    // listener of its own.
    rt().callLater(0, [this] { onLoadAWD(); });
  });
  // Must come after addListener, so that a report made during the call itself is still heard.
  _library0->load(path);
}

void Game::onLoadAWD() {
  // The front entry is the file that just reported. After a failure the list has been cleared,
  // hence the check before erasing.
  if (!_loadingFiles.empty()) _loadingFiles.erase(_loadingFiles.begin());
  if (!_loadingFiles.empty()) {
    loadAWD();
    return;
  }
  if (auto cb = _onLoadCallback) cb();
}

void Game::showGame() {
  playMusic("BattleBGM");
  if (_tutorialDone) show(_gameUI);
  for (const char* n : {"mc_victory", "tf_countdown", "tf_revive", "tf_hp50", "btn_revive", "btn_quit",
                        "mc_handTrail", "mc_hand"})
    hide({item(n)});
  hide({item("mc_stages"), item("mc_home"), item("mc_header")});

  // The player's fighter is kept from the home screen if there is one, whereas opponents are built
  // anew for every match.
  if (!_chara) _chara = createChara("0", _activeChara, _activeWeapon);
  _players.clear();
  _deadPlayers.clear();
  if (_chara) {
    _players.push_back(_chara);
    createStatusLabel(*_chara);
  }
  const size_t n = getObjectLength(_enemyData);
  for (size_t k = 1; k <= n; ++k) {
    const std::string key = std::to_string(k);
    if (!_enemyData.contains(key) || !_enemyData[key].is_object()) continue;
    const auto& rec = _enemyData[key];
    auto f = createChara(key, rec.value("activeChara", std::string("7")), weaponOf(rec));
    if (!f) continue;  // logged by the assembly; the match goes on with the others
    createStatusLabel(*f);
    _players.push_back(f);
  }
  _collisionList.clear();
  // The list holds plain pointers into _players and _obstacles, so it has to be rebuilt whenever
  // either of them changes. Each entry sets one of its two pointers and leaves the other null.
  for (auto& f : _players) _collisionList.push_back({f.get(), nullptr});
  for (auto& o : _obstacles) _collisionList.push_back({nullptr, &o});

  resetGameParams();
  if (_tutorialDone) randomizeStartPos();
  else setTutorialStartPos();
  if (_landscape) _landscape->rotationY = 0;
  // Camera: lens, orbit and the per-stage opening angle.
  setupGameCamera();
  const bool stage2 = static_cast<int>(_currentStage) == 2;
  // The lights of stage 2 stay dark during the fly-in; startGame switches them on.
  if (_landscape && stage2)
    if (auto lights = fetchChildByName("lights", _landscape)) setVisible(lights, false);
  hide({item("mc_pad"), item("mc_pad_A"), item("mc_pad_B")});
  setTimeScale(1);
  listenPad();
  enterScreen(Screen::Ready);
  hideCover(0.3);
  // The focus glides to the player while the camera closes in, and the end of the camera tween
  // starts the match. Without a fighter or focus, a plain delay of the same length does so, and
  // the flow cannot get stuck.
  if (_chara && _focus) {
    tween(_focus, {{"x", _chara->x()}, {"z", _chara->z()}}, 1.5, Ease::SineIn);
    tweenCamera({{"distance", 2200}}, 1.5, Ease::SineIn, [this] { startGame(); });
  } else {
    rt().tweens().delay(1.5, [this] { startGame(); });
  }
  if (!_tutorialDone) showTutorialStep1();
}

void Game::startGame() {
  leaveScreen(Screen::Ready);
  if (_tutorialDone) {
    // Practice matches are not counted. The count is flushed right away, and
    // scheduleFirstPlayNotifications relies on it being zero until the first real match.
    _playCount += 1;
    saveLocalData("_playCount");
    flushLocalData();
    enterScreen(Screen::Game);
  } else {
    enterScreen(Screen::Tutorial);
  }
  if (static_cast<int>(_currentStage) == 2 && _landscape)
    if (auto lights = fetchChildByName("lights", _landscape)) setVisible(lights, true);
  showHowToDrag();
  _lastEndResult.clear();
  _duringGame = true;
  beginFight(drawFightSeed());
  if (_tutorialDone) startReplayRecording();
}

void Game::showHowToDrag() {
  auto hand = item("mc_hand");
  show({item("mc_handTrail"), hand});
  if (!hand) return;
  struct Leg {
    double x0, x1;
    Ease ex;
    double y0, y1;
    Ease ey;
  };
  // Ten legs of 0.2 seconds draw a figure of eight around (310, 790): a loop out to x 130, one out
  // to x 490, then half of the first again. Swapping sine-in and sine-out between the axes bends
  // the straight legs into arcs.
  static constexpr Leg kLegs[10] = {
      {310, 220, Ease::SineIn, 790, 880, Ease::SineOut}, {220, 130, Ease::SineOut, 880, 790, Ease::SineIn},
      {130, 220, Ease::SineIn, 790, 700, Ease::SineOut}, {220, 310, Ease::SineOut, 700, 790, Ease::SineIn},
      {310, 400, Ease::SineIn, 790, 880, Ease::SineOut}, {400, 490, Ease::SineOut, 880, 790, Ease::SineIn},
      {490, 400, Ease::SineIn, 790, 700, Ease::SineOut}, {400, 310, Ease::SineOut, 700, 790, Ease::SineIn},
      {310, 220, Ease::SineIn, 790, 880, Ease::SineOut}, {220, 130, Ease::SineOut, 880, 790, Ease::SineIn},
  };
  // Each leg starts when the previous leg's y tween ends.
  auto leg = std::make_shared<std::function<void(int)>>();
  // The function captures itself weakly, since a strong capture would be a cycle that is never
  // freed.
  std::weak_ptr<std::function<void(int)>> weakLeg = leg;
  *leg = [this, weakLeg](int i) {
    auto hand = item("mc_hand");
    if (!hand) return;
    if (i >= 10) {
      hide({item("mc_handTrail"), hand});
      return;
    }
    const Leg& l = kLegs[i];
    runtime::TweenOptions ox;
    ox.ease = l.ex;
    rt().tweens().to(hand, 0.2, {runtime::TweenProp("x", l.x0, l.x1)}, std::move(ox));
    runtime::TweenOptions oy;
    oy.ease = l.ey;
    // The next leg is held by this completion only: an abort of all tweens ends the chain.
    oy.onComplete = [self = weakLeg.lock(), i] {
      if (self) (*self)(i + 1);
    };
    rt().tweens().to(hand, 0.2, {runtime::TweenProp("y", l.y0, l.y1)}, std::move(oy));
  };
  (*leg)(0);
}

}  // namespace game
