// Putting a whole match on the arena at once (the simulator, tests and benchmarks start here;
// the player's own path through the stage select arrives with the match flow).
#include <algorithm>
#include <array>

#include "game/app/game.h"
#include "engine/scene.h"
#include "runtime/runtime.h"

namespace game {

bool Game::isHumanDriven(const Fighter& f) const { return &f == _chara.get() && !_aiDrivesPlayer; }

bool Game::setUpBattle(int stage, const std::vector<BattleEntry>& entries, bool randomStart) {
    // Whatever screen was up (home, a pending tutorial start) stops here: the caller drives
    // this match frame by frame.
    rt().tweens().abortAll();
    enterScreen(Screen::None);
    releaseBattle();
    if (_chara) disposeFighter(_chara);  // the home screen's fighter
    _chara.reset();
    if (entries.empty() || entries.size() > kMaxFighters) return false;
    if (stage != static_cast<int>(_currentStage) || !_landscape) {
        removeLandscape(static_cast<int>(_currentStage));
        _currentStage = std::clamp(stage, 0, 3);
        initLandscape(stage);
        showSunny();
    }
    _enemyData = nlohmann::json::object();
    for (size_t i = 1; i < entries.size(); ++i)
        _enemyData[std::to_string(i)] = {{"nickname", entries[i].nickname}};
    for (size_t i = 0; i < entries.size(); ++i) {
        auto f = createChara(std::to_string(i), sanitizeCharaID(entries[i].chara), sanitizeWeaponID(entries[i].weapon));
        if (!f) {
            releaseBattle();
            return false;
        }
        if (i == 0) _chara = f;
        _players.push_back(f);
        // Nobody reads the label of a simulated fighter: its name is not drawn.
        if (!(_ruleJointsOnly && _aiDrivesPlayer)) createStatusLabel(*f);
    }
    _collisionList.clear();
    for (auto& f : _players) _collisionList.push_back({f.get(), nullptr});
    for (auto& o : _obstacles) _collisionList.push_back({nullptr, &o});
    resetGameParams();
    if (randomStart) randomizeStartPos();
    if (_landscape) _landscape->rotationY = 0;
    setupGameCamera();
    setTimeScale(1);
    if (_focus && _chara) {
        _focus->x = static_cast<float>(_chara->x());
        _focus->z = static_cast<float>(_chara->z());
    }
    if (_cameraController) _cameraController->setDistance(2200);
    _lastEndResult.clear();
    warmTweenPool();
    _duringGame = true;
    beginFight(drawFightSeed());
    return true;
}

bool Game::setUpDuel(const std::vector<BattleEntry>& entries) {
    if (entries.size() != 2) return false;
    const bool was = _isMultiplayMode;
    _isMultiplayMode = false;  // built as a match of two on the duel's arena, then made a duel
    if (!setUpBattle(3, entries, false)) {
        _isMultiplayMode = was;
        return false;
    }
    _isMultiplayMode = true;
    _charaA = _players[0];
    _charaB = _players[1];
    _chara.reset();
    _charaA->nickname = "Player A";
    _charaB->nickname = "Player B";
    resetGameParams();
    _charaA->target = _charaB.get();
    _charaB->target = _charaA.get();
    _revived = true;  // no revive in a duel
    setupMultiplayGameCamera();
    setTimeScale(1);
    _duringGame = true;
    beginFight(drawFightSeed());
    return true;
}

// Grows the tween facility's pool once, before the match, to more tweens than a match keeps
// alive at a time, so that no blow, fall or camera shot has to grow it mid-match.
void Game::warmTweenPool() {
    static constexpr int kTweens = 160;
    std::array<runtime::Tweener::Id, kTweens> ids{};
    for (auto& id : ids) id = rt().tweens().delay(1e9, {});
    for (auto id : ids) rt().tweens().abort(id);
}

void Game::releaseBattle() {
    for (auto& f : _players) disposeFighter(f);
    _players.clear();
    _deadPlayers.clear();
    _collisionList.clear();
    _chara.reset();
    _charaA.reset();
    _charaB.reset();
    _playing = nullptr;
    _recordingReplay = false;
    for (auto& o : _obstacles) {
        if (o.group) o.group->setPosition(o.initPos);
        o.distanceTo.fill(NaN);
    }
    _duringGame = false;
    _isCameraFree = false;
}

}  // namespace game
