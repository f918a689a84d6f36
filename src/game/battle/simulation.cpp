// The match heartbeat: per-frame order of work, movement and turning, game speed.
#include <cmath>
#include <string>

#include "game/app/game.h"
#include "game/duel/online.h"

namespace game {

void Game::updateDistanceFromCenter(Fighter& f) {
    f.distanceFromCenter = std::hypot(f.x() - _ground.x, f.z() - _ground.z);
}

void Game::gameLoop() {
    // While the revive question is open the whole frame stands still, camera and sky included.
    if (_askingIfRevive) return;
    const auto in = takeLocalInputs();
    stepBattle(in.data(), kMaxInputs);
    settleBattleStep();
    manageCamera();
    turnSky();
    if (!_aiDrivesPlayer) updateBattleLook();  // nobody looks at a simulated match
}

void Game::stepBattle(const BattleInput* in, int n) {
    beginBattleStep();
    applyBattleInputs(in, n);
    if (_isMultiplayMode) multiplayRules();
    else if (onScreen(Screen::Tutorial)) tutorialRules();
    else matchRules();
    endBattleStep();
}

void Game::matchRules() {
    const size_t n = _players.size();
    // The count is taken before the pass, so a fighter added during it waits for the next step;
    // the second bound covers a list that shrinks meanwhile.
    for (size_t i = 0; i < n && i < _players.size(); ++i) {
        Fighter& f = *_players[i];
        if (!f.dead) {
            updateDistanceFromCenter(f);
            testFallOutside(f);
            updateTargetAndTargetRY(f);
            updateCharaState(f);
            if (f.selectActionFrame <= _currentFrame) selectAction(f);
            moveChara(f);
        }
        // Dead fighters skip the rules above but still have their parts updated.
        updateInnerObjectPos(f);
    }
    // Runs after everyone has moved, so each pair is tested at this step's positions.
    manageCollision();

    if (_timeMagicOn && !_isMultiplayMode) {
        const long frame = std::lround(_currentFrame);
        // The countdown text changes once a second. At 60 frames a second and a duration of 10,
        // frame 120 shows 8, frame 600 shows 0 and frame 601 ends the magic.
        if (frame % _targetFrameRate == 0) {
            const long left = static_cast<long>(_timeMagicDuration) - frame / _targetFrameRate;
            showBattleText("tf_tutorial",
                           std::string(isJapanese() ? "時幻の術\n" : "Time Magic\n") + std::to_string(left));
        } else if (_currentFrame > _timeMagicDuration * _targetFrameRate) {
            hideBattleItem("tf_tutorial");
            _timeMagicOn = false;
            if (!_playing) saveTimeMagicOn();  // a replay changes nothing of the profile
        }
    }
}

void Game::readyLoop() {
    // Online, both devices start the duel from the same battle: its clock and poses stand still
    // through the intro, however long each device's intro takes.
    if (onlineDuel().active()) {
        turnSky();
        updateBattleLook();
        return;
    }
    takeLocalInputs();  // the stick follows the finger; the fight has not started
    advanceBattleClock();
    for (auto& f : _players) updateInnerObjectPos(*f);
    stepFighterAnimators();
    turnSky();
    updateBattleLook();
}

void Game::moveChara(Fighter& f) {
    // An attacking or downed fighter neither walks nor turns here, and its last move is left as it
    // was.
    if (f.state == clip::attack || f.down) return;
    if (f.accelX == 0 && f.accelZ == 0) {
        f.lastMoveX = f.lastMoveZ = 0;
        return;
    }
    const bool slowed = &f != _chara.get() && _timeMagicOn && !_isMultiplayMode;
    const double fct = slowed ? _timeScale * _timeMagicScale : _timeScale;
    double ax = f.accelX, az = f.accelZ;
    detourMovement(f, ax, az);
    // With acceleration 1, speed 100 and all time factors at 1, a step covers 1 x 100 x 0.001 =
    // 0.1.
    f.lastMoveX = ax * f.speed * 0.001 * fct / _timeRate;
    f.lastMoveZ = az * f.speed * 0.001 * fct / _timeRate;
    f.setX(f.x() + f.lastMoveX);
    f.setZ(f.z() + f.lastMoveZ);

    const double t = f.speed * 0.002;
    double ry = normalizeRotation(f.rotationY());
    f.targetRY = normalizeRotation(f.targetRY);
    // Shifts the angle by a full turn where needed so the fighter turns the short way: from 350
    // towards 10, ry becomes -10, leaving 20 to turn instead of -340.
    if (ry > 180 && f.targetRY <= 0) ry -= 360;
    else if (ry > 270 && f.targetRY <= 90) ry -= 360;
    else if (ry <= 0 && f.targetRY > 180) ry += 360;
    else if (ry <= 90 && f.targetRY > 270) ry += 360;
    // Closes a share of the remaining angle each step. At speed 100 that share is 0.2, so -10
    // towards 10 gives -6.
    ry += (f.targetRY - ry) * t * fct / _timeRate;
    f.setRotationY(ry);
}

void Game::applyPlaybackSpeed(Fighter& f) {
    if (!f.animator) return;
    // Walking and running follow the fighter's speed (150 plays at 1.5), attacks its level (level
    // 5 plays at 1.4).
    double k = 1;
    if (f.state == clip::walk || f.state == clip::run) k = f.speed * 0.001 / 0.1;
    else if (f.state == clip::attack) k = 1 + (f.lv - 1) * 0.1;
    double s = initPlaybackSpeed(f.state) * _timeScale * k;
    if (&f != _chara.get() && _timeMagicOn && !f.down && !_isMultiplayMode) s *= _timeMagicScale;
    setAnimatorSpeed(f, s);
}

void Game::setTimeScale(double factor) {
    // Stored first, because applyPlaybackSpeed reads it for every fighter below.
    _timeScale = factor;
    setTweenTimeScale(factor);
    for (auto& f : _players) applyPlaybackSpeed(*f);
    for (auto& p : _runningParticles) p->setSpeed(static_cast<float>(_timeScale));
}

// A zero scale also stops the movement and turning in moveChara; tweens and particles are not
// touched here.
void Game::pauseFighterAnimators() {
    _timeScale = 0;
    for (auto& f : _players)
        if (f->animator) setAnimatorSpeed(*f, 0);
}

// Goes back to normal speed, not to a slow motion that was running before the pause.
void Game::resumeFighterAnimators() {
    _timeScale = 1;
    for (auto& f : _players) applyPlaybackSpeed(*f);
}

}  // namespace game
