// The battle's fixed step: its own clock, the moves it steps itself, the pads' per-frame input.
#include <cmath>

#include "game/app/game.h"
#include "game/ui/ui_state.h"
#include "runtime/runtime.h"

namespace game {

// Maps a full turn onto 65536 steps, about 0.0055 degrees each: 90 becomes 16384, and -90 is first
// turned into 270 and becomes 49152.
uint16_t BattleInput::packAngle(double degrees) {
    double d = std::fmod(degrees, 360.0);
    // fmod keeps the sign of its input, so a negative angle needs one more turn.
    if (d < 0) d += 360.0;
    // An angle just under 360 can round up to 65536; the mask wraps it to 0, the same direction.
    return static_cast<uint16_t>(static_cast<uint32_t>(std::lround(d * (65536.0 / 360.0))) & 0xFFFFu);
}

// The inverse of battleResultOf: None becomes an empty string, and a name that is not listed there
// becomes None.
const char* battleResultName(BattleResult r) {
    switch (r) {
        case BattleResult::Win: return "win";
        case BattleResult::Lose: return "lose";
        case BattleResult::WinnerA: return "winnerA";
        case BattleResult::WinnerB: return "winnerB";
        default: return "";
    }
}

BattleResult battleResultOf(const std::string& name) {
    if (name == "win") return BattleResult::Win;
    if (name == "lose") return BattleResult::Lose;
    if (name == "winnerA") return BattleResult::WinnerA;
    if (name == "winnerB") return BattleResult::WinnerB;
    return BattleResult::None;
}

void Game::startBattleClock() {
    _battleSteps = 0;
    _battleClockMs = 0;
    _speedRestoreCount = 0;
    _battleResult = BattleResult::None;
    _padEdges = {};
    // Reserved up front so that restoreBattle can refill the list without allocating.
    _deadPlayers.reserve(kMaxFighters);
    // Comes after the clock is zeroed, because adoptAnimator hands the animator the current clock
    // value.
    for (auto& f : _players) adoptAnimator(*f);
}

uint64_t Game::drawFightSeed() { return ui().rng(); }

// Starts the fight from the seed alone: the generator, clock, counters and poses are all set anew,
// so nothing from before the fight leaks into it.
void Game::beginFight(uint64_t seed) {
    _battleSeed = seed;
    ui().rng.seed(seed);
    _battleSteps = 0;
    _battleClockMs = 0;
    _currentFrame = 0;
    _speedRestoreCount = 0;
    _battleResult = BattleResult::None;
    _reviveOfferPending = false;
    static const std::array<float, kSnapshotJoints * engine::Animator::kStateFloatsPerJoint> kNoPose{};
    for (auto& fp : _players) {
        Fighter& f = *fp;
        // kNoPose has room for kSnapshotJoints joints only, so a larger skeleton is left alone.
        if (!f.animator || f.animator->jointCount() > kSnapshotJoints) continue;
        // A fresh clock and no pose to blend from: the idle starts at its first frame.
        engine::Animator::State fresh;
        fresh.own = true;
        fresh.haveLastNow = true;
        f.animator->restoreState(fresh, kNoPose.data(), f.animator->jointCount());
        f.state = {};
        f.down = false;
        playIdle(f);
    }
}

void Game::adoptAnimator(Fighter& f) {
    if (f.animator) f.animator->setOwnClock(true, _battleClockMs);
}

// Works the time out from the step count instead of adding a rounded step, so no error builds up.
// At 60 steps a second the clock reads 16, 33, 50, and exactly 1000 after 60 steps. The rate must
// stay the same during a battle, since a change would rescale the steps already taken.
int64_t Game::advanceBattleClock() {
    const int fps = _targetFrameRate > 0 ? _targetFrameRate : 60;
    _battleSteps += 1;
    const int64_t before = _battleClockMs;
    _battleClockMs = _battleSteps * 1000 / fps;
    return _battleClockMs - before;
}

void Game::stepFighterAnimators() {
    for (auto& f : _players)
        if (f->animator && f->animator->ownClock()) f->animator->update(_battleClockMs);
}

// Books a return to normal speed on the battle clock, which slow motion doesn't stretch.
// beginBattleStep carries it out; a negative delay counts as 0 and falls due in the next step.
void Game::restoreSpeedLater(int64_t ms) {
    if (_speedRestoreCount < _speedRestores.size()) {
        _speedRestores[_speedRestoreCount++] = _battleClockMs + std::max<int64_t>(0, ms);
    } else {
        // Full: the latest restore wins, as it would anyway once the earlier ones had run.
        _speedRestores[_speedRestores.size() - 1] = _battleClockMs + std::max<int64_t>(0, ms);
    }
}

void Game::setTweenTimeScale(double v) {
    _motionTimeScale = v < 0 ? 0 : v;
    rt().tweens().setTimeScale(v);
}

// One motion step of a fighter: what a tween step did, in the same order (end values, then
// the next part of a chained move).
void Game::stepFighterMotions(Fighter& f, double gameMs) {
    if (f.job && advanceMotion(f.job, f.group.get(), gameMs)) {
        const MotionKind k = f.job.kind;
        // The kind is read before the clear, and the clear comes before the next part starts in
        // the same slot.
        f.job.clear();
        if (k == MotionKind::FallDrop) {
            startMotion(f.job, MotionKind::FallAway, f.group.get(), 2.0, Ease::Linear,
                        {f.fallX, -9000, f.fallZ, getRotation(f.group, 'x') + 60, f.rotationY() + 45, NaN});
        } else if (k == MotionKind::FallAway) {
            setVisible(f.group, false);
        } else if (k == MotionKind::JumpUp) {
            startMotion(f.job, MotionKind::JumpDown, f.group.get(), 0.3, Ease::Linear, {NaN, 0, NaN, NaN, NaN, NaN});
            moveCameraForVictory();
        }
    }
    if (f.tilt && advanceMotion(f.tilt, f.mesh.get(), gameMs)) {
        const MotionKind k = f.tilt.kind;
        f.tilt.clear();
        if (k == MotionKind::TiltTwist) {
            setPosition(f.weaponMesh, 'z', 6);
            setRotation(f.weaponMesh, 'y', -60);
        }
    }
    // This motion moves no object; it serves as a timer whose end calls endSafeTime.
    if (f.safe && advanceMotion(f.safe, nullptr, gameMs)) {
        f.safe.clear();
        endSafeTime(f);
    }
}

void Game::beginBattleStep() {
    const int64_t dt = advanceBattleClock();
    // Timers first, then moves, as the runtime's own step orders them.
    for (size_t i = 0; i < _speedRestoreCount;) {
        if (_speedRestores[i] <= _battleClockMs) {
            // The last entry fills the gap and i stays put, so the moved entry is checked too.
            // With times 100, 200, 100 at clock 150, both 100s are removed and 200 remains. Order
            // doesn't matter, since all entries do the same.
            _speedRestores[i] = _speedRestores[--_speedRestoreCount];
            setTimeScale(1);
        } else {
            ++i;
        }
    }
    // Moves run on scaled time: 16 ms at scale 0.5 advances them by 8. At scale 0 they stand still
    // while the clock goes on.
    const double gameMs = static_cast<double>(dt) * _motionTimeScale;
    if (gameMs > 0)
        for (auto& f : _players) stepFighterMotions(*f, gameMs);
}

void Game::endBattleStep() {
    stepFighterAnimators();
    _currentFrame += 1;
    // The checksum is taken after the animators and the frame count have moved on, so it describes
    // the finished step.
    if (_recordingReplay && _currentFrame % Replay::kChecksumEvery == 0) recordReplayChecksum();
}

bool Game::battleRunning() const { return _duringGame && _battleResult == BattleResult::None; }

// The end is recorded in the step and acted on after it, so a step ends on the battle's own
// values (what a replay checks) and the results never start in the middle of the rules.
void Game::decideMatch(const char* result) {
    // The first result stands; later ones are ignored until it has been acted on. Nothing is
    // decided while the revive question is open.
    if (_battleResult == BattleResult::None && _duringGame && !_askingIfRevive) _battleResult = battleResultOf(result);
}

void Game::finishHeldMatch() {
    if (_battleResult == BattleResult::None) return;
    const std::string r = battleResultName(_battleResult);
    // Cleared before endGame, so the same result can't be acted on twice.
    _battleResult = BattleResult::None;
    endGame(r);
}

void Game::settleBattleStep() {
    // A replay only compares its values here; it neither offers a revive nor ends the match.
    if (_playing) {
        checkReplayStep();
        return;
    }
    if (_recordingReplay) {
        // In single play the player's death closes the recording as a loss even when no result has
        // been decided.
        if (_battleResult != BattleResult::None) finishReplayRecording(battleResultName(_battleResult));
        else if (_chara && _chara->dead && !_isMultiplayMode) finishReplayRecording("lose");
    }
    if (_reviveOfferPending) {
        _reviveOfferPending = false;
        askIfRevive();
    }
    // While _holdMatchEnd is set, the result stays in place until finishHeldMatch is called from
    // elsewhere.
    if (!_holdMatchEnd) finishHeldMatch();
}

// ---- the pads' input

void Game::applyBattleInput(Fighter& f, const BattleInput& in) {
    if (in.began()) f.targetRY = f.rotationY();
    if (in.released()) {
        // A release is handled before the touching test below, which would otherwise return first
        // and lose the attack.
        f.accelX = f.accelZ = 0;
        if (battleRunning()) playAttack(f);
    }
    if (!in.touching() || !battleRunning() || f.state == clip::attack) return;
    const double r = in.radius;
    // The inner fifth of the pad is a dead zone; up to 0.6 of the radius the fighter walks, beyond
    // that he runs.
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
    const double m = in.angleDegrees();
    const double mr = m * M_PI / 180;
    f.accelX = std::cos(mr) * mag;
    f.accelZ = std::sin(mr) * mag;
    // With a target closer than 1000 the fighter faces it while still moving along the stick;
    // otherwise he faces where he moves.
    if (f.target && f.distanceTo[f.target->number] < 1000) {
        const double b = std::atan2(f.target->z() - f.z(), f.target->x() - f.x());
        f.targetRY = -(b * 180 / M_PI) - 90;
    } else {
        f.targetRY = -m - 90;
    }
}

// The edges are kept even when nothing touches the pad, because a release arrives in just that
// state.
BattleInput Game::padInput(Point2 q, Point2 c, double scale, bool touching, uint8_t edges, const char* padName) {
    BattleInput in;
    in.flags = edges;
    if (!touching) return in;
    in.flags |= BattleInput::kTouching;
    double r = std::hypot(q.x - c.x, q.y - c.y);
    if (scale > 0) r /= scale;
    r = std::min(r, PAD_RADIUS);
    const double a = std::atan2(q.y - c.y, q.x - c.x);
    if (auto stick = item(std::string(padName) + ".mc_stick")) stick->setPosition(std::cos(a) * r, std::sin(a) * r);
    const double pan = _cameraController ? _cameraController->panAngle() : 180;
    // Makes the stick's angle relative to the camera. At the default pan of 180 it is simply
    // negated: a stick pulled right gives 0.
    in.angle = BattleInput::packAngle(180 - a * 180 / M_PI - pan);
    in.radius = static_cast<uint8_t>(std::lround(r));
    return in;
}

std::array<BattleInput, kMaxInputs> Game::takeLocalInputs() {
    std::array<BattleInput, kMaxInputs> in{};
    if (_playing) {
        const Replay& r = *_playing;
        // Inputs lie frame after frame: with 2 slots, frame 3 is at indices 6 and 7. Past the last
        // frame the inputs stay empty.
        if (_replayFrame < r.frames)
            for (int s = 0; s < r.slots && s < kMaxInputs; ++s)
                in[static_cast<size_t>(s)] = r.inputs[static_cast<size_t>(_replayFrame * r.slots + s)];
        // Dropped as well, so a tap made during a replay doesn't show up in a later step.
        _padEdges = {};
        return in;
    }
    if (_isMultiplayMode) {
        const auto padA = item("mc_pad_A");
        const double scale = padA ? padA->scaleX() : 1;
        in[0] = padInput(_pointer_A, _padCenterPoint_A, scale, _touchID_A != -1, _padEdges[0], "mc_pad_A");
        in[1] = padInput(_pointer_B, _padCenterPoint_B, scale, _touchID_B != -1, _padEdges[1], "mc_pad_B");
    } else {
        in[0] = padInput(_pointer, _padCenterPoint, 1, _touched, _padEdges[0], "mc_pad");
    }
    // An edge is delivered once; left in place it would trigger another attack in the next step.
    _padEdges = {};
    return in;
}

void Game::applyBattleInputs(const BattleInput* in, int n) {
    // Recorded before the checks below, so the replay gets the inputs even of steps in which they
    // move nobody.
    if (_recordingReplay) recordReplayInputs(in, n);
    if (_isMultiplayMode) {
        if (n > 0 && _charaA) applyBattleInput(*_charaA, in[0]);
        if (n > 1 && _charaB) applyBattleInput(*_charaB, in[1]);
    } else if (n > 0 && _chara && !_aiDrivesPlayer) {
        applyBattleInput(*_chara, in[0]);
    }
}

}  // namespace game
