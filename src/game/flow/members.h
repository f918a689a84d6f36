// Match-flow members of game::Game, included inside the class body (flow block of game.h).
// Only what the battle needs to run a match to its end; the full flow arrives with its own work.
public:
bool _duringGame = false;
bool _revived = false;
bool _askingIfRevive = false;
double _earnedCoins = 0;
nlohmann::json _enemyData = nlohmann::json::object();
std::string _lastEndResult;  // "win", "lose", "winnerA", "winnerB"; empty while none

void askIfRevive();
void endGame(const std::string& result);
void startTutorialAgain();
void showTutorialStep2();
void showTutorialStep3();
void showTutorialStep4();
private:
