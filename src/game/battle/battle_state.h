#pragma once
// The battle's per-frame input and its whole state as plain values.
//
// A match advances one fixed step at a time: Game::stepBattle(inputs, n) runs frame
// `_currentFrame` with inputs[i] for player slot i (single player: slot 0 is "p0"; the duel:
// slot 0 is player A "p0", slot 1 player B "p1"; computer fighters need no input). The same
// inputs from the same state give the same next state on every machine.
//
//   BattleSnapshot s;                  // plain, fixed size: keep a ring of them
//   game.saveBattle(s);                // no allocation
//   game.restoreBattle(s);             // no allocation; the 3D scene follows on the next step
//   uint64_t c = game.battleChecksum();  // of the state the rules read (== checksumOf(s))
//
// With Game::_holdMatchEnd set, a decided match is only recorded (`_battleResult`) instead of
// going to the results, so that a step run ahead on a guess can be taken back; the caller then
// calls Game::finishHeldMatch() once the deciding frame is certain.
#include <array>
#include <cstdint>
#include <random>

#include "engine/animation.h"
#include "game/battle/fighter.h"

namespace game {

// One frame of one player's pad.
struct BattleInput {
    static constexpr uint8_t kTouching = 1;  // a finger is on the pad during this frame
    static constexpr uint8_t kBegan = 2;     // it went down since the previous frame
    static constexpr uint8_t kReleased = 4;  // it came up since the previous frame (a swing)
    // Direction of the stick on the ground, the camera's turn already applied: 65536 steps per
    // full turn of the ground-plane angle, as the rules' degrees (0 faces +x).
    uint16_t angle = 0;
    uint8_t radius = 0;  // how far the stick is out, in pad units, 0..120
    uint8_t flags = 0;

    bool touching() const { return flags & kTouching; }
    bool began() const { return flags & kBegan; }
    bool released() const { return flags & kReleased; }
    double angleDegrees() const { return angle * (360.0 / 65536.0); }
    static uint16_t packAngle(double degrees);
    bool operator==(const BattleInput&) const = default;
};
static_assert(sizeof(BattleInput) == 4);

inline constexpr int kMaxInputs = 2;
inline constexpr size_t kSnapshotJoints = 32;

// How a held match was decided.
enum class BattleResult : uint8_t { None, Win, Lose, WinnerA, WinnerB };
const char* battleResultName(BattleResult r);  // "win", "lose", "winnerA", "winnerB", ""
BattleResult battleResultOf(const std::string& name);

struct FighterSnapshot {
    int8_t number = -1;  // which fighter this is ("p" + number)
    // The record.
    uint8_t state = 0;  // index in kClipStates
    bool attacking = false, down = false, dead = false, safeTime = false, victory = false, fell = false;
    bool groupVisible = true;
    int8_t target = -1, lastAttacker = -1;  // fighter numbers
    int8_t team = -1;
    uint8_t lv = 1;
    int32_t kills = 0, hits = 0;
    double hp = 0;
    double attackOnTime = 0, attackOffTime = 0, attackEndTime = 0, downEndTime = 0, getUpEndTime = 0;
    double fallX = 0, fallZ = 0;
    double accelX = 0, accelZ = 0, lastMoveX = 0, lastMoveZ = 0, targetRY = 0, distanceFromCenter = 0;
    double selectActionFrame = 0, avoidFallingEndFrame = 0, evadeEndFrame = 0, wanderEndFrame = 0;
    std::array<double, kDistanceSlots> distanceTo{};
    int32_t blockedBy = -1, blockedFrames = 0, detourSide = 0, detourObstacle = -1;
    int64_t blockedFrame = -1, detourCheckFrame = 0;
    double detourCheckX = 0, detourCheckZ = 0;
    Motion job, tilt, safe;
    // Where the 3D parts the rules measure stand.
    std::array<float, 6> group{};       // x, y, z, rotationX, rotationY, rotationZ
    std::array<float, 3> body{};        // the body's rotationX, Y, Z
    std::array<float, 5> blade{};       // the weapon's x, z, rotationX, rotationY, rotationZ
    // The animation clock and what the pose blends from.
    engine::Animator::State anim{};
    uint32_t joints = 0;
    std::array<float, kSnapshotJoints * engine::Animator::kStateFloatsPerJoint> fromPose{};
};

struct BattleSnapshot {
    bool valid = false;
    uint8_t fighters = 0;
    int64_t frame = 0, steps = 0, clockMs = 0;
    double timeScale = 1, motionTimeScale = 1;
    std::array<int64_t, 4> speedRestores{};
    uint8_t speedRestoreCount = 0;
    std::array<int8_t, kMaxFighters> deadPlayers{};
    uint8_t deadCount = 0;
    bool duringGame = false, timeMagicOn = false, revived = false;
    BattleResult result = BattleResult::None;
    uint64_t eventsNext = 0;  // the events ring's count: events of re-run frames come again
    std::array<std::array<double, kDistanceSlots>, kMaxObstacles> obstacleDistanceTo{};
    std::mt19937_64 rng;
    std::array<FighterSnapshot, kMaxFighters> fighter{};
};

// The checksum of a saved state: the fighters and the battle's own values (not the blend pose,
// not how the flow is told of the end), so the same match gives the same number on every
// machine.
uint64_t checksumOf(const BattleSnapshot& s);

}  // namespace game
