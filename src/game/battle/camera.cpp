// The battle camera: set-ups per screen, the follows, and the two slow-motion shots.
#include <algorithm>
#include <cmath>

#include "game/app/game.h"
#include "engine/scene.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// The set-ups that build a controller do it here, so tilt limits and pan wrapping are the same
// whichever screen made it. The result replaces the old controller, so a pan, tilt or distance
// left by a slow-motion shot does not carry over.
std::shared_ptr<engine::HoverCamera> newHover(const engine::Camera3DPtr& cam, const ObjectPtr& focus, double pan,
                                              double tilt, double dist) {
    auto h = engine::HoverCamera::create(cam, focus, static_cast<float>(pan), static_cast<float>(tilt),
                                         static_cast<float>(dist));
    h->minTiltAngle = -90;
    h->maxTiltAngle = 90;
    h->wrapPanAngle = true;
    h->steps = 8;
    h->yFactor = 1;
    h->update(false);
    return h;
}
}  // namespace

engine::Camera3DPtr Game::battleCamera() { return _view ? _view->camera() : nullptr; }

void Game::setupHomeCamera() {
    if (_focus) _focus->setPosition(Vec3(0));
    _cameraController = newHover(battleCamera(), _focus, 180, 10, 1800);
    if (auto cam = battleCamera()) applyLens(*cam, 60);
    if (_sky) {
        _sky->rotationY = 0;
        _sky->scaleX = _sky->scaleZ = 1.2f;
    }
}

void Game::setupGameCamera() {
    if (_focus) _focus->setPosition(Vec3(0, 200, 0));
    double pan = 180;
    if (_chara) {
        // Stage 0 looks from 27 degrees to one side of the fighter's heading, picked at random:
        // heading 90 gives pan 63 or 117. Stage 1 uses the heading itself, and the other stages
        // keep 180.
        if (_currentStage == 0) pan = _chara->rotationY() + (getRandomNum(0, 1) == 0 ? -27 : 27);
        else if (_currentStage == 1) pan = _chara->rotationY();
    }
    _cameraController = newHover(battleCamera(), _focus, pan, 30, 5000);
    if (auto cam = battleCamera()) applyLens(*cam, 60);
}

void Game::setupMultiplaySelectCamera(bool fresh) {
    // A missing controller is treated like a fresh entry, because the other branch dereferences
    // it.
    if (fresh || !_cameraController) {
        if (_focus) _focus->setPosition(Vec3(0, 100, 0));
        _cameraController = newHover(battleCamera(), _focus, 180, 10, 1800);
    } else {
        // Entering from home: the home camera stays, only the focus rises.
        if (_focus) _focus->y = 100;
        _cameraController->setPanAngle(180);
        _cameraController->setTiltAngle(10);
        _cameraController->setDistance(1800);
    }
    if (auto cam = battleCamera()) cam->fieldOfView = 40;
}

void Game::setupMultiplayGameCamera() {
    if (_focus) _focus->setPosition(Vec3(0));
    _cameraController = newHover(battleCamera(), _focus, 180, 30, 3000);
    if (auto cam = battleCamera()) cam->fieldOfView = 60;
}

void Game::turnSky() {
    // The sky turns with the pan, offset so that pan 180 gives rotation 0, the pair
    // setupHomeCamera starts from.
    if (_sky && _cameraController) _sky->rotationY = _cameraController->panAngle() - 180;
}

namespace {
// Tilt stays at 30 up to the edge, then gains one degree per 10 units and stops at 80: 200 past
// the edge gives 50, and 500 or more gives 80. A NaN distance, which a fighter starts with, fails
// the comparison and gives 30.
double edgeTilt(double d, double edge) { return d > edge ? std::min(80.0, 30 + (d - edge) / 10) : 30.0; }
}  // namespace

void Game::manageCamera() {
    // While a shot or a fall holds _isCameraFree, the follow must not write to the controller, or
    // it would fight the tweens over the tilt.
    if (_isCameraFree || !_chara || !_focus || !_cameraController) return;
    const double k = _timeScale / _timeRate;
    // Each call closes a tenth of the remaining gap, scaled by k: with k = 1 a gap of 100 shrinks
    // to 90, then 81. Slow motion lowers k, so the follow slows with the fighters.
    _focus->x += static_cast<float>((_chara->x() - _focus->x) * 0.1 * k);
    _focus->z += static_cast<float>((_chara->z() - _focus->z) * 0.1 * k);
    _cameraController->setTiltAngle(static_cast<float>(edgeTilt(_chara->distanceFromCenter, _ground.edge)));
}

void Game::manageCamera_Multi() {
    if (_isCameraFree || !_charaA || !_charaB || !_focus || !_cameraController) return;
    const double k = _timeScale / _timeRate;
    const double mx = (_charaA->x() + _charaB->x()) / 2, mz = (_charaA->z() + _charaB->z()) / 2;
    // The focus is drawn towards lower z by 0.18 of the fighters' z separation: 1000 apart moves
    // it 180.
    const double lead = 0.18 * std::abs(_charaA->z() - _charaB->z());
    _focus->x += static_cast<float>((mx - _focus->x) * 0.1 * k);
    _focus->z += static_cast<float>((mz - lead - _focus->z) * 0.1 * k);
    const double d = std::hypot(mx - _ground.x, mz - _ground.z);
    _cameraController->setTiltAngle(static_cast<float>(edgeTilt(d, _ground.edge)));
    double s = _charaA->distanceTo[_charaB->number];
    // distanceTo starts as NaN and is filled by keepDistance. Without this test a NaN would pass
    // into the controller's distance and stay there, since each later step is computed from the
    // previous distance.
    if (std::isnan(s) || s == 0) return;
    s = std::clamp(s, 1500.0, 2000.0);
    const double dist = _cameraController->distance();
    _cameraController->setDistance(static_cast<float>(dist + (s - dist) * 0.05 * k));
}

void Game::slowMotion(double scale, int64_t restoreMs) {
    setTimeScale(scale);
    restoreSpeedLater(restoreMs);
}

void Game::moveCameraForAttack() {
    if (!_cameraController) return;
    _isCameraFree = true;
    slowMotion(0.1, 1500);
    if (_currentStage == 3) {
        tweenCamera({{"distance", 2000}, {"tiltAngle", 70}}, 0.05, Ease::CubicOut, [this] {
            // This leg repeats the distance already reached, so it only holds the view for its
            // duration before the camera comes down.
            tweenCamera({{"distance", 2000}}, 0.1, Ease::Linear, [this] {
                tweenCamera({{"distance", 2200}, {"tiltAngle", 30}}, 0.5, Ease::CubicOut, [this] { stopCameraFree(); });
            });
        });
        return;
    }
    const double pan = _cameraController->panAngle();
    tweenCamera({{"distance", 2000}, {"panAngle", pan + 90}, {"tiltAngle", 0}}, 0.05, Ease::CubicOut, [this] {
        // The pan is read again when this leg starts, so it continues from where the first one
        // ended: from 180 the shot goes to 270, then 340. The controller is checked again because
        // the callback runs later.
        const double p = _cameraController ? _cameraController->panAngle() : 0;
        tweenCamera({{"panAngle", p + 70}}, 0.1, Ease::Linear, [this] {
            tweenCamera({{"distance", 2200}, {"tiltAngle", 30}}, 0.5, Ease::CubicOut, [this] { stopCameraFree(); });
        });
    });
}

void Game::moveCameraForVictory() {
    if (!_cameraController) return;
    Fighter* winner = nullptr;
    // In a two-player match B is taken as the winner whenever A is dead or absent.
    if (_isMultiplayMode) winner = (_charaA && !_charaA->dead) ? _charaA.get() : _charaB.get();
    else winner = _chara.get();
    if (!winner) return;
    const double rot = normalizeRotation(winner->rotationY());
    const double pan = normalizeRotation(_cameraController->panAngle());
    // Signed turn to the pan opposite the winner's heading, brought to the short way round.
    // Heading 200 and pan 350 give 20 - 350 = -330, which becomes 30.
    double gap = normalizeRotation(rot + 180) - pan;
    if (gap <= -180) gap += 360;
    else if (gap >= 180) gap -= 360;
    if (_sky) _sky->scaleX = _sky->scaleZ = 2;
    playBattleSE(_slowSE, 0.2);
    _isCameraFree = true;
    slowMotion(0.05, 1100);
    const double dist = _isMultiplayMode ? 1200 : 1800;
    // The turn is split 70/30 over two legs: a gap of 30 turns 21 quickly, then 9 more slowly. The
    // closing distance tween has no callback, so unlike the attack shot this one does not hand the
    // camera back to the follows.
    tweenCamera({{"panAngle", pan + 0.7 * gap}}, 0.05, Ease::CubicOut, [this, gap, dist] {
        const double p = _cameraController ? _cameraController->panAngle() : 0;
        tweenCamera({{"panAngle", p + 0.3 * gap}}, 0.1, Ease::Linear,
                    [this, dist] { tweenCamera({{"distance", dist}}, 0.5, Ease::CubicOut); });
    });
}

void Game::stopCameraFree() { _isCameraFree = false; }

}  // namespace game
