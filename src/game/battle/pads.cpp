// The floating pads: one for the single player, two for the local duel, one steering rule.
#include <algorithm>
#include <cmath>

#include "game/app/game.h"
#include "runtime/runtime.h"

namespace game {

void Game::listenPad() {
    unlistenPad();
    auto& stage = rt().stage();
    _padDownListener = stage.addEventListener(runtime::EventType::MouseDown, [this](const runtime::Event& e) {
        _pointer = {e.stageX, e.stageY};
        onTouchBegin(e.stageX, e.stageY);
    });
    _padMoveListener = stage.addEventListener(runtime::EventType::MouseMove, [this](const runtime::Event& e) {
        _pointer = {e.stageX, e.stageY};
    });
}

void Game::unlistenPad() {
    auto& stage = rt().stage();
    for (int* id : {&_padDownListener, &_padMoveListener, &_padUpListener, &_padOutListener}) {
        if (*id >= 0) stage.removeEventListener(*id);
        *id = -1;
    }
}

void Game::onTouchBegin(double stageX, double stageY) {
    if (!_chara) return;
    _padCenterPoint = {stageX, stageY};
    _pointer = _padCenterPoint;
    _chara->targetRY = _chara->rotationY();
    auto& stage = rt().stage();
    if (_padUpListener < 0)
        _padUpListener = stage.addEventListener(runtime::EventType::MouseUp, [this](const runtime::Event&) { onTouchEnd(); });
    if (_padOutListener < 0)
        _padOutListener =
            stage.addEventListener(runtime::EventType::RollOut, [this](const runtime::Event&) { onTouchEnd(); });
    _touched = true;
    if (auto pad = item("mc_pad")) {
        pad->setPosition(stageX, stageY);
        pad->setVisible(true);
    }
    if (auto stick = item("mc_pad.mc_stick")) stick->setPosition(0, 0);
}

void Game::onTouchMove() {
    if (_chara) steer(*_chara, _pointer, _padCenterPoint, "mc_pad", false);
}

void Game::onTouchEnd() {
    _touched = false;
    hideBattleItem("mc_pad");
    auto& stage = rt().stage();
    for (int* id : {&_padUpListener, &_padOutListener}) {
        if (*id >= 0) stage.removeEventListener(*id);
        *id = -1;
    }
    if (!_chara) return;
    _chara->accelX = _chara->accelZ = 0;
    if (_duringGame) playAttack(*_chara);
}

void Game::steer(Fighter& f, Point2 q, Point2 c, const char* padName, bool multi) {
    double r = std::hypot(q.x - c.x, q.y - c.y);
    if (multi) {
        const auto padA = item("mc_pad_A");
        const double scale = padA ? padA->scaleX() : 1;
        if (scale > 0) r /= scale;
    }
    r = std::min(r, PAD_RADIUS);
    const double a = std::atan2(q.y - c.y, q.x - c.x);
    const double aDeg = a * 180 / M_PI;
    if (auto stick = item(std::string(padName) + ".mc_stick")) stick->setPosition(std::cos(a) * r, std::sin(a) * r);

    if (!_duringGame) return;
    if (f.state == clip::attack) return;
    if (r < PAD_RADIUS * 0.2) {
        f.accelX = f.accelZ = 0;
        f.targetRY = f.rotationY();
        playIdle(f);
        return;
    }
    double mag;
    if (r < PAD_RADIUS * 0.6) {
        mag = 60;
        playWalk(f);
    } else {
        mag = 120;
        playRun(f);
    }
    const double pan = _cameraController ? _cameraController->panAngle() : 180;
    const double m = 180 - aDeg - pan;
    const double mr = m * M_PI / 180;
    f.accelX = std::cos(mr) * mag;
    f.accelZ = std::sin(mr) * mag;
    if (f.target && f.distanceTo[f.target->number] < 1000) {
        const double b = std::atan2(f.target->z() - f.z(), f.target->x() - f.x());
        f.targetRY = -(b * 180 / M_PI) - 90;
    } else {
        f.targetRY = -m - 90;
    }
}

namespace {
constexpr Point2 kPadHomeA{-348, 796}, kPadHomeB{988, 796};
}

void Game::onTouchBegin_Multi(int id, double stageX, double stageY) {
    const bool isA = stageX < 320;
    int& touch = isA ? _touchID_A : _touchID_B;
    if (touch != -1) return;
    Fighter* f = isA ? _charaA.get() : _charaB.get();
    touch = id;
    (isA ? _padCenterPoint_A : _padCenterPoint_B) = {stageX, stageY};
    if (f) f->targetRY = f->rotationY();
    const std::string pad = isA ? "mc_pad_A" : "mc_pad_B";
    if (auto p = item(pad)) p->setPosition(stageX, stageY);
    if (auto s = item(pad + ".mc_stick")) s->setPosition(0, 0);
}

void Game::onTouchMove_Multi(int id, double stageX, double stageY) {
    if (id == _touchID_A && _touchID_A != -1 && _charaA)
        steer(*_charaA, {stageX, stageY}, _padCenterPoint_A, "mc_pad_A", true);
    else if (id == _touchID_B && _touchID_B != -1 && _charaB)
        steer(*_charaB, {stageX, stageY}, _padCenterPoint_B, "mc_pad_B", true);
}

void Game::onTouchEnd_Multi(int id, double, double) {
    const bool isA = id == _touchID_A && _touchID_A != -1;
    const bool isB = !isA && id == _touchID_B && _touchID_B != -1;
    if (!isA && !isB) return;
    (isA ? _touchID_A : _touchID_B) = -1;
    const std::string pad = isA ? "mc_pad_A" : "mc_pad_B";
    const Point2 home = isA ? kPadHomeA : kPadHomeB;
    if (auto p = item(pad)) p->setPosition(home.x, home.y);
    if (auto s = item(pad + ".mc_stick")) s->setPosition(0, 0);
    Fighter* f = isA ? _charaA.get() : _charaB.get();
    if (!f) return;
    f->accelX = f->accelZ = 0;
    if (_duringGame) playAttack(*f);
}

}  // namespace game
