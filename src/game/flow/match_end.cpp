// The smallest honest end of a match: it stops running and says what is not built yet.
#include "game/app/game.h"
#include "runtime/log.h"

namespace game {

void Game::askIfRevive() {
    // No revive offer yet: the player's elimination simply loses the match.
    runtime::logInfo("flow: the revive offer is not built yet; the match is lost");
    _revived = true;
    endGame("lose");
}

void Game::endGame(const std::string& result) {
    if (!_duringGame || _askingIfRevive) return;
    _duringGame = false;
    _lastEndResult = result;
    _touched = false;
    if (!_isMultiplayMode) _timeMagicOn = false;
    if (result == "win" || result == "winnerA" || result == "winnerB") {
        for (auto& f : _players) {
            f->accelX = f->accelZ = 0;
            f->targetRY = f->rotationY();
            playIdle(*f);
        }
        _isCameraFree = true;
    }
    runtime::logInfo("flow: match ended (" + result + "); results screen is not built yet");
}

void Game::startTutorialAgain() { runtime::logInfo("flow: the tutorial restart is not built yet"); }
void Game::showTutorialStep2() {}
void Game::showTutorialStep3() {}
void Game::showTutorialStep4() {}

}  // namespace game
