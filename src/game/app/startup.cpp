// Start-up, the frame dispatcher, the cover and the app lifecycle.
#include <algorithm>
#include <cmath>

#include "engine/asset_library.h"
#include "engine/view.h"
#include "game/app/game.h"
#include "game/ui/ui_state.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// The 21 files of the first screen: arenas, characters, the worn weapon, particle effects.
std::vector<std::string> initAssetPaths(const std::string& activeWeapon) {
  std::vector<std::string> p;
  for (int i = 0; i < 4; ++i) p.push_back("assets/awd/landscape" + std::to_string(i) + ".awd");
  for (int i = 0; i < 13; ++i) p.push_back("assets/awd/chara" + std::to_string(i) + ".awd");
  p.push_back("assets/awd/weapon" + activeWeapon + ".awd");
  p.push_back("assets/awp/rain.awp");
  p.push_back("assets/awp/weapon5.awp");
  p.push_back("assets/awp/weapon6.awp");
  return p;
}

// The loading cover's bar: a round-ended fill, built of two caps and a middle stretched
// between them so the ends stay round at any length. Hidden while no file has arrived.
void showLoadingProgress(runtime::Container* cover, int done, int total) {
  auto bar = cover ? std::dynamic_pointer_cast<runtime::Container>(cover->child("mc_loadingBar")) : nullptr;
  if (!bar || total <= 0) return;
  auto start = bar->child("mc_fillStart"), mid = bar->child("mc_fillMid"), end = bar->child("mc_fillEnd");
  if (!start || !mid || !end) return;
  double f = std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
  // The middle is drawn 10 units wide and spans the track less its two caps (372 units).
  constexpr double kMidArt = 10, kMidSpan = 372;
  mid->setScaleX(f * kMidSpan / kMidArt);
  end->setX(start->x() + f * kMidSpan);
  for (const auto& d : {start, mid, end}) d->setVisible(done > 0);
}

void dropLoadingBar(runtime::Container* cover) {
  if (auto bar = cover ? cover->child("mc_loadingBar") : nullptr) bar->removeFromParent();
}

const char* const kGameUI[17] = {"tf_killsTitle", "tf_kills",  "mc_killsFrame", "tf_hitsTitle", "tf_hits",
                                 "mc_hitsFrame",  "mc_pad",    "mc_pad_A",      "mc_pad_B",     "mc_victory",
                                 "tf_countdown",  "tf_revive", "tf_hp50",       "btn_revive",   "btn_quit",
                                 "mc_handTrail",  "mc_hand"};
}  // namespace

void Game::start() {
  // Link settings and the version label.
  _appsPageUrl = settings_.appsPageUrl;
  _storeLandingUrl = settings_.storeLandingUrl;
  _versionLabel = platform_.device->versionLabel();
  // The screen, portrait-normalised.
  double rx = platform_.device->screenResolutionX(), ry = platform_.device->screenResolutionY();
  _w = std::min(rx, ry);
  _h = std::max(rx, ry);
  _gameUI.clear();
  for (const char* n : kGameUI) _gameUI.push_back(item(n));
  // Device classes, each from the screen size.
  _appScale = getAppScale();
  _stageMode = getStageMode();
  _targetFrameRate = getTargetFrameRate();
  _timeRate = _targetFrameRate / 60.0;
  _timeScale = 1;
  // The game catalogue is fixed data of the battle block.
  // The one 3D view, its scene and camera, the orbit focus, the shared asset library.
  _view = std::make_shared<engine::View3D>();
  _scene = _view->scene();
  _camera = _view->camera();
  _focus = std::make_shared<engine::Object3D>("focus");
  _library0 = engine::AssetLibrary::getLibrary(options_.libraryName);
  _view->drawer = [this](engine::View3D& v) {
    if (platform_.view && !platform_.view->drawView(v)) runtime::logDebug("3D view: a draw failed");
  };
  _crossfadeTransition = 0.2;
  _timeMagicScale = 0.2;
  _timeMagicDuration = 18;
  // The nine sound effects are played by name; nothing to create.
  loadLocalData();
  platform_.device->setFrameRate(_targetFrameRate);
  platform_.device->setDrawQuality(platform::DrawQuality::Low);
  if (platform_.sound && platform_.sound->supported()) platform_.sound->setAmbient(true);
  initApp();
  _isMultiplayMode = false;
  ui_->shakeTimer = rt_.createTimer(67, 5);
}

void Game::initApp() {
  initScreen();
  // Local notifications.
  if (platform_.notifications && platform_.notifications->supported()) {
    platform_.notifications->setShowInForeground(true);
    platform_.notifications->createChannel("main_channel", "Main Channel");
    platform_.notifications->setBadge(0);
    scheduleDailyBonusNotifications();
    if (_playCount == 0) scheduleFirstPlayNotifications();
  }
  // Rewarded video.
  if (platform_.rewardedVideo && platform_.rewardedVideo->supported()) {
    platform_.rewardedVideo->initialize(settings_.adAccountId);
    loadRewardedVideoAd();
  }
  // The cloud app and anonymous sign-in (skipped without a cloud service).
  initCloud();
  // Rating prompt: the game asks for reviews itself.
  if (platform_.review && platform_.review->supported()) {
    platform_.review->setStoreIds(settings_.appleStoreId, settings_.androidStoreId);
    platform_.review->setAutoPrompt(false);
  }
  createCover();
  createSharedBitmapData();
  for (const char* path :
       {"mc_home.btn_ranking", "mc_home.btn_weapon", "mc_home.btn_start", "mc_home.btn_chara", "mc_home.btn_multiplay",
        "mc_stages.btn_start", "mc_stages.btn_unlock", "mc_stages.btn_back", "btn_timeMagic",
        "mc_stages.mc_list.mc_stage3.btn_info", "mc_multiplay.btn_back", "mc_multiplay.btn_select",
        "mc_multiplay.btn_start", "mc_multiplay.btn_rematch", "mc_multiplay.btn_change", "mc_closet.btn_back",
        "mc_closet.btn_select", "mc_closet.btn_unlock", "mc_closet.btn_unlock2", "mc_result.btn_claim3x",
        "mc_result.btn_claim", "btn_revive", "mc_dailyBonus.btn_claim"}) {
    if (auto b = itemAs<runtime::Button>(path)) convertButtonToBitmap(b);
  }
  if (auto frame = item("mc_ranking.mc_list.mc_frame")) convertObjectsToBitmap({frame});
  for (const char* n : {"mc_frame", "tf_ranking", "tf_nickname", "tf_bestScore"})
    if (auto i = item(std::string("mc_ranking.mc_list.") + n)) i->setVisible(false);
  disableTouchAll(root());
  _cover->setTouchEnabled(true);
  root().setTouchChildren(true);  // so that touches reach the cover
  hide({item("mc_stages"), item("mc_closet"), item("mc_multiplay"), item("mc_result"), item("mc_ranking")});
  if (auto r = item("mc_ranking")) r->setX(20);
  hide({item("mc_houseAdFrame"), item("mc_dailyBonus"), item("tf_tutorial"), item("tf_tutorialDone"),
        item("btn_tutorialDone")});
  hide(_gameUI);
  localizeTexts();
  initStageScroll();
  if (auto v = itemAs<runtime::TextField>("mc_home.tf_version")) v->setText("v." + _versionLabel);
  std::vector<std::shared_ptr<runtime::DisplayObject>> templates{item("tf_nickname"), item("mc_home.btn_help")};
  for (int n = 1; n <= 9; ++n) templates.push_back(item("mc_lv" + std::to_string(n)));
  hide(templates);
  hideTimeMagicUI();
  _view->backgroundColor = 0x517A51;
  _camera->nearPlane = 20;
  _camera->farPlane = 20000;
  _scene->addChild(_focus);
  _library0->enableParser(engine::FileKind::Model);
  _library0->enableParser(engine::FileKind::Particles);
  loadInitAssets();
}

void Game::loadInitAssets() {
  _library0->setReader([this](const std::string& path, engine::AssetLibrary::ReadDone done) {
    files_.readAsset(path, [done = std::move(done)](runtime::FileResult r) mutable {
      done(r.ok, std::move(r.data), r.error);
    });
  });
  libraryListener_ = _library0->addListener([this](const engine::LoadEvent& ev) { onFileLoaded(ev.path, ev.ok, ev.message); });
  auto paths = initAssetPaths(_activeWeapon);
  _numLoadingFiles = static_cast<int>(paths.size());
  showLoadingProgress(_cover.get(), 0, _numLoadingFiles);
  for (const auto& p : paths) _library0->load(p);
}

void Game::onFileLoaded(const std::string& path, bool ok, const std::string& error) {
  if (!ok) {
    // Nothing can be played without it: stay on the loading cover, and say which file and why.
    std::string line = path + ": " + (error.empty() ? "could not be read" : error);
    runtime::logError("start-up file failed: " + line);
    startupErrors_.push_back(line);
    if (loadError_) {
      std::string all;
      for (const auto& e : startupErrors_) all += (all.empty() ? "" : "\n") + e;
      loadError_->setText(all);
      loadError_->setVisible(true);
    }
    return;
  }
  onLoadInitAssets();
}

void Game::onLoadInitAssets() {
  const int total = static_cast<int>(initAssetPaths(_activeWeapon).size());
  showLoadingProgress(_cover.get(), total - --_numLoadingFiles, total);
  if (_numLoadingFiles > 0) return;
  if (libraryListener_) _library0->removeListener(libraryListener_);
  libraryListener_ = 0;
  // Arena, particles, weather.
  initGround();
  initLandscape(static_cast<int>(_currentStage));
  initParticles();
  showSunny();
  if (!_tutorialDone) startTutorial();
  else showHome();
  // The first call measures from before start-up, so it is not drawn.
  renderHandle_ = rt_.frameEvent().add([this] { render(); });
  _renderLoop = true;
  platform_.lifecycle->setOnDeactivate([this] { onDeactivate(); });
  startupDone_ = true;
}

void Game::render() {
  int64_t now = rt_.nowMs();
  int64_t dt = now - static_cast<int64_t>(_lastFrameTime);
  // Two calls within one millisecond count as on time rather than dividing by zero.
  int64_t rate = dt > 0 ? 1000 / dt : 1000;
  _lastFrameTime = static_cast<double>(now);
  lastLoop_ = runScreenLoop();
  // A late frame skips the 3D view so that the next can catch up, but never two in a row: a
  // device that cannot keep the pace would otherwise see the arena stand still. The first call
  // after start-up or a return measures from before it and is no late frame of a run.
  const bool late = rate < 0.8 * _targetFrameRate;
  if (!late || viewSkipped_) drawViewNow();
  else viewSkipped_ = !firstCallAfterPause_;
  firstCallAfterPause_ = false;
}

int Game::runScreenLoop() {
  const Screen running = screen_;  // a loop may leave its screen
  switch (running) {
    case Screen::None: break;
    case Screen::Game: gameLoop(); break;
    case Screen::Tutorial: tutorialLoop(); break;
    case Screen::Home: homeLoop(); break;
    case Screen::Closet1: closet1Loop(); break;
    case Screen::Closet2: closet2Loop(); break;
    case Screen::Ready: readyLoop(); break;
    case Screen::SelectChara: selectCharaLoop(); break;
    case Screen::SelectWeapon: selectWeaponLoop(); break;
    case Screen::MultiplayReady: multiplayReadyLoop(); break;
    case Screen::MultiplayGame: multiplayGameLoop(); break;
  }
  return static_cast<int>(running);
}

void Game::drawViewNow() {
  ++drawCount_;
  viewSkipped_ = false;
  try {
    _view->render();
  } catch (...) {
    // A failed draw costs one frame's picture, nothing else.
  }
}

void Game::createCover() {
  _cover = runtime::Container::create("cover");
  auto bd = std::make_shared<runtime::BitmapData>(852, 1386, 0xFF333366);
  auto bmp = runtime::Bitmap::create(bd, "bitmap");
  bmp->setPosition(-106, -125);
  _cover->addChild(bmp);
  if (auto loading = item("tf_loading")) {
    _cover->addChild(loading);
    loading->setX(0);
    loading->setY(568 - loading->height() / 2);
    // Why the game cannot go on, when a start-up file is missing: under the loading text.
    loadError_ = runtime::TextField::create("tf_loadError");
    loadError_->setBox(600, 300);
    double below = loading->y() + loading->height();
    // The start-up progress bar sits under the loading text, the error under both.
    if (auto bar = item("mc_loadingBar")) {
      _cover->addChild(bar);
      below = std::max(below, bar->y() + 28);
    }
    loadError_->setPosition(20, below + 10);
    runtime::TextFormat f;
    f.size = 20;
    f.color = 0xFFC0C0;
    f.align = runtime::TextAlign::Center;
    loadError_->setFormat(f);
    loadError_->setMultiline(true);
    loadError_->setWordWrap(true);
    loadError_->setVisible(false);
    _cover->addChild(loadError_);
  }
  root().addChild(_cover);
}

void Game::showCover(double fadeSec, std::function<void()> onClose, double setAlpha) {
  // A fade still running from an earlier show or hide must not act on the cover any more.
  if (coverTween_) rt_.tweens().abort(coverTween_);
  coverTween_ = 0;
  _cover->setAlpha(setAlpha);
  root().addChild(_cover);  // to the top
  drawViewNow();
  if (fadeSec > 0) {
    runtime::TweenOptions o;
    o.onComplete = [this, onClose = std::move(onClose)] {
      coverTween_ = 0;
      if (onClose) onClose();
    };
    coverTween_ = rt_.tweens().to(_cover, fadeSec, {runtime::TweenProp("alpha", 0, setAlpha)}, std::move(o));
  }
}

void Game::hideCover(double fadeSec, std::function<void()> onClose) {
  if (!_cover || !_cover->parent()) return;
  if (coverTween_) rt_.tweens().abort(coverTween_);
  coverTween_ = 0;
  drawViewNow();
  if (fadeSec <= 0) {
    _cover->removeFromParent();
    dropLoadingBar(_cover.get());
    return;
  }
  runtime::TweenOptions o;
  o.onComplete = [this, onClose = std::move(onClose)] {
    coverTween_ = 0;
    _cover->removeFromParent();
    dropLoadingBar(_cover.get());  // start-up is over: later screen changes show no bar
    if (onClose) onClose();
  };
  coverTween_ = rt_.tweens().to(_cover, fadeSec, {runtime::TweenProp("alpha", 1, 0)}, std::move(o));
}

void Game::createSharedBitmapData() {
  auto coin = item("icon_coin");
  if (!coin) return;
  auto bmp = convertToBitmap(coin);
  _coinBitmapData = bmp->bitmapData();
  remove(coin);
}

void Game::onDeactivate() {
  platform_.lifecycle->setOnDeactivate({});
  if (_renderLoop && renderHandle_ >= 0) {
    rt_.frameEvent().remove(renderHandle_);
    renderHandle_ = -1;
  }
  pauseReviveCountdown();
  rt_.tweens().pauseAll();
  pauseFighterAnimators();
  pauseParticles();
  rt_.stage().cancelTouches();  // a finger down while leaving never comes up
  platform_.lifecycle->setOnActivate([this] { onActivate(); });
}

void Game::onActivate() {
  platform_.lifecycle->setOnActivate({});
  if (platform_.notifications && platform_.notifications->supported()) {
    platform_.notifications->setBadge(0);
    scheduleDailyBonusNotifications();
  }
  resumeFighterAnimators();
  rt_.tweens().resumeAll();
  resumeReviveCountdown();
  if (_renderLoop && renderHandle_ < 0) {
    renderHandle_ = rt_.frameEvent().add([this] { render(); });
    firstCallAfterPause_ = true;
  }
  resumeParticles();
  signInAgainIfDue();
  testTimeIsCorrect([this] { updateConditions(); }, false);
  platform_.lifecycle->setOnDeactivate([this] { onDeactivate(); });
}

}  // namespace game
