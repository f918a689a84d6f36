// The whole battle as plain values: saved and restored every frame by a rollback, checked
// against recorded checksums by a replay. Nothing here allocates.
#include <cstring>

#include "game/app/game.h"
#include "game/ui/ui_state.h"
#include "runtime/runtime.h"

namespace game {

namespace {

// The index in this table is what a snapshot stores and what the checksum hashes. Reordering the
// entries would change the checksum of the same battle, so a new clip belongs at the end.
constexpr std::string_view kClipStates[] = {clip::idle, clip::walk,  clip::run,  clip::attack,
                                            clip::down1, clip::down2, clip::getUp};

// Compares by text. A state that is not in the table, such as an empty one, is stored as 0 and
// comes back as idle.
uint8_t stateIndex(std::string_view s) {
    for (uint8_t i = 0; i < std::size(kClipStates); ++i)
        if (kClipStates[i] == s) return i;
    return 0;
}

// Pointers are stored as fighter numbers, with -1 for none; byNumber in restoreBattle turns them
// back.
int8_t numberOf(const Fighter* f) { return f ? static_cast<int8_t>(f->number) : int8_t(-1); }

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            // XOR first, then multiply, so the order of the bytes counts as well as their values.
            // The product wraps at 64 bits, which is defined for unsigned integers.
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    template <class T>
    void add(const T& v) {
        // The raw bytes of a value are hashed, so 0.0 and -0.0 give different sums. Adding a whole
        // struct would hash its padding too, which is why callers add one field at a time.
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    // Only the targets whose bit is set in props are hashed, so leftovers in the unused slots
    // can't make two equal motions differ. With props 5 (bits 0 and 2), to[0] and to[2] go in.
    void motion(const Motion& m) {
        add(m.kind);
        add(m.props);
        add(m.elapsedMs);
        add(m.durationMs);
        for (int i = 0; i < kMotionProps; ++i)
            if (m.props & (1u << i)) add(m.to[static_cast<size_t>(i)]);
    }
};

// The record's plain fields, which keep their names in the snapshot: one list for both ways.
template <class To, class From>
void copyRecord(To& to, const From& from) {
    // saveBattle calls this with the snapshot as the target, restoreBattle with the fighter. A
    // field added here is carried both ways, but it takes part in the checksum only if checksumOf
    // adds it too.
    to.attacking = from.attacking;
    to.down = from.down;
    to.dead = from.dead;
    to.safeTime = from.safeTime;
    to.victory = from.victory;
    to.fell = from.fell;
    to.kills = from.kills;
    to.hits = from.hits;
    to.hp = from.hp;
    to.attackOnTime = from.attackOnTime;
    to.attackOffTime = from.attackOffTime;
    to.attackEndTime = from.attackEndTime;
    to.downEndTime = from.downEndTime;
    to.getUpEndTime = from.getUpEndTime;
    to.fallX = from.fallX;
    to.fallZ = from.fallZ;
    to.accelX = from.accelX;
    to.accelZ = from.accelZ;
    to.lastMoveX = from.lastMoveX;
    to.lastMoveZ = from.lastMoveZ;
    to.targetRY = from.targetRY;
    to.distanceFromCenter = from.distanceFromCenter;
    to.selectActionFrame = from.selectActionFrame;
    to.avoidFallingEndFrame = from.avoidFallingEndFrame;
    to.evadeEndFrame = from.evadeEndFrame;
    to.wanderEndFrame = from.wanderEndFrame;
    to.distanceTo = from.distanceTo;
    to.blockedBy = from.blockedBy;
    to.blockedFrames = from.blockedFrames;
    to.detourSide = from.detourSide;
    to.detourObstacle = from.detourObstacle;
    to.blockedFrame = from.blockedFrame;
    to.detourCheckFrame = from.detourCheckFrame;
    to.detourCheckX = from.detourCheckX;
    to.detourCheckZ = from.detourCheckZ;
    to.job = from.job;
    to.tilt = from.tilt;
    to.safe = from.safe;
}

}  // namespace

bool Game::saveBattle(BattleSnapshot& s) const {
    // Cleared first and set only at the very end, so a save that gives up halfway leaves a
    // snapshot that restoreBattle refuses.
    s.valid = false;
    if (_players.size() > kMaxFighters || _obstacles.size() > kMaxObstacles) return false;
    s.fighters = static_cast<uint8_t>(_players.size());
    s.frame = _currentFrame;
    s.steps = _battleSteps;
    s.clockMs = _battleClockMs;
    s.timeScale = _timeScale;
    s.motionTimeScale = _motionTimeScale;
    s.speedRestores = _speedRestores;
    s.speedRestoreCount = static_cast<uint8_t>(_speedRestoreCount);
    // Unused slots hold -1, the same mark numberOf gives for no fighter.
    s.deadPlayers.fill(-1);
    s.deadCount = static_cast<uint8_t>(std::min<size_t>(_deadPlayers.size(), kMaxFighters));
    for (size_t i = 0; i < s.deadCount; ++i) s.deadPlayers[i] = numberOf(_deadPlayers[i]);
    s.duringGame = _duringGame;
    s.timeMagicOn = _timeMagicOn;
    s.revived = _revived;
    s.result = _battleResult;
    s.eventsNext = _battleEvents.next;
    // Runs over the full array rather than the obstacles present, so slots past the last obstacle
    // are zeroed and keep nothing from an earlier save.
    for (size_t i = 0; i < kMaxObstacles; ++i)
        s.obstacleDistanceTo[i] = i < _obstacles.size() ? _obstacles[i].distanceTo : std::array<double, kDistanceSlots>{};
    // Copies the generator's whole state, so after a restore the same draws come out again.
    s.rng = ui_->rng;
    for (size_t i = 0; i < _players.size(); ++i) {
        const Fighter& f = *_players[i];
        FighterSnapshot& o = s.fighter[i];
        o.number = static_cast<int8_t>(f.number);
        o.state = stateIndex(f.state);
        o.groupVisible = f.group ? f.group->visible : false;
        o.target = numberOf(f.target);
        o.lastAttacker = numberOf(f.lastAttacker);
        o.team = static_cast<int8_t>(f.team);
        o.lv = static_cast<uint8_t>(f.lv);
        copyRecord(o, f);
        // Position, then rotation. restoreBattle reads these back by index, so the two orders must
        // stay the same; the same holds for body and blade below.
        if (const auto* g = f.group.get()) o.group = {g->x, g->y, g->z, g->rotationX, g->rotationY, g->rotationZ};
        if (const auto* m = f.mesh.get()) o.body = {m->rotationX, m->rotationY, m->rotationZ};
        if (const auto* w = f.weaponMesh.get()) o.blade = {w->x, w->z, w->rotationX, w->rotationY, w->rotationZ};
        // Stays 0 for a fighter without an animator.
        o.joints = 0;
        if (f.animator) {
            // The pose buffer has room for kSnapshotJoints joints. If the animator can't save into
            // it, the whole snapshot fails with valid still false.
            if (!f.animator->saveState(o.anim, o.fromPose.data(), kSnapshotJoints)) return false;
            o.joints = static_cast<uint32_t>(f.animator->jointCount());
        }
    }
    s.valid = true;
    return true;
}

// Puts a saved battle back into the same set of fighters. Every check comes before the first
// write, so a false return leaves the game as it was.
bool Game::restoreBattle(const BattleSnapshot& s) {
    if (!s.valid || s.fighters != _players.size()) return false;
    // Fighters are matched by position in the list, so the numbers must agree slot by slot.
    for (size_t i = 0; i < _players.size(); ++i)
        if (s.fighter[i].number != _players[i]->number) return false;
    // Gives null for -1 and for a number no fighter has.
    auto byNumber = [this](int8_t n) -> Fighter* {
        if (n < 0) return nullptr;
        for (auto& p : _players)
            if (p->number == n) return p.get();
        return nullptr;
    };
    _currentFrame = s.frame;
    _battleSteps = s.steps;
    _battleClockMs = s.clockMs;
    _speedRestores = s.speedRestores;
    _speedRestoreCount = s.speedRestoreCount;
    // Clearing a vector keeps its capacity, and startBattleClock has reserved kMaxFighters, so
    // refilling it here doesn't allocate.
    _deadPlayers.clear();
    for (size_t i = 0; i < s.deadCount; ++i)
        if (Fighter* d = byNumber(s.deadPlayers[i])) _deadPlayers.push_back(d);
    _duringGame = s.duringGame;
    _timeMagicOn = s.timeMagicOn;
    _revived = s.revived;
    _battleResult = s.result;
    _battleEvents.next = s.eventsNext;
    for (size_t i = 0; i < _obstacles.size() && i < kMaxObstacles; ++i) _obstacles[i].distanceTo = s.obstacleDistanceTo[i];
    ui().rng = s.rng;
    for (size_t i = 0; i < _players.size(); ++i) {
        Fighter& f = *_players[i];
        const FighterSnapshot& o = s.fighter[i];
        // An index outside the table falls back to idle instead of reading past its end.
        f.state = kClipStates[o.state < std::size(kClipStates) ? o.state : 0];
        if (f.group) f.group->visible = o.groupVisible;
        // The pointers lead into _players, which is already complete, so a target later in the
        // list resolves even though its own fields are not restored yet.
        f.target = byNumber(o.target);
        f.lastAttacker = byNumber(o.lastAttacker);
        f.team = o.team;
        f.lv = o.lv;
        copyRecord(f, o);
        if (auto* g = f.group.get()) {
            g->x = o.group[0];
            g->y = o.group[1];
            g->z = o.group[2];
            g->rotationX = o.group[3];
            g->rotationY = o.group[4];
            g->rotationZ = o.group[5];
        }
        if (auto* m = f.mesh.get()) {
            m->rotationX = o.body[0];
            m->rotationY = o.body[1];
            m->rotationZ = o.body[2];
        }
        if (auto* w = f.weaponMesh.get()) {
            w->x = o.blade[0];
            w->z = o.blade[1];
            w->rotationX = o.blade[2];
            w->rotationY = o.blade[3];
            w->rotationZ = o.blade[4];
        }
        if (f.animator) f.animator->restoreState(o.anim, o.fromPose.data(), o.joints);
        // Body and blade go back on the restored pose (the simulator's lazily, when read).
        updateInnerObjectPos(f);
    }
    _timeScale = s.timeScale;
    _motionTimeScale = s.motionTimeScale;
    // The runtime's tweens are told the scale separately; restoring only the member would leave
    // them at the speed from before the rollback.
    rt().tweens().setTimeScale(_motionTimeScale);
    return true;
}

// Hashes a chosen part of the snapshot in a fixed order. Adding, removing or moving a line changes
// the result for the same battle, so checksums recorded earlier would no longer match.
uint64_t checksumOf(const BattleSnapshot& s) {
    Hash h;
    h.add(s.fighters);
    h.add(s.frame);
    h.add(s.clockMs);
    h.add(s.timeScale);
    h.add(s.deadCount);
    h.bytes(s.deadPlayers.data(), s.deadCount);
    // Drawing a number advances the generator, so the draw is made on a copy. That one number
    // stands in for the generator's state.
    auto rng = s.rng;
    h.add(static_cast<uint64_t>(rng()));
    for (size_t i = 0; i < s.fighters; ++i) {
        const FighterSnapshot& o = s.fighter[i];
        h.add(o.number);
        h.add(o.state);
        // Packs six flags into one byte, one bit each: attacking and dead alone give 1 | 4 = 5.
        const uint8_t flags = static_cast<uint8_t>(o.attacking | o.down << 1 | o.dead << 2 | o.safeTime << 3 |
                                                   o.victory << 4 | o.fell << 5);
        h.add(flags);
        h.add(o.target);
        h.add(o.lastAttacker);
        h.add(o.lv);
        h.add(o.kills);
        h.add(o.hits);
        h.add(o.hp);
        for (double v : {o.attackOnTime, o.attackOffTime, o.attackEndTime, o.downEndTime, o.getUpEndTime, o.accelX,
                         o.accelZ, o.lastMoveX, o.lastMoveZ, o.targetRY, o.selectActionFrame})
            h.add(v);
        h.motion(o.job);
        h.motion(o.tilt);
        h.motion(o.safe);
        h.bytes(o.group.data(), sizeof(float) * o.group.size());
        h.add(o.anim.clock);
        h.add(o.anim.clipStart);
        h.add(o.anim.speed);
    }
    return h.h;
}

// Gives 0 when the battle can't be saved. The static snapshot is shared by all calls and
// overwritten by each, so two calls must not overlap.
uint64_t Game::battleChecksum() const {
    // Kept by the game so that asking allocates nothing and costs one copy.
    static BattleSnapshot s;
    if (!saveBattle(s)) return 0;
    return checksumOf(s);
}

}  // namespace game
