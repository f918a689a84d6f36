// The floating pads: one for the single player, two for the local duel, one steering rule.
#include <algorithm>
#include <cmath>

#include "game/app/game.h"
#include "runtime/runtime.h"

namespace game {

// Earlier listeners are dropped first, so a second call still leaves one down and one move
// listener. The up and out listeners belong to a single press and are added by onTouchBegin.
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
    // An id of -1 marks an empty slot, so each listener is removed once and calling this again
    // does nothing.
    for (int* id : {&_padDownListener, &_padMoveListener, &_padUpListener, &_padOutListener}) {
        if (*id >= 0) stage.removeEventListener(*id);
        *id = -1;
    }
}

void Game::onTouchBegin(double stageX, double stageY) {
    if (!_chara) return;
    _padCenterPoint = {stageX, stageY};
    _pointer = _padCenterPoint;
    // Edges are OR-ed in, so a quick tap that starts and ends between two steps still reports its
    // press.
    _padEdges[0] |= BattleInput::kBegan;
    auto& stage = rt().stage();
    // A second press before a release keeps the listener it already has; adding another would lose
    // the first id and leave that listener in place.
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

// Serves both a release and the pointer rolling out, and drops the two listeners of that press so
// the next one can add its own.
void Game::onTouchEnd() {
    _touched = false;
    hideBattleItem("mc_pad");
    auto& stage = rt().stage();
    for (int* id : {&_padUpListener, &_padOutListener}) {
        if (*id >= 0) stage.removeEventListener(*id);
        *id = -1;
    }
    _padEdges[0] |= BattleInput::kReleased;
}

namespace {
// The homes mirror each other about x = 320, the line that splits the sides: (-348 + 988) / 2 =
// 320.
constexpr Point2 kPadHomeA{-348, 796}, kPadHomeB{988, 796};
}

Point2 Game::multiplayPadHome(bool isA) const {
    // The layout's places suit a wide phone; on a narrower landscape screen (a tablet) the pad
    // moves in so that the whole of it stays in view.
    Point2 home = isA ? kPadHomeA : kPadHomeB;
    const auto pad = item(isA ? "mc_pad_A" : "mc_pad_B");
    const double half = pad ? std::max(pad->width(), pad->height()) / 2 : PAD_RADIUS;
    const auto [left, right] = landscapeSpan();
    constexpr double kMargin = 28;
    // With half 120 and left -300, pad A moves in from -348 to -300 + 120 + 28 = -152.
    if (isA) home.x = std::max(home.x, left + half + kMargin);
    else home.x = std::min(home.x, right - half - kMargin);
    home.y = std::min(home.y, 1136 - half - kMargin);
    return home;
}

void Game::onTouchBegin_Multi(int id, double stageX, double stageY) {
    // The side is chosen once, where the finger lands. Moves and releases are matched by id, so a
    // finger that crosses the middle keeps its pad.
    const bool isA = stageX < 320;
    int& touch = isA ? _touchID_A : _touchID_B;
    // While one finger holds a pad, further fingers on that side are ignored.
    if (touch != -1) return;
    touch = id;
    (isA ? _padCenterPoint_A : _padCenterPoint_B) = {stageX, stageY};
    (isA ? _pointer_A : _pointer_B) = {stageX, stageY};
    _padEdges[isA ? 0 : 1] |= BattleInput::kBegan;
    const std::string pad = isA ? "mc_pad_A" : "mc_pad_B";
    if (auto p = item(pad)) p->setPosition(stageX, stageY);
    if (auto s = item(pad + ".mc_stick")) s->setPosition(0, 0);
}

void Game::onTouchMove_Multi(int id, double stageX, double stageY) {
    if (id == _touchID_A && _touchID_A != -1) _pointer_A = {stageX, stageY};
    else if (id == _touchID_B && _touchID_B != -1) _pointer_B = {stageX, stageY};
}

// Only the finger that owns a pad can release it; the pad then goes back to its home, wherever the
// finger was lifted.
void Game::onTouchEnd_Multi(int id, double, double) {
    const bool isA = id == _touchID_A && _touchID_A != -1;
    const bool isB = !isA && id == _touchID_B && _touchID_B != -1;
    if (!isA && !isB) return;
    (isA ? _touchID_A : _touchID_B) = -1;
    const std::string pad = isA ? "mc_pad_A" : "mc_pad_B";
    const Point2 home = multiplayPadHome(isA);
    if (auto p = item(pad)) p->setPosition(home.x, home.y);
    if (auto s = item(pad + ".mc_stick")) s->setPosition(0, 0);
    _padEdges[isA ? 0 : 1] |= BattleInput::kReleased;
}

}  // namespace game
