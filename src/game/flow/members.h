// Match-flow members of game::Game, included inside the class body (flow block of game.h).
// No include guard on purpose.
public:
bool _duringGame = false;
bool _revived = false;
bool _askingIfRevive = false;
double _earnedCoins = 0;
nlohmann::json _enemyData = nlohmann::json::object();
std::string _lastEndResult;  // "win", "lose", "winnerA", "winnerB"; empty while none

// ---- match setup
nlohmann::json _usedEnemyPool;               // null = none yet
std::vector<std::string> _loadingFiles;      // relative to assets/awd/, loaded one at a time
std::function<void()> _onLoadCallback;
double _centerStageNum = 0;                  // the stage centred on the stage select
void loadGame(bool byTouch = false);
void onFailPlayGame();
void loadAWD(std::function<void()> onDone = {});
void onLoadAWD();
void showGame();
void startGame();
void showHowToDrag();

// ---- revive, match end, results
std::unique_ptr<runtime::Timer> _countdownTimer;
void askIfRevive();
void onCountdownTimer(int tick);
void quit(bool byTouch = false);
void revive();
void endGame(const std::string& result);
void showResult();
void claimCoins(bool byTouch = false);
void goBackHome();
void updateTodayWins(double n, bool flush = false);
void updateTodayKills(double n, bool flush = false);
std::string getRankSuffix(int rank) const;
void pauseReviveCountdown();
void resumeReviveCountdown();

// ---- tutorial
void startTutorial();
void showTutorialStep1();
void showTutorialStep2();
void showTutorialStep3();
void showTutorialStep4();
void startTutorialAgain();
void finishTutorial(bool byTouch = false);
void tutorialLoop();

// ---- boosts and rewarded videos
bool _completedRewardedVideoAd = false;
void loadRewardedVideoAd();
void onLoadRewardedVideoAd();
void onFailRewardedVideoAd1(const std::string& error);
// `button` names the offer that was tapped: "btn_timeMagic", "btn_revive" or "mc_result.btn_claim3x".
void showRewardedVideo(const std::string& button, bool byTouch = false);
void onOpenRewardedVideoAd();
void onCompleteRewardedVideoAd();
void onCloseRewardedVideoAd();
void showTimeMagicUI();
void hideTimeMagicUI();
void getTimeMagic();
void showDailyBonusIfAvailable();
void tryClaimDailyBonus(bool byTouch = false);
void claimDailyBonus();
void updateConditions();
int bonusDayKey(int64_t epochMs) const;  // the date key of the moment 12 hours earlier

// ---- local notifications
void scheduleDailyBonusNotifications();  // ids 4 and 5: start-up and every re-activation
void scheduleFirstPlayNotifications();   // ids 1 and 2: start-up while no match was played
void setNotificationForHelp();
void setNotificationForMaid();
void setNotificationForFlameBlade();
void setNotificationForDailyBonus1();
void setNotificationForDailyBonus2();

// ---- the home screen (defined with the screens)
void showHome();
void enableHomeControls();
void disableHomeControls();

private:
struct FlowRuntime {
  bool videoLoadSubscribed = false;
  bool videoShowSubscribed = false;
  bool videoOpenSubscribed = false;
  std::string videoButton;  // the offer whose video is showing
  runtime::Tweener::Id step4Delay = 0;
  bool listenerInstalled = false;
  int homeSeamCalls = 0;
} flow_;
void registerFlowState();
void backHomeAfterFailedStart();  // the home screen again when a match could not be set up
void flyCoins(double fromX, double fromY, double amount, std::function<void()> onLast);
void scheduleNotification(int id, int64_t fireAtMs, const std::string& title, const std::string& body);
int64_t localMoment(int64_t baseMs, int addDays, int hour) const;
struct FlowStateRegistrar {
  explicit FlowStateRegistrar(Game* g) { g->registerFlowState(); }
} _flowStateRegistrar{this};
public:
int flowHomeSeamCalls() const { return flow_.homeSeamCalls; }
private:
