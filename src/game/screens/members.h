// Screens members of game::Game: home, stage select (and the leaderboard panel, house-ad
// tiles), included inside the class body (screens block of game/app/game.h). No include
// guard on purpose. showHome, enableHomeControls and disableHomeControls are declared in the
// flow block, which reached them first.
public:
// ---- home screen
void homeLoop();
void updateCoinLabel(bool animated = false);
void updateWinsLabel();
void updateKillsLabel();
void switchConfig(bool byTouch = false);
void switchAudio(bool byTouch = false);
void switchHaptic(bool byTouch = false);
void showShareSheet(bool byTouch = false);
void showOurApps(bool byTouch = false);
void showHelp(bool byTouch = false);
double getDaysFromInstall() const;
std::string shareText() const;

// ---- stage select
std::unique_ptr<game::Scroll> _stageScroll;
void initStageScroll();
void showStages(bool byTouch = false);
void hideStages(bool byTouch = false);
void stagesLoop(bool forced = false);
void tryUnlockStage(bool byTouch = false);
void unlockStage();
void showHellBattleAlert(bool byTouch = false);
// A lock over every card whose stage is not unlocked yet.
void showStageLocks();

// Where an item rests in this layout, taken once before any animation moves it: the places
// that rewards fly to and offers bounce back to.
struct RestSpot {
  double x = 0, y = 0, w = 0, h = 0;
};
RestSpot restingSpot(const std::string& path);

private:
struct ScreensRuntime {
  std::vector<int64_t> coinSteps;  // scheduled steps of the counting coin label
  double coinIconY = -1;  // the icon's resting place, read from the layout once
  std::map<std::string, RestSpot> spots;
} screens_;
void registerScreensState();
struct ScreensStateRegistrar {
  explicit ScreensStateRegistrar(Game* g) { g->registerScreensState(); }
} _screensStateRegistrar{this};
public:
// ---- leaderboards (online/leaderboard.cpp)
std::string _myTodayWinsRanking, _myTodayKillsRanking, _myAllTimeWinsRanking, _myAllTimeKillsRanking,
    _myAllTimeWinsInHellRanking;
std::unique_ptr<game::Scroll> _rankingScroll;
void getRanking();
void onErrorGetRankingBoard(int board);
void onGetTodayWinsRanking(const std::vector<platform::CloudChild>& children, const std::string& dateKey);
void onGetTodayKillsRanking(const std::vector<platform::CloudChild>& children, const std::string& dateKey);
void onGetAllTimeWinsRanking(const std::vector<platform::CloudChild>& children);
void onGetAllTimeKillsRanking(const std::vector<platform::CloudChild>& children);
void onGetAllTimeWinsInHellRanking(const std::vector<platform::CloudChild>& children);
void onErrorGetTodayWinsRanking(const std::string& message);
void onErrorGetTodayKillsRanking(const std::string& message);
void onErrorGetAllTimeWinsRanking(const std::string& message);
void onErrorGetAllTimeKillsRanking(const std::string& message);
void onErrorGetAllTimeWinsInHellRanking(const std::string& message);
void showRanking(bool byTouch = false);
void hideRanking(bool byTouch = false);
void showTodayRanking(bool byTouch = false);
void showAllTimeRanking(bool byTouch = false);
void showWinsRanking(bool byTouch = false);
void showKillsRanking(bool byTouch = false);
void showWinsInHellRanking(bool byTouch = false);
void createRankingContents(const std::string& period, const std::string& score);
void deleteRankingContents();
// Boards whose answer has come in this run (0..4 in query order); the others read "Loading".
std::array<bool, 5> rankingArrived_{};
// Boards that could not be loaded (no cloud, or a failed query with nothing to show).
std::array<bool, 5> rankingOffline_{};
bool rankingOpen_ = false;
private:
void onGetRankingBoard(int board, const std::vector<platform::CloudChild>& children, const std::string& dateKey);
void colourRankingTabs();
void markRankingUnavailable(int board);
std::shared_ptr<runtime::Container> rankingBackdrop_;
public:
// ---- house-ad tiles (online/house_ad_tiles.cpp)
void createHouseAds(const std::string& viewName);
void disposeHouseAds(const std::string& viewName);
void clickHouseAd(const std::string& viewName, const std::string& holderName, bool byTouch = false);
private:
struct HouseAdTile {
  std::string view, holder, appName, url;
  std::vector<std::shared_ptr<runtime::BitmapData>> frames;  // one for a still picture
  std::vector<int> delaysMs;
  size_t frame = 0;
  int64_t frameStartMs = 0;
  int frameListener = 0;
};
std::vector<HouseAdTile> houseAdTiles_;
public:
// ---- closets (screens/closet.cpp)
std::string _centerItemID;
std::unique_ptr<game::Scroll3D> _scroll;
void loadCloset1(bool byTouch = false);
void loadCloset2(bool byTouch = false);
void showCloset1();
void showCloset2();
void closet1Loop(bool force = false);
void closet2Loop(bool force = false);
void hideCloset1(bool byTouch = false);
void hideCloset2(bool byTouch = false);
void selectChara(bool byTouch = false);
void selectWeapon(bool byTouch = false);
void unlockChara(bool byTouch = false);
void unlockWeapon(bool byTouch = false);
void unlockChara2(bool byTouch = false);
void unlockWeapon2(bool byTouch = false);
void unlockCharaByCondition();
void unlockWeaponByCondition();
std::string closetConditionText(const std::string& condition) const;
private:
std::shared_ptr<engine::Object3D> closetCarousel_;  // the group the carousel scrolls
void closetButtons(bool owned, const std::string& condition, int price);
void closeCloset(bool weapons);
void registerClosetState();
// Every character's model placed on a carousel carrier at its page, lit and idling.
void lineUpCharacterModels(engine::Object3D& carrier);
struct ClosetStateRegistrar {
  explicit ClosetStateRegistrar(Game* g) { g->registerClosetState(); }
} _closetStateRegistrar{this};
public:
// ---- two-player duel (screens/multiplay_select.cpp, screens/multiplay_duel.cpp)
int _selectStep = 0;  // 0 A's character, 1 A's weapon, 2 B's character, 3 B's weapon, 4 ready
std::string _charaID_A = "0", _weaponID_A = "0", _charaID_B = "0", _weaponID_B = "0";
std::unique_ptr<game::Scroll> _scroll_Multi;
void loadMultiplay(bool byTouch = false);
// Into landscape on the duel's arena with every model loaded, then onArena (the selection
// screens, or an online duel that arrives with its fighters chosen).
void enterDuelArena(std::function<void()> onArena);
// `button` is the name of the tapped button ("btn_back" or "btn_select"); empty when called directly.
void showSelectChara(const std::string& button = "", bool byTouch = false);
void showSelectWeapon(const std::string& button = "", bool byTouch = false);
void showMultiplayReady(const std::string& button = "", bool byTouch = false);
void showCharaScroll();
void hideCharaScroll();
void showWeaponScroll();
void hideWeaponScroll();
void selectCharaLoop(bool force = false);
void selectWeaponLoop(bool force = false);
void multiplayReadyLoop();
void loadMultiplayGame(bool byTouch = false);
void showMultiplayGame();
void startMultiplayGame();
void multiplayGameLoop();
void showResult_Multi();
void quitMultiplay(bool byTouch = false);
void rematch(bool byTouch = false);
void changeToRematch(bool byTouch = false);
void hideMultiplay(bool byTouch = false);
void listenMultiplayPads();
void unlistenMultiplayPads();
// The landscape screen's visible span of canvas x, and the players' panels placed at its sides.
std::pair<double, double> landscapeSpan() const;
void placeMultiplaySides(bool wide);
private:
struct MultiplayRuntime {
  std::shared_ptr<engine::Object3D> weaponContainer;  // the weapon carousel
  int padListeners[4] = {-1, -1, -1, -1};              // touch begin, move, end, leave
  int loadListener = 0;                                // watches the models loaded on entering
  runtime::Tweener::Id resultDelay = 0;
} multi_;
void discardTempWeapon(Fighter& holder);
void multiplayPanels(bool candidate, bool a, bool b);
void writeTotals(const std::string& chara, const std::string& weapon, const char* suffix);
std::shared_ptr<Fighter> buildSmallA();
void clearDuel();
void enterSelectionLook();
void registerMultiplayState();
struct MultiplayStateRegistrar {
  explicit MultiplayStateRegistrar(Game* g) { g->registerMultiplayState(); }
} _multiplayStateRegistrar{this};
public:
