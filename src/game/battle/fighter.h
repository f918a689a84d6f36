#pragma once
// One combatant: its 3D parts and the record every battle rule reads and writes.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "game/battle/motion.h"
#include "game/battle/scene_types.h"
#include "game/battle/world_cache.h"

namespace game {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

namespace clip {
inline constexpr std::string_view idle = "clip_idle";
inline constexpr std::string_view walk = "clip_walk";
inline constexpr std::string_view run = "clip_run";
inline constexpr std::string_view attack = "clip_attack";
inline constexpr std::string_view down1 = "clip_down1";
inline constexpr std::string_view down2 = "clip_down2";
inline constexpr std::string_view getUp = "clip_getUp";
}  // namespace clip

// Slots of the "distanceTo" records: fighters p0..p7, then obstacles obs{n}_0..3.
inline constexpr int kMaxFighters = 8;
inline constexpr int kMaxObstacles = 4;
inline constexpr int kDistanceSlots = kMaxFighters + kMaxObstacles;

struct Fighter;

struct Obstacle {
    std::string name;
    int slot = kMaxFighters;  // distance slot
    ObjectPtr group;          // the obstacle group as it came with the landscape
    ObjectPtr mesh;           // its first child, whose world box is its body
    Box meshLocal{};          // that child's geometry box when it is a mesh
    // Obstacles stand still during a match: their world box and positions, taken each frame.
    Box worldBox{};
    Vec3 groupPos{0}, meshPos{0};
    Vec3 initPos{};
    bool isObstacle = true;
    bool isStatic = false;
    std::array<double, kDistanceSlots> distanceTo{};
    WorldCache groupWorld, meshWorld;
    uint64_t boxVersion = ~0ull;
};

struct Fighter : std::enable_shared_from_this<Fighter> {
    // Built with the fighter.
    std::string name;   // "p0".."p7"
    int number = 0;     // the digits after "p"
    bool isPlayer = true;
    ObjectPtr group;    // the fighter's own 3D group: position, heading, height
    MeshPtr mesh;       // skinned body
    MeshPtr collider;
    ObjectPtr weapon;   // holder on the right hand
    MeshPtr weaponMesh;
    MeshPtr weaponCollider;
    AnimatorPtr animator;
    std::string nickname;
    std::string charaID, weaponID;
    double strength = 0;
    double speed = 0;
    int rightHandIndex = -1;
    int headIndex = -1;
    double colliderHeight = 0;  // body box height in the fighter's own units
    Box colliderLocal{}, bladeLocal{};  // geometry boxes, fixed at creation
    double bodyReach = 0;  // the body box never leaves this ground distance from the position
    // World matrices and boxes of the body and the blade, kept while nothing moved them.
    mutable WorldCache colliderWorld, bladeWorld;
    mutable Box colliderBoxCache{}, bladeBoxCache{};
    mutable uint64_t colliderBoxVersion = ~0ull, bladeBoxVersion = ~0ull;
    mutable bool partsStale = false;  // body and blade not yet put on this frame's pose

    // Status label, built when a match starts.
    ObjectPtr statusLabel, hpGauge;
    MeshPtr lvLabel, hpGreen, hpRed, nameLabel;
    std::array<MaterialPtr, 10> lvMaterials{};  // index = level

    // Animation.
    std::string_view state = clip::idle;
    bool attacking = false;
    double attackOnTime = NaN, attackOffTime = NaN, attackEndTime = NaN;
    double downEndTime = NaN, getUpEndTime = NaN;
    bool down = false, dead = false, safeTime = false, victory = false;
    bool fell = false;  // went out over the edge (statistics)
    double fallX = 0, fallZ = 0;  // where the fall ends
    // What moves the whole fighter (lunge, knock-back, victory jump, fall), the lean of its
    // body while down, and the protection after getting up: stepped by the battle.
    Motion job, tilt, safe;
    TweenPtr fade = 0;  // the white fade-out of a fighter out of the match (a look only)

    // Movement.
    double accelX = 0, accelZ = 0;
    double lastMoveX = 0, lastMoveZ = 0;
    double targetRY = 0;
    double distanceFromCenter = NaN;
    std::array<double, kDistanceSlots> distanceTo = filledNaN();

    // Decisions.
    Fighter* target = nullptr;
    double selectActionFrame = 0;
    double avoidFallingEndFrame = 0, evadeEndFrame = 0, wanderEndFrame = 0;
    // Held back by an obstacle: the frames in a row it was, and the way round it once it was
    // held long enough (detourSide +1 or -1 along the obstacle's side, 0 none).
    int blockedBy = -1;  // obstacle slot
    int64_t blockedFrame = -1;
    int blockedFrames = 0;
    int detourSide = 0, detourObstacle = -1;
    int64_t detourCheckFrame = 0;
    double detourCheckX = 0, detourCheckZ = 0;

    // Score.
    double hp = 300;
    int lv = 1;
    int kills = 0, hits = 0;
    Fighter* lastAttacker = nullptr;
    int team = -1;  // -1: no side (stage 0)
    ObjectPtr tempWeapon;

    // Transform of the group, in world units and degrees.
    double x() const { return group->x; }
    double y() const { return group->y; }
    double z() const { return group->z; }
    double rotationY() const { return group->rotationY; }
    void setX(double v) { group->x = static_cast<float>(v); }
    void setY(double v) { group->y = static_cast<float>(v); }
    void setZ(double v) { group->z = static_cast<float>(v); }
    void setRotationY(double v) { group->rotationY = static_cast<float>(v); }

    static std::array<double, kDistanceSlots> filledNaN() {
        std::array<double, kDistanceSlots> a{};
        a.fill(NaN);
        return a;
    }
};

// A collision-list entry: a fighter or an obstacle.
struct Collidable {
    Fighter* fighter = nullptr;
    Obstacle* obstacle = nullptr;
    bool dead() const { return fighter && fighter->dead; }
    int slot() const { return fighter ? fighter->number : obstacle->slot; }
};

// [0, 360), sign of the remainder carried as the platform's fmod does.
inline double normalizeRotation(double angle) {
    double r = std::fmod(angle, 360.0);
    if (r < 0) r += 360.0;
    return r + 0.0;  // no negative zero
}

// Heading that faces the ground-plane direction (dx, dz).
inline double headingFacing(double dx, double dz) {
    return -std::atan2(dz, dx) * 180.0 / M_PI - 90.0;
}

}  // namespace game
