// The match flow's values for the automation driver's `state`.
#include "game/app/game.h"
#include "runtime/runtime.h"

namespace game {

// Publishes the match flow's fields to the state registry by name. Each entry is a function that
// reads its field when asked, so values are current and not copies from registration time;
// FlowStateRegistrar calls this while the Game is being constructed.
void Game::registerFlowState() {
  using nlohmann::json;
  StateRegistry& s = state();
  s.add("_revived", [this] { return json(_revived); });
  s.add("_askingIfRevive", [this] { return json(_askingIfRevive); });
  s.add("_earnedCoins", [this] { return json(_earnedCoins); });
  s.add("_enemyData", [this] { return _enemyData; });
  // The used pool is null until the first draw and after recycling, and both report 0.
  s.add("_usedEnemyPool.length", [this] { return json(_usedEnemyPool.is_array() ? _usedEnemyPool.size() : 0); });
  s.add("_loadingFiles", [this] { return json(_loadingFiles); });
  s.add("_centerStageNum", [this] { return json(_centerStageNum); });
  s.add("_completedRewardedVideoAd", [this] { return json(_completedRewardedVideoAd); });
  s.add("countdown.tick", [this] { return json(_countdownTimer ? _countdownTimer->currentCount() : 0); });
  s.add("home.shown", [this] { return json(flow_.homeSeamCalls); });
}

}  // namespace game
