// Online members of game::Game: included inside the class body (online block of
// game/app/game.h). No include guard on purpose.

public:
// ---- sign-in, configuration, opponent pool, uploads, analytics
// Start-up step of initApp: initialise the cloud and start anonymous sign-in.
void initCloud();
void onAnonymousSignInComplete(bool ok);
void getConfigs();
void onGetConfigs(const std::optional<nlohmann::json>& configs);
void createEnemyPool();
void onGetEnemies(const std::vector<platform::CloudChild>& children);
void onErrorGetEnemies(const std::string& message);
void sendUserData(const std::string& previousChara = "");
void sendAllTimeBestScore(double wins, double kills, double winsInHell);
void sendTodayBestScore(double wins, double kills, const std::string& dateKey);
void logEvent(const std::string& name, const nlohmann::json& params = nullptr);
// After a failed sign-in: signs in again when the cloud is next needed (coming back to the
// app, the home screen, START), at most as often as the growing back-off allows. True when
// a new attempt has started.
bool signInAgainIfDue();
// The home screen's uploads of the player's scores, then the leaderboards that include them.
void sendScoresAndGetRanking();

// ---- nickname
std::string sanitizeNickname(const std::string& text) const;
void startEditNickname();
void finishEditNickname();
// Puts the caret after the field's last character (shown while editing, on its blink).
void placeNicknameCaret(bool editing);
// The leaderboard panel attaches both as focus handlers of its nickname field when it opens
// and removes them when it closes.
void attachNicknameEditing();
void detachNicknameEditing();

// ---- server clock check
void testTimeIsCorrect(std::function<void()> onSuccess, bool withCover = true);
void showNetworkError(bool withCover = true);
void showTimeError(bool withCover = true);

// ---- remote files (house-ad pictures), cached in private storage under houseAd/
void loadRemoteFile(const std::string& fileName);
void onLoadRemoteFile(const std::string& fileName, const std::string& bytes);
static std::string remoteFileCachePath(const std::string& fileName);

// Root of the cloud database; absent without the service or when it failed to start.
std::optional<platform::DbRef> _database;
// Opponent records not yet drawn: null until the first fill starts, then an array.
nlohmann::json _enemyPool;
std::vector<std::string> _bannedWords;
std::optional<std::string> _helpUrlJapanese;
nlohmann::json _houseAds;  // null until the configuration brings "houseAds"
bool _timeIsCorrect = false;

// Leaderboard lists (records with "uid", best first) and the panel's tabs; the nickname
// edit updates the player's own row in the list on show.
nlohmann::json _todayWinsRankingData = nlohmann::json::array();
nlohmann::json _todayKillsRankingData = nlohmann::json::array();
nlohmann::json _allTimeWinsRankingData = nlohmann::json::array();
nlohmann::json _allTimeKillsRankingData = nlohmann::json::array();
nlohmann::json _allTimeWinsInHellRankingData = nlohmann::json::array();
std::string _rankingPeriod = "today";  // "today" | "allTime"
std::string _rankingScore = "kills";   // "wins" | "kills" | "winsInHell"

// Counters for tests and the driver.
int onlineSignInCount() const { return online_.signIns; }
bool onlineSignInFinished() const { return online_.signInFinished; }
int onlineTimeChecksDone() const { return online_.timeChecksDone; }
int onlinePoolQueriesPending() const { return online_.poolQueriesPending; }

private:
void registerOnlineState();
std::string timeServiceAddress() const;
std::string remoteFileAddress(const std::string& fileName) const;
double onlineDaysFromInstall() const;
const nlohmann::json* shownRankingList() const;

struct OnlineRuntime {
  platform::Cloud* cloud = nullptr;
  int signIns = 0;
  bool started = false;
  bool signInFinished = false;
  int timeChecksDone = 0;
  int poolQueriesPending = 0;
  int64_t signInRetryMs = 0;   // back-off after the last failed sign-in
  int64_t nextSignInMs = 0;    // no new attempt before this (runtime clock)
  bool rankingWanted = false;  // a home screen wanted the boards before the sign-in was done
  std::vector<std::string> remoteFilesInFlight;
  // The nickname field's caret while it is edited, blinking on its timer.
  std::shared_ptr<runtime::Bitmap> caret;
  std::shared_ptr<runtime::Timer> caretBlink;
  // Completions still queued in the cloud must not reach a game that is gone.
  ~OnlineRuntime() {
    if (cloud) cloud->cancelPending();
  }
} online_;

public:
