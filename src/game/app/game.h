#pragma once
// The controller: one object owning all game state, screens and 3D objects for the life of the
// app. Each subsystem defines its operations in its own folder and keeps its declarations in its
// own block below (edit only your block; keep edits small).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/platform/platform.h"
#include "game/platform/cloud.h"
#include "game/platform/settings.h"
#include "game/app/screen.h"
#include "game/app/state_registry.h"
#include "game/battle/battle.h"
#include "game/ui/scroll.h"

#include "runtime/display.h"

namespace runtime {
class Runtime;
class Files;
class Timer;
class LocalStore;
}  // namespace runtime

namespace engine {
class View3D;
class Scene3D;
class Camera3D;
class Object3D;
class HoverCamera;
class AssetLibrary;
}  // namespace engine

namespace game {


struct UiState;
class OnlineDuel;

// What the host (a backend) hands to the game besides the platform services.
struct GameOptions {
  std::string assetsDir;   // shipped files (the layout, settings, models)
  std::string dataDir;     // the player's private storage
  std::string serverUrl;   // empty = embedded cloud on loopback
  uint64_t seed = 0;       // 0 = seeded from the clock
  double artScale = 0;     // pixels per unit for layout art; 0 = the device's interface scale
  std::string libraryName = "main";  // tests that boot several games in one process vary it
};

class Game {
 public:
  Game(runtime::Runtime& rt, runtime::Files& files, const platform::Platform& platform,
       GameOptions options);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  runtime::Runtime& rt() { return rt_; }
  runtime::Files& files() { return files_; }
  const platform::Platform& platform() const { return platform_; }
  const GameOptions& options() const { return options_; }
  StateRegistry& state() { return *state_; }

  // ==================================================================== app (shell)
  // Start-up, dispatcher, lifecycle, cover, saved profile.
 public:
  // Before start(): the build settings and the interface layout (an error names the file, the
  // item and the problem; the game must not start then).
  void loadSettings(const nlohmann::json& settings);
  std::optional<std::string> loadLayout(const std::string& fileName, const std::string& text);
  void start();  // the entry point: start-up A
  void initApp();
  void loadInitAssets();
  void onLoadInitAssets();
  void render();
  void onDeactivate();
  void onActivate();
  void showCover(double fadeSec = 0, std::function<void()> onClose = {}, double setAlpha = 1);
  void hideCover(double fadeSec = 0, std::function<void()> onClose = {});
  void createCover();
  void createSharedBitmapData();
  void loadLocalData();
  // Writes one profile field back into the record under its own name; flushLocalData persists.
  void saveLocalData(const std::string& key);
  void flushLocalData();

  // Start-up progress, for the hosts, the driver and tests.
  bool startupDone() const { return startupDone_; }
  int loadingFilesLeft() const { return _numLoadingFiles; }
  const std::string& stageMode() const { return _stageMode; }
  const std::vector<std::string>& startupErrors() const { return startupErrors_; }
  int64_t drawCount() const { return drawCount_; }

  // Screen fields
  double _w = 0, _h = 0;
  double _appScale = 2;
  std::string _stageMode;
  // _targetFrameRate, _timeRate, _timeScale, _lastFrameTime and _currentFrame are shared with
  // the frame simulation and declared in the battle block.
  std::string _appsPageUrl, _storeLandingUrl, _versionLabel;

  // The screen whose loop runs each frame. Entering one leaves whichever was up; leaving a
  // screen that is no longer up changes nothing.
  Screen screen() const { return screen_; }
  bool onScreen(Screen s) const { return screen_ == s; }
  void enterScreen(Screen s) { screen_ = s; }
  void leaveScreen(Screen s) {
    if (screen_ == s) screen_ = Screen::None;
  }
  bool _renderLoop = false;

  std::shared_ptr<runtime::Container> _cover;
  std::shared_ptr<runtime::BitmapData> _coinBitmapData;
  std::vector<std::shared_ptr<runtime::DisplayObject>> _gameUI;
  std::shared_ptr<engine::View3D> _view;
  std::shared_ptr<engine::Scene3D> _scene;
  std::shared_ptr<engine::Camera3D> _camera;
  std::shared_ptr<engine::Object3D> _focus;
  std::shared_ptr<engine::AssetLibrary> _library0;
  double _crossfadeTransition = 0.2;  // seconds of cross-fade between clips
  int _numLoadingFiles = 0;
  bool _isMultiplayMode = false;
  double _timeMagicScale = 0.2;
  double _timeMagicDuration = 18;

  // The saved profile (same names as the record's keys).
  bool _tutorialDone = false;
  double _playCount = 0;
  int64_t _installDate = 0;  // ms since 1970
  std::string _initialNickname;
  std::string _nickname;
  double _sumWins = 0;
  double _sumKills = 0;
  nlohmann::json _todayWins = nlohmann::json::object();
  nlohmann::json _todayKills = nlohmann::json::object();
  double _ownedCoins = 0;
  std::string _activeChara = "0";
  std::string _activeWeapon = "0";
  std::vector<std::string> _ownedCharas{"0"};
  std::vector<std::string> _ownedWeapons{"0"};
  bool _soundOn = true;
  bool _hapticOn = true;
  bool _lastResult = false;
  double _actionInterval = 40;
  double _currentStage = 0;
  std::vector<double> _stageWins{0};
  std::vector<std::string> _weapon6ConditionDates;
  std::optional<int64_t> _dailyBonusClaimedDate;
  bool _timeMagicOn = false;
  double _multiplayCount = 0;

  // Layout access: a dotted path from the root ("mc_home.btn_start"); null when absent.
  std::shared_ptr<runtime::DisplayObject> item(const std::string& path) const;
  template <class T>
  std::shared_ptr<T> itemAs(const std::string& path) const;
  runtime::Container& root();

 private:
  void registerAppState();
  void onFileLoaded(const std::string& path, bool ok, const std::string& error);
  void drawViewNow();  // the forced draw of showCover/hideCover; failures ignored

  runtime::Runtime& rt_;
  runtime::Files& files_;
  platform::Platform platform_;
  GameOptions options_;
  platform::Settings settings_;
  std::unique_ptr<StateRegistry> state_;
  std::shared_ptr<runtime::Container> root_;
  bool startupDone_ = false;
  std::vector<std::string> startupErrors_;
  int64_t drawCount_ = 0;
  int renderHandle_ = -1;
  int libraryListener_ = 0;
  std::unique_ptr<runtime::LocalStore> store_;
  // Owned ids of a newer catalogue: not offered here, written back so that nothing is lost.
  std::vector<std::string> unknownOwnedCharas_, unknownOwnedWeapons_;
  uint64_t coverTween_ = 0;
  Screen screen_ = Screen::None;
  int lastLoop_ = -1;  // the screen (as a number) whose loop the last render ran, 0 = none
  bool viewSkipped_ = false;         // the last render skipped the 3D view
  bool firstCallAfterPause_ = true;  // the next render measures from before start-up or a pause
  std::shared_ptr<runtime::TextField> loadError_;
  int runScreenLoop();
  // =================================================================== end app

  // ==================================================================== ui (shell)
  // Device fitting, display utilities, effects, sound, texts.
 public:
  double getAppScale() const;
  std::string getStageMode() const;
  int getTargetFrameRate() const;
  void initScreen();
  void adjustMultiplayUI();
  void showLandscapeView();
  void applyLens(engine::Camera3D& cam, double fieldOfView = 60);

  void show(const std::vector<std::shared_ptr<runtime::DisplayObject>>& list);
  void hide(const std::vector<std::shared_ptr<runtime::DisplayObject>>& list);
  void hideWithout(runtime::Container& container,
                   const std::vector<std::shared_ptr<runtime::DisplayObject>>& keep);
  void disableTouchAll(runtime::Container& container);
  using MouseHandler = std::function<void(bool byTouch)>;
  void addMouseListener(const std::shared_ptr<runtime::DisplayObject>& item,
                        const std::string& event, MouseHandler handler);
  void removeMouseListener(const std::shared_ptr<runtime::DisplayObject>& item,
                           const std::string& event);
  void remove(const std::shared_ptr<runtime::DisplayObject>& item, bool releasePixels = true);
  std::shared_ptr<runtime::Bitmap> convertToBitmap(const std::shared_ptr<runtime::DisplayObject>& item);
  void convertObjectsToBitmap(const std::vector<std::shared_ptr<runtime::DisplayObject>>& list);
  std::shared_ptr<runtime::Bitmap> convertTextFieldToBitmap(
      const std::shared_ptr<runtime::TextField>& field, const std::optional<std::string>& text = {});
  void convertButtonToBitmap(const std::shared_ptr<runtime::Button>& button);
  void scaleFilters(runtime::DisplayObject& item, double factor);
  std::shared_ptr<runtime::Bitmap> duplicateBitmap(const std::shared_ptr<runtime::Bitmap>& src,
                                                    const std::string& name, double x, double y);
  std::shared_ptr<runtime::TextField> duplicateTextField(
      const std::shared_ptr<runtime::TextField>& src, const std::string& name, double x, double y);
  void setExistingTextColor(const std::vector<std::shared_ptr<runtime::TextField>>& list,
                            uint32_t colour);
  void shake(const std::shared_ptr<runtime::DisplayObject>& item);
  void bounce(const std::shared_ptr<runtime::DisplayObject>& item, double x, double y,
              double width, double height);
  void stamp(const std::shared_ptr<runtime::DisplayObject>& item, std::function<void()> onDone = {});
  void showConfetti(double x = 0, double y = 0);
  void playSE(const std::string& sound, double volume = 1);
  // The looping background track of the screen ("MenuBGM", "BattleBGM"); silent while sound is
  // off, and back with the setting.
  void playMusic(const std::string& track);
  std::string _musicTrack;
  void playHaptic();
  std::string getDateString(std::optional<int64_t> epochMs = {}) const;
  int getRandomNum(int min, int max);
  double random01();  // the one seeded generator
  static size_t getObjectLength(const nlohmann::json& map) { return map.is_object() ? map.size() : 0; }
  bool isJapanese() const;
  void localizeTexts();

  // Sound effect names (the platform plays them by name).
  const std::string _clickSE = "ClickSE", _strikeSE1 = "StrikeSE1", _strikeSE2 = "StrikeSE2",
                    _hitSE = "HitSE", _victorySE = "VictorySE", _confettiSE = "ConfettiSE",
                    _whistleSE = "WhistleSE", _coinSE = "CoinSE", _slowSE = "SlowSE";

  UiState& ui() { return *ui_; }

 private:
  std::unique_ptr<UiState> ui_;
  // =================================================================== end ui

  // ==================================================================== battle
#include "game/battle/members.h"
#include "game/battle/look_members.h"
  // =================================================================== end battle

  // ==================================================================== flow
#include "game/flow/members.h"
  // =================================================================== end flow

  // ==================================================================== screens
#include "game/screens/members.h"
  // =================================================================== end screens

  // ==================================================================== online
#include "game/online/members.h"
  // =================================================================== end online

  // ==================================================================== duel
  // The online duel (game/duel): lobby, socket and netcode, owned here.
 public:
  OnlineDuel& onlineDuel() { return *onlineDuel_; }

 private:
  struct OnlineDuelDeleter {
    void operator()(OnlineDuel* d) const;
  };
  std::unique_ptr<OnlineDuel, OnlineDuelDeleter> onlineDuel_;
  struct OnlineDuelMaker {
    explicit OnlineDuelMaker(Game* g);
  } onlineDuelMaker_{this};
  // =================================================================== end duel
};

template <class T>
std::shared_ptr<T> Game::itemAs(const std::string& path) const {
  return std::dynamic_pointer_cast<T>(item(path));
}

}  // namespace game
