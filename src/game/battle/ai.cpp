// Computer fighters: per-frame aiming and the decision step.
#include <cmath>

#include "game/app/game.h"

namespace game {

// Steers computer fighters in two layers. The decision step, selectAction, picks one response in a
// fixed order: return from the edge, evade a swing, go for an idle foe, or wander. Each response
// sets accelX and accelZ and, except for the attack, holds off repeats through an end frame 24 *
// _timeRate ahead. Between decisions the aim follows f.target, and a target that is down or dead
// is dropped. detourMovement then bends a movement vector, passed by reference, around an obstacle
// that has held the fighter up.
void Game::updateTargetAndTargetRY(Fighter& f) {
    if (f.target && (f.target->down || f.target->dead)) {
        f.target = nullptr;
        return;
    }
    if (isHumanDriven(f)) return;  // the pad aims the player's own fighter
    if (f.target) f.targetRY = headingFacing(f.target->x() - f.x(), f.target->z() - f.z());
}

void Game::selectAction(Fighter& f) {
    // Rescheduled before the early return, so a fighter that is swinging or down still gets a next
    // decision frame.
    f.selectActionFrame = _currentFrame + _actionInterval * _timeRate;
    if (f.state == clip::attack || f.down) return;

    const bool isOwn = isHumanDriven(f);
    Fighter* nearest = nullptr;
    // NaN means no candidate yet. A first candidate with an unknown (NaN) distance is still taken,
    // but the next one replaces it.
    double nearestDist = NaN;
    // Fixed-size lists: no allocation while a match runs.
    std::array<Fighter*, kMaxFighters> swinging{}, idle{};
    int nSwinging = 0, nIdle = 0;

    for (auto& op : _players) {
        Fighter* o = op.get();
        if (o == &f || o->down) continue;
        // Stage 0 skips this test because resetGameParams gives everyone team -1 there, which
        // would rule out every opponent.
        if (_currentStage >= 1 && o->team == f.team) continue;
        const double d = f.distanceTo[o->number];
        if (std::isnan(nearestDist) || d < nearestDist) {
            nearest = o;
            nearestDist = d;
        }
        if (!isOwn && !std::isnan(d) && d <= RANGE) {
            // attackOffTime is set from the start of a swing until its hit window closes, so the
            // wind-up counts as swinging too.
            if (!std::isnan(o->attackOffTime)) swinging[nSwinging++] = o;
            else idle[nIdle++] = o;
        }
    }

    if (isOwn) {
        f.target = nearest;
        return;
    }
    // Stage 2 is exempt: testFallOutside holds fighters inside its border, so nobody can run off.
    if (_currentStage != 2 && f.distanceFromCenter > _ground.width * 0.5 - 150) {
        avoidFalling(f);
    } else if (nSwinging > 0) {
        evade(f, *swinging[0]);
    } else if (nIdle > 0) {
        readyToAttack(f, *idle[getRandomNum(0, nIdle - 1)]);
    } else {
        wander(f, nearest);
    }
}

void Game::avoidFalling(Fighter& f) {
    if (f.avoidFallingEndFrame > _currentFrame) return;
    f.avoidFallingEndFrame = _currentFrame + 24 * _timeRate;
    playRun(f);
    const double a = std::atan2(_ground.z - f.z(), _ground.x - f.x());
    f.accelX = std::cos(a) * 120;
    f.accelZ = std::sin(a) * 120;
}

void Game::evade(Fighter& f, Fighter& attacker) {
    if (f.avoidFallingEndFrame > _currentFrame || f.evadeEndFrame > _currentFrame) return;
    f.evadeEndFrame = _currentFrame + 24 * _timeRate;
    f.target = &attacker;
    double m;
    if (_actionInterval >= 32) {
        playWalk(f);
        m = 60;
    } else {
        playRun(f);
        m = 120;
    }
    const double a = std::atan2(attacker.z() - f.z(), attacker.x() - f.x());
    f.accelX = -std::cos(a) * m;
    f.accelZ = -std::sin(a) * m;
}

void Game::readyToAttack(Fighter& f, Fighter& victim) {
    // Clearing the end frames lets the wander call below act at once instead of returning on a
    // hold left by an earlier move.
    f.avoidFallingEndFrame = f.evadeEndFrame = f.wanderEndFrame = 0;
    f.target = &victim;
    const double h = normalizeRotation(f.rotationY());
    const double w = normalizeRotation(headingFacing(victim.x() - f.x(), victim.z() - f.z()));
    // The last two terms handle the wrap at 360. With w = 5 and h = 358 the lower bound is -5, so
    // h >= 355 passes; with w = 355 and h = 3 the upper bound is 365, so h <= 5 passes.
    const bool faces = (w - 10 <= h && h <= w + 10) || (w - 10 < 0 && h >= w - 10 + 360) ||
                       (w + 10 >= 360 && h <= w + 10 - 360);
    if (faces) {
        f.accelX = f.accelZ = 0;
        playAttack(f);
    } else {
        wander(f, &victim);
    }
}

void Game::wander(Fighter& f, Fighter* t) {
    if (!t) {
        f.accelX = f.accelZ = 0;
        f.targetRY = f.rotationY();
        playIdle(f);
        return;
    }
    if (f.avoidFallingEndFrame > _currentFrame || f.evadeEndFrame > _currentFrame ||
        f.wanderEndFrame > _currentFrame)
        return;
    f.wanderEndFrame = _currentFrame + 24 * _timeRate;
    f.target = t;
    double m;
    if (getRandomNum(0, 1) == 0) {
        playWalk(f);
        m = 60;
    } else {
        playRun(f);
        m = 120;
    }
    const double a = std::atan2(t->z() - f.z(), t->x() - f.x());
    const double d = f.distanceTo[t->number];
    const double c = std::cos(a) * m, s = std::sin(a) * m;
    if (d > 550) {
        f.accelX = c;
        f.accelZ = s;
        return;
    }
    // Up close the approach is mirrored on x, on z or on both. With c = s = 85, the first two run
    // sideways past the target and the last runs straight away.
    switch (getRandomNum(0, 2)) {
        case 0: f.accelX = -c; f.accelZ = s; break;
        case 1: f.accelX = c; f.accelZ = -s; break;
        default: f.accelX = -c; f.accelZ = -s; break;
    }
}

namespace {
// Whether the ground segment (x0, z0)-(x1, z1) passes through the box grown by `margin`.
bool segmentCrosses(const Box& b, double margin, double x0, double z0, double x1, double z1) {
    if (b.empty()) return false;
    // t0 to t1 is the share of the segment inside both strips. A grown box of -90 to 90 and a path
    // from (-200, 0) to (200, 0) give 0.275 to 0.725, a crossing.
    double t0 = 0, t1 = 1;
    const double lo[2] = {b.min.x - margin, b.min.z - margin}, hi[2] = {b.max.x + margin, b.max.z + margin};
    const double p[2] = {x0, z0}, d[2] = {x1 - x0, z1 - z0};
    for (int i = 0; i < 2; ++i) {
        if (std::abs(d[i]) < 1e-9) {
            if (p[i] < lo[i] || p[i] > hi[i]) return false;
            continue;
        }
        double a = (lo[i] - p[i]) / d[i], c = (hi[i] - p[i]) / d[i];
        if (a > c) std::swap(a, c);
        t0 = std::max(t0, a);
        t1 = std::min(t1, c);
        if (t0 > t1) return false;
    }
    return true;
}
}  // namespace

// Without this a fighter whose target stands behind a rock runs into the rock for ever.
void Game::detourMovement(Fighter& f, double& ax, double& az) {
    if (isHumanDriven(f) || !f.target) {
        f.detourSide = 0;
        return;
    }
    const int64_t now = _currentFrame;
    // A detour under way sticks to its own obstacle. Obstacle slots start at kMaxFighters, so -1
    // or a fighter's number finds none.
    const int slot = f.detourSide ? f.detourObstacle : f.blockedBy;
    const Obstacle* o = nullptr;
    for (const auto& ob : _obstacles)
        if (ob.slot == slot) o = &ob;
    if (!o) {
        f.detourSide = 0;
        return;
    }
    const double fx = f.x(), fz = f.z(), tx = f.target->x(), tz = f.target->z();
    const double rx = fx - o->groupPos.x, rz = fz - o->groupPos.z;
    const double r = std::hypot(rx, rz);
    if (r < 1e-6) return;
    if (f.detourSide == 0) {
        const bool heldLongEnough = f.blockedFrame >= now - 1 && f.blockedFrames >= 30 * _timeRate;
        if (!heldLongEnough) return;
        // The side whose way round leads more towards the target first.
        const double towards = (-rz) * (tx - fx) + rx * (tz - fz);
        // With the obstacle at (0, 0), the fighter at (-100, 0) and the target at (300, 50),
        // towards is -5000, so side -1 turns the move to +z, where the target lies.
        f.detourSide = towards >= 0 ? 1 : -1;
        f.detourObstacle = o->slot;
        f.detourCheckFrame = now;
        f.detourCheckX = fx;
        f.detourCheckZ = fz;
    } else {
        if (!segmentCrosses(o->worldBox, 40, fx, fz, tx, tz)) {
            f.detourSide = 0;  // the way is clear
            return;
        }
        if (now - f.detourCheckFrame >= 60 * _timeRate) {
            // No headway along this side (a wall, another rock, the edge): try the other.
            if (std::hypot(fx - f.detourCheckX, fz - f.detourCheckZ) < 60) f.detourSide = -f.detourSide;
            f.detourCheckFrame = now;
            f.detourCheckX = fx;
            f.detourCheckZ = fz;
        }
    }
    // Only a move into the obstacle is turned along its side.
    if (ax * rx + az * rz >= 0) return;
    // The move keeps its length and only changes direction, to the perpendicular of the line from
    // the obstacle's centre.
    const double m = std::hypot(ax, az);
    ax = -rz / r * m * f.detourSide;
    az = rx / r * m * f.detourSide;
}

}  // namespace game
