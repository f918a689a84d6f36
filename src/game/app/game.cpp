/*
 * Sets up and tears down the game's shell, takes in its settings and layout, and publishes its
 * fields for reading by name. The constructor seeds the random generator and registers the
 * getters, so state can be read before any layout is loaded. Settings and layout then arrive
 * through separate calls, and the layout is built into the stage root shared with the runtime. The
 * destructor detaches the callbacks held by longer-lived objects.
 */
#include "game/app/game.h"

#include <algorithm>

#include "engine/asset_library.h"
#include "engine/view.h"
#include "game/ui/layout.h"
#include "game/ui/ui_state.h"
#include "runtime/local_store.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

Game::Game(runtime::Runtime& rt, runtime::Files& files, const platform::Platform& platform, GameOptions options)
    : rt_(rt),
      files_(files),
      platform_(platform),
      options_(std::move(options)),
      state_(std::make_unique<StateRegistry>()),
      root_(rt.stagePtr()),
      ui_(std::make_unique<UiState>()) {
  // A seed of 0 means none was chosen, so the clock supplies one; any other value makes the
  // generator's sequence repeatable.
  uint64_t seed = options_.seed ? options_.seed : static_cast<uint64_t>(rt.clock().epochMs());
  ui_->rng.seed(seed);
  registerAppState();
}

Game::~Game() {
  // The handle starts at -1, so a negative value means no frame listener was added and there is
  // nothing to remove.
  if (renderHandle_ >= 0) rt_.frameEvent().remove(renderHandle_);
  // The model library outlives the game: it must not call back into it.
  if (_library0) {
    // Here 0 means no listener. The reader is cleared in either case, because a reader such as the
    // one from runtimeReader holds a plain reference to the file service.
    if (libraryListener_) _library0->removeListener(libraryListener_);
    _library0->setReader({});
  }
  if (platform_.lifecycle) {
    // Empty functions replace the handlers, so a later activate or deactivate event cannot reach a
    // destroyed game.
    platform_.lifecycle->setOnActivate({});
    platform_.lifecycle->setOnDeactivate({});
  }
  // Confetti pieces still on screen have their own frame listeners on the runtime's event, and
  // these must go before the pieces do.
  for (auto& c : ui_->confetti)
    if (c->frameListener) rt_.frameEvent().remove(c->frameListener);
}

runtime::Container& Game::root() { return *root_; }

std::shared_ptr<runtime::DisplayObject> Game::item(const std::string& path) const {
  return ui::findItem(*root_, path);
}

void Game::loadSettings(const nlohmann::json& s) {
  // Anything but a JSON object leaves the current settings untouched.
  if (!s.is_object()) return;
  auto str = [&](const char* key, std::string& out) {
    // A key that is missing or not a string keeps its previous value, so a partial file is
    // accepted and a wrong type raises no error.
    if (auto it = s.find(key); it != s.end() && it->is_string()) out = it->get<std::string>();
  };
  str("appsPageUrl", settings_.appsPageUrl);
  str("storeLandingUrl", settings_.storeLandingUrl);
  str("adAccountId", settings_.adAccountId);
  str("rewardedVideoUnitId", settings_.rewardedVideoUnitId);
  str("appleStoreId", settings_.appleStoreId);
  str("androidStoreId", settings_.androidStoreId);
  str("timeServiceHost", settings_.timeServiceHost);
  str("houseAdBase", settings_.houseAdBase);
}

std::optional<std::string> Game::loadLayout(const std::string& fileName, const std::string& text) {
  // Art is drawn once at the device's interface scale (start-up sets the same screen fields again).
  double rx = platform_.device->screenResolutionX(), ry = platform_.device->screenResolutionY();
  // The shorter side is taken as the width whatever the device's orientation: 1136 by 640 gives _w
  // = 640 and _h = 1136.
  _w = std::min(rx, ry);
  _h = std::max(rx, ry);
  // A positive artScale overrides the device's scale; zero or a negative value falls back to
  // getAppScale().
  double scale = options_.artScale > 0 ? options_.artScale : getAppScale();
  // A returned string is the failure message; an empty optional means the layout was built.
  if (auto e = ui::buildLayout(fileName, text, *root_, scale)) return e->message();
  return std::nullopt;
}

// Each getter captures this and reads its field when called, so values are current rather than
// copied at registration. This relies on Game being neither copyable nor movable, and on the
// registry not being used after the game is gone.
void Game::registerAppState() {
  using nlohmann::json;
  auto& s = *state_;
  s.add("_w", [this] { return json(_w); });
  s.add("_h", [this] { return json(_h); });
  s.add("_appScale", [this] { return json(_appScale); });
  s.add("_stageMode", [this] { return json(_stageMode); });
  s.add("_targetFrameRate", [this] { return json(_targetFrameRate); });
  s.add("_timeRate", [this] { return json(_timeRate); });
  s.add("_timeScale", [this] { return json(_timeScale); });
  s.add("_currentFrame", [this] { return json(_currentFrame); });
  s.add("_numLoadingFiles", [this] { return json(_numLoadingFiles); });
  s.add("_renderLoop", [this] { return json(_renderLoop); });
  s.add("_isMultiplayMode", [this] { return json(_isMultiplayMode); });
  s.add("startup.done", [this] { return json(startupDone_); });
  s.add("startup.errors", [this] { return json(startupErrors_); });
  s.add("view.draws", [this] { return json(drawCount_); });
  s.add("render.lastLoop", [this] { return json(lastLoop_); });
  // The cover may exist without being shown; it counts as shown only while it has a parent.
  s.add("cover.shown", [this] { return json(_cover && _cover->parent() != nullptr); });
  // A screen's old flag name answers whether that screen is up.
  for (const auto& n : kScreenNames) s.add(n.state, [this, which = n.screen] { return json(screen_ == which); });
  // The profile: each field under its own name.
  s.add("_tutorialDone", [this] { return json(_tutorialDone); });
  s.add("_playCount", [this] { return json(_playCount); });
  s.add("_installDate", [this] { return json(_installDate); });
  s.add("_initialNickname", [this] { return json(_initialNickname); });
  s.add("_nickname", [this] { return json(_nickname); });
  s.add("_sumWins", [this] { return json(_sumWins); });
  s.add("_sumKills", [this] { return json(_sumKills); });
  // This field and the next are already JSON objects, so they are returned as copies without
  // conversion.
  s.add("_todayWins", [this] { return _todayWins; });
  s.add("_todayKills", [this] { return _todayKills; });
  s.add("_ownedCoins", [this] { return json(_ownedCoins); });
  s.add("_activeChara", [this] { return json(_activeChara); });
  s.add("_activeWeapon", [this] { return json(_activeWeapon); });
  s.add("_ownedCharas", [this] { return json(_ownedCharas); });
  s.add("_ownedWeapons", [this] { return json(_ownedWeapons); });
  s.add("_soundOn", [this] { return json(_soundOn); });
  s.add("_hapticOn", [this] { return json(_hapticOn); });
  s.add("_lastResult", [this] { return json(_lastResult); });
  s.add("_actionInterval", [this] { return json(_actionInterval); });
  s.add("_currentStage", [this] { return json(_currentStage); });
  s.add("_stageWins", [this] { return json(_stageWins); });
  s.add("_weapon6ConditionDates", [this] { return json(_weapon6ConditionDates); });
  // An unclaimed bonus reads as null, which keeps it distinct from a claim date of 0.
  s.add("_dailyBonusClaimedDate",
        [this] { return _dailyBonusClaimedDate ? json(*_dailyBonusClaimedDate) : json(nullptr); });
  s.add("_timeMagicOn", [this] { return json(_timeMagicOn); });
  s.add("_multiplayCount", [this] { return json(_multiplayCount); });
}

}  // namespace game
