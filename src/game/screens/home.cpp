// The home screen: the hub between matches, its header, controls and settings tray.
#include <cmath>

#include "engine/scene.h"
#include "game/app/game.h"
#include "game/duel/online.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"
#include "runtime/tween.h"

namespace game {

namespace {

// How far down the daily-bonus panel moves when the home screen takes it over from the results.
constexpr double kBonusOnHomeY = 190;
// The paths disableHomeControls walks to take the click handlers off. It has to name the same nine
// items that enableHomeControls listens on, since a control added there but not here would keep
// its old handler and gain another on the next enable.
const char* const kHomeControls[] = {"mc_home.btn_start",  "mc_home.btn_multiplay", "mc_home.btn_chara",
                                     "mc_home.btn_weapon", "mc_home.btn_config",    "mc_home.btn_ranking",
                                     "mc_home.btn_help",   "btn_timeMagic",          "mc_home.btn_online"};
// The settings buttons that open and close together. showHome hides them so the tray starts
// closed, and switchConfig reads btn_share alone to tell whether the tray is open.
const char* const kTray[] = {"mc_home.btn_audio", "mc_home.btn_haptic", "mc_home.btn_share", "mc_home.btn_apps"};

// A path with no item, or with an item that is not a text field, is skipped without a message.
void setText(Game& g, const std::string& path, const std::string& text) {
  if (auto t = g.itemAs<runtime::TextField>(path)) t->setText(text);
}

// Rounds to the nearest integer, halves away from zero, so 2.5 reads "3". The cast to an integer
// also keeps std::to_string from printing six decimals.
std::string whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }
}  // namespace

// Builds the whole screen and lifts the cover only at the end. Before the first match (_playCount
// is 0) it is a reduced screen: the extras stay hidden, no scores are sent and the time-magic
// offer is not brought up.
void Game::showHome() {
  ++flow_.homeSeamCalls;
  for (const char* n : kTray) hide({item(n)});
  const bool first = _playCount == 0;
  std::vector<runtime::DisplayPtr> extras;
  for (const char* n : {"mc_home.btn_weapon", "mc_home.btn_chara", "mc_home.btn_multiplay", "mc_home.tf_multiplay",
                        "mc_home.btn_online", "mc_home.tf_online",
                        "mc_home.mc_rankingFrame", "mc_home.tf_rankingTitle", "mc_home.tf_todayWins",
                        "mc_home.tf_todayKills", "mc_home.btn_ranking"})
    extras.push_back(item(n));
  if (first) hide(extras);
  else show(extras);
  // The help page exists only when the configuration gives one for a Japanese device.
  if (auto h = item("mc_home.btn_help")) h->setVisible(_helpUrlJapanese.has_value() && isJapanese());
  show({item("mc_home"), item("mc_header")});
  createHouseAds("mc_home");
  playMusic("MenuBGM");

  // Called only to fill the cache in restingSpot. The places must be read now, before a bounce or
  // a coin hop has moved the items.
  for (const char* rest : {"btn_timeMagic", "icon_clock", "mc_header.icon_coin"}) restingSpot(rest);
  // An unclaimed daily bonus from the result screen comes along onto the home screen, where it
  // sits lower: between the time-magic offer and the start button.
  if (auto bonus = itemAs<runtime::Container>("mc_dailyBonus"); bonus && bonus->visible()) {
    // Moved under mc_home before its y is set, so that the new height is applied with the panel
    // already in its new parent.
    if (auto home = itemAs<runtime::Container>("mc_home")) home->addChild(bonus);
    bonus->setY(kBonusOnHomeY);
    bonus->setTouchChildren(true);
  }

  // Without animation the label jumps to the balance, and any counting steps still scheduled are
  // cancelled.
  updateCoinLabel(false);
  updateWinsLabel();
  updateKillsLabel();
  updateTodayWins(0);
  updateTodayKills(0);

  signInAgainIfDue();
  if (!first) sendScoresAndGetRanking();

  rebuildOwnFighter();
  // The rebuild may leave no fighter, hence the check. Otherwise the fighter is put back at the
  // origin, facing forward, whatever the last match left behind.
  if (_chara) {
    _chara->setX(0);
    _chara->setZ(0);
    _chara->setRotationY(0);
    playIdle(*_chara);
  }
  setupHomeCamera();
  if (_landscape) _landscape->rotationY = 45;  // the home backdrop, as on the way back from a duel

  // homeLoop counts frames from here, so the rhythm of the time-magic bounce restarts with each
  // visit.
  _currentFrame = 0;
  enterScreen(Screen::Home);
  enableHomeControls();
  if (!first) showTimeMagicUI();
  hideCover(0.3);
}

// Sends the all-time totals, then today's bests, and asks for the boards last, after the player's
// own scores have been handed over.
void Game::sendScoresAndGetRanking() {
  platform::Cloud* cloud = platform().cloud;
  // True when there is no cloud or nobody is signed in at this moment. The sending and fetching
  // below are called either way.
  online_.rankingWanted = !(cloud && cloud->isSignedIn());
  // The stage-3 entry as it stands: -1 while the stage is locked.
  const double hell = _stageWins.size() > 3 ? _stageWins[3] : 0;
  sendAllTimeBestScore(_sumWins, _sumKills, hell);
  // The date stored with today's kills goes out with the scores. The current date stands in when
  // the record is not an object or has no text date.
  std::string date = _todayKills.is_object() && _todayKills.contains("date") && _todayKills["date"].is_string()
                         ? _todayKills["date"].get<std::string>()
                         : getDateString();
  // The type is tested before the value is read because nlohmann's value() throws on a non-object
  // and on a stored value that cannot become a double. A missing key passes the test through its
  // default and gives 0.
  double tw = _todayWins.is_object() && _todayWins.value("bestScore", nlohmann::json(0)).is_number()
                  ? _todayWins.value("bestScore", 0.0)
                  : 0;
  double tk = _todayKills.is_object() && _todayKills.value("bestScore", nlohmann::json(0)).is_number()
                  ? _todayKills.value("bestScore", 0.0)
                  : 0;
  sendTodayBestScore(tw, tk, date);
  getRanking();
}

// Runs once per frame; the counter goes up at the end, so the first frame after showHome is frame
// 0.
void Game::homeLoop() {
  if (_chara) updateInnerObjectPos(*_chara);
  if (auto st = item("mc_stages"); st && st->visible()) stagesLoop();
  auto tm = item("btn_timeMagic");
  // One and a half seconds in frames: 90 at a target of 60. The test for every > 0 below guards
  // the modulo against a frame rate that rounds to zero.
  const int every = static_cast<int>(std::lround(1.5 * getTargetFrameRate()));
  if (!_lastResult && tm && tm->visible() && every > 0 && static_cast<int64_t>(_currentFrame) % every == 0) {
    // The bounce is given the cached place and not the current one, so a bounce that starts during
    // another cannot shift the button for good.
    const RestSpot at = restingSpot("btn_timeMagic");
    bounce(tm, at.x, at.y, at.w, at.h);
  }
  _currentFrame += 1;
}

// The first call for a path stores the item's position and size. Later calls return that stored
// copy even if the item has moved since, so the first call must come while the item is at rest.
Game::RestSpot Game::restingSpot(const std::string& path) {
  if (auto it = screens_.spots.find(path); it != screens_.spots.end()) return it->second;
  RestSpot s;
  if (auto i = item(path)) s = {i->x(), i->y(), i->width(), i->height()};
  return screens_.spots[path] = s;
}

// Takes the old handlers off first, so calling this twice does not make one tap fire twice.
void Game::enableHomeControls() {
  disableHomeControls();
  addMouseListener(item("mc_home.btn_start"), "click", [this](bool t) { showStages(t); });
  addMouseListener(item("mc_home.btn_config"), "click", [this](bool t) { switchConfig(t); });
  addMouseListener(item("mc_home.btn_help"), "click", [this](bool t) { showHelp(t); });
  addMouseListener(item("btn_timeMagic"), "click", [this](bool t) { showRewardedVideo("btn_timeMagic", t); });
  addMouseListener(item("mc_home.btn_multiplay"), "click", [this](bool t) { loadMultiplay(t); });
  addMouseListener(item("mc_home.btn_online"), "click", [this](bool t) { onlineDuel().openLobby(t); });
  addMouseListener(item("mc_home.btn_chara"), "click", [this](bool t) { loadCloset1(t); });
  addMouseListener(item("mc_home.btn_weapon"), "click", [this](bool t) { loadCloset2(t); });
  addMouseListener(item("mc_home.btn_ranking"), "click", [this](bool t) { showRanking(t); });
}

void Game::disableHomeControls() {
  for (const char* p : kHomeControls) removeMouseListener(item(p), "click");
}

// Animated, the label counts from the number it shows to the balance in ten steps, 100 ms apart,
// the first with no delay and the last after 900 ms, while the coin icon hops.
void Game::updateCoinLabel(bool animated) {
  auto tf = itemAs<runtime::TextField>("mc_header.tf_coin");
  if (!tf) return;
  // Steps left from an earlier count would otherwise write their older numbers over the new ones.
  for (auto id : screens_.coinSteps) rt().scheduler().cancel(id);
  screens_.coinSteps.clear();
  if (!animated) {
    tf->setText(whole(_ownedCoins));
    return;
  }
  double before = 0;
  try {
    before = std::stod(tf->text());
  } catch (...) {
    before = _ownedCoins;  // an unreadable label counts from the balance itself
  }
  const double gap = _ownedCoins - before;
  // Truncated so that the steps are whole coins. From 130 to 255 the gap is 125 and the unit 12,
  // giving 142, 154 and so on up to 238 at step nine; step ten writes 255 itself and absorbs the
  // remainder. A falling balance gives a negative unit and counts down.
  const double unit = std::trunc(gap / 10);
  rt().tweens().completeAll();
  // The scheduled steps hold only a weak reference, so they do not keep the label alive and do
  // nothing once it is gone.
  std::weak_ptr<runtime::TextField> weak = tf;
  for (int i = 1; i <= 10; ++i) {
    const double shown = i < 10 ? before + unit * i : _ownedCoins;
    screens_.coinSteps.push_back(rt().callLater(100 * (i - 1), [weak, shown] {
      if (auto t = weak.lock()) t->setText(whole(shown));
    }));
  }
  auto icon = item("mc_header.icon_coin");
  if (!icon) return;
  // A negative value means the height has not been read yet. It is kept after the first animated
  // call, since later calls may find the icon in mid-hop.
  if (screens_.coinIconY < 0) screens_.coinIconY = icon->y();
  const double low = screens_.coinIconY, high = low - 10;
  runtime::TweenOptions up;
  up.ease = runtime::Ease::QuartOut;
  // Three rises of 10 units, starting at 0, 0.2 and 0.4 s. Each names its own start height, so the
  // icon begins every hop from its resting place; the tween below brings it down at 0.6 s.
  for (int i = 0; i < 3; ++i) {
    up.delay = 0.2 * i;
    rt().tweens().to(icon, 0.2, {runtime::TweenProp("y", low, high)}, up);
  }
  runtime::TweenOptions down;
  down.ease = runtime::Ease::BounceOut;
  down.delay = 0.6;
  rt().tweens().to(icon, 0.2, {runtime::TweenProp("y", high, low)}, down);
}

void Game::updateWinsLabel() { setText(*this, "mc_header.tf_wins", whole(_sumWins)); }
void Game::updateKillsLabel() { setText(*this, "mc_header.tf_kills", whole(_sumKills)); }

// A toggle whose state is the visibility of btn_share. Opening adds the four click handlers and
// closing removes them again.
void Game::switchConfig(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  auto share = item("mc_home.btn_share");
  if (share && share->visible()) {
    for (const char* n : kTray) {
      hide({item(n)});
      removeMouseListener(item(n), "click");
    }
    return;
  }
  // Full alpha means on and 0.2 means off. switchAudio and switchHaptic read the alpha back to
  // decide which way to flip, so it must match the saved flags here.
  if (auto a = item("mc_home.btn_audio")) a->setAlpha(_soundOn ? 1 : 0.2);
  if (auto h = item("mc_home.btn_haptic")) h->setAlpha(_hapticOn ? 1 : 0.2);
  show({item("mc_home.btn_audio"), item("mc_home.btn_share"), item("mc_home.btn_apps")});
  addMouseListener(item("mc_home.btn_audio"), "click", [this](bool t) { switchAudio(t); });
  addMouseListener(item("mc_home.btn_haptic"), "click", [this](bool t) { switchHaptic(t); });
  addMouseListener(item("mc_home.btn_share"), "click", [this](bool t) { showShareSheet(t); });
  addMouseListener(item("mc_home.btn_apps"), "click", [this](bool t) { showOurApps(t); });
}

void Game::switchAudio(bool byTouch) {
  auto b = item("mc_home.btn_audio");
  if (!b) return;
  if (b->alpha() < 1) {
    b->setAlpha(1);
    _soundOn = true;
  } else {
    b->setAlpha(0.2);
    _soundOn = false;
  }
  saveLocalData("_soundOn");
  flushLocalData();
  // Called with the current track once the flag has changed, so the music request is made under
  // the new setting, as is the click sound after it.
  playMusic(_musicTrack);
  if (byTouch) playSE(_clickSE);
}

void Game::switchHaptic(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  auto b = item("mc_home.btn_haptic");
  if (!b) return;
  if (b->alpha() < 1) {
    b->setAlpha(1);
    _hapticOn = true;
  } else {
    b->setAlpha(0.2);
    _hapticOn = false;
  }
  saveLocalData("_hapticOn");
  flushLocalData();
}

std::string Game::shareText() const {
  if (isJapanese()) return "刃で戦うシンプルなバトロワ『Zanmora』\n\n無料ダウンロード " + _storeLandingUrl;
  return "Be the last one standing with your blade!\n\nDownload free #Zanmora " + _storeLandingUrl;
}

void Game::showShareSheet(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  if (platform().share && platform().share->supported()) platform().share->shareText(shareText());
}

void Game::showOurApps(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  if (platform().browser && platform().browser->supported() && !_appsPageUrl.empty())
    platform().browser->openUrl(_appsPageUrl);
}

void Game::showHelp(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  // Opens the page only if one is configured and a browser is available; the event below is logged
  // in either case.
  if (_helpUrlJapanese && platform().browser && platform().browser->supported())
    platform().browser->openUrl(*_helpUrlJapanese);
  logEvent("show_help", {{"daysFromInstall", getDaysFromInstall()}});
}

// Fractional days: 129,600,000 ms after the install date gives 1.5.
double Game::getDaysFromInstall() const {
  return static_cast<double>(rt_.clock().epochMs() - _installDate) / 86400000.0;
}

// Called by the registrar member while Game is being constructed. The lambdas read the fields only
// when they are invoked, so each query sees the current value; a phase of -1 means there is no
// stage scroll.
void Game::registerScreensState() {
  using nlohmann::json;
  StateRegistry& s = state();
  s.add("_stageWins", [this] { return json(_stageWins); });
  s.add("_soundOn", [this] { return json(_soundOn); });
  s.add("_musicTrack", [this] { return json(_musicTrack); });
  s.add("_hapticOn", [this] { return json(_hapticOn); });
  s.add("_sumWins", [this] { return json(_sumWins); });
  s.add("stageScroll.phase", [this] { return json(_stageScroll ? static_cast<int>(_stageScroll->phase()) : -1); });
}

}  // namespace game
