// Blows, push-apart, obstacle blocking, falls, eliminations and the end of a match.
#include <algorithm>
#include <cmath>
#include <string>

#include "game/app/game.h"

namespace game {

namespace {
// Distance in the ground plane from a point to a box (0 inside).
double groundGap(const Box& b, double x, double z) {
    // An empty box counts as very far away, so keepDistance skips the obstacle.
    if (b.empty()) return 1e30;
    // At most one outer term is positive: for a box from 0 to 100, x = 130 gives 30, x = -20 gives
    // 20, and x = 50 gives 0.
    const double dx = std::max({b.min.x - x, 0.0, x - b.max.x});
    const double dz = std::max({b.min.z - z, 0.0, z - b.max.z});
    return std::hypot(dx, dz);
}
}  // namespace

void Game::manageCollision() {
    // Obstacles are measured before the pair loop because keepDistance reads their stored boxes
    // and positions.
    for (auto& o : _obstacles) measureObstacle(o);
    const size_t n = _collisionList.size();
    for (size_t i = 0; i < n; ++i) {
        // Starting at i + 1 visits each pair once, so a blow or a push is not applied twice in a
        // frame.
        for (size_t j = i + 1; j < n; ++j) {
            Collidable& a = _collisionList[i];
            Collidable& b = _collisionList[j];
            if (a.dead() || b.dead()) continue;
            // Blows are tested before the push-apart, so a pair's blades are compared where the
            // two stood before being moved.
            testAttackHit(a, b);
            keepDistance(a, b);
        }
    }
}

void Game::testAttackHit(Collidable& ca, Collidable& cb) {
    if (!ca.fighter || !cb.fighter) return;  // obstacles never take part in a blow
    Fighter& a = *ca.fighter;
    Fighter& b = *cb.fighter;
    if (!a.attacking && !b.attacking) return;
    // In stage 0 fighters have no side and share team -1, so the team test must wait until stage 1
    // or nobody could be hit.
    if (_currentStage >= 1 && a.team == b.team) return;
    // Both results are worked out before either blow is applied, since letAttackHit changes the
    // flags they read. If both hit, a random pick lets only one land.
    const bool aHits = a.attacking && !b.down && !b.safeTime && engine::overlaps(bladeBox(a), colliderBox(b));
    const bool bHits = b.attacking && !a.down && !a.safeTime && engine::overlaps(bladeBox(b), colliderBox(a));
    if (aHits && bHits) {
        if (getRandomNum(0, 1) == 0) letAttackHit(b, a);
        else letAttackHit(a, b);
    } else if (aHits) {
        letAttackHit(a, b);
    } else if (bHits) {
        letAttackHit(b, a);
    }
}

void Game::letAttackHit(Fighter& attacker, Fighter& victim) {
    {
        // Where the blade met the body: the middle of the boxes' overlap.
        const Box blade = bladeBox(attacker), body = colliderBox(victim);
        Vec3 at(victim.x(), victim.y(), victim.z());
        if (!body.empty()) {
            // The body's middle is the fallback when the blade box is empty or no longer overlaps.
            // With an empty body box the victim's position is kept.
            at = (body.min + body.max) * 0.5f;
            if (!blade.empty() && engine::overlaps(blade, body))
                at = (glm::max(blade.min, body.min) + glm::min(blade.max, body.max)) * 0.5f;
        }
        pushBattleEvent(BattleEventKind::BlowLanded, attacker, &victim, at);
        pushBattleEvent(BattleEventKind::KnockedDown, victim, &attacker, Vec3(victim.x(), victim.y(), victim.z()));
    }
    const bool involvesOwn = &attacker == _chara.get() || &victim == _chara.get();
    playBattleSE("HitSE", (involvesOwn || _isMultiplayMode) ? 1.0 : 0.15);
    attacker.hits += 1;
    // Ending the attack here keeps the same swing from also hitting another fighter later in the
    // pair loop.
    attacker.attacking = false;

    victim.lastAttacker = &attacker;
    victim.down = true;
    // Clamping makes the test for exactly 0 below reliable: 50 left against strength 80 gives 0,
    // not -30, and the kill is counted.
    victim.hp = std::max(0.0, victim.hp - attacker.strength);
    updateHpGauge(victim, victim.hp);
    if (victim.hp == 0) attacker.kills += 1;

    // Level 9 is the top, which is also the last index of the ten lvMaterials.
    if (attacker.lv < 9) {
        attacker.lv += 1;
        if (attacker.lvLabel) setMaterial(attacker.lvLabel, attacker.lvMaterials[attacker.lv]);
        if (&attacker == _chara.get() && attacker.lvLabel)
            tween(attacker.lvLabel, {{"scaleX", 2.5, 1}, {"scaleY", 2.5, 1}}, 0.12, Ease::BounceOut);
    }

    blinkRed(victim);
    playDown(victim);

    // Knock-back: 300 away from the attacker; near the rim the victim is turned side-on.
    double dx = victim.x() - attacker.x(), dz = victim.z() - attacker.z();
    const double len = std::hypot(dx, dz);
    if (len > 0) {
        dx /= len;
        dz /= len;
    } else {
        dx = dz = 0;  // same spot: no direction to push along
    }
    const double px = victim.x() + 300 * dx, pz = victim.z() + 300 * dz;
    double ry = victim.rotationY();
    // The test uses the landing point, not the present position. With the centre at 0 and a
    // landing at x = 2000, z = 0 near the rim, phi is 180 and the heading becomes 0, a quarter
    // turn from facing the centre.
    if (std::hypot(px - _ground.x, pz - _ground.z) > _ground.width * 0.5 - 300) {
        const double phi = std::atan2(_ground.z - pz, _ground.x - px) * 180 / M_PI;
        ry = 180 - phi;
    }
    // The victim may be in the middle of a lunge, and its job is reused for the knock-back, so the
    // old motion is ended first.
    abortJob(victim);
    startMotion(victim.job, MotionKind::KnockBack, victim.group.get(), 1.0, Ease::QuintOut, {px, NaN, pz, NaN, ry, NaN});

    if (&attacker == _chara.get()) {
        moveCameraForAttack();
        setBattleText("tf_kills", std::to_string(attacker.kills));
        setBattleText("tf_hits", std::to_string(attacker.hits));
    }
    if (!_tutorialDone && _chara) {
        // Steps are tied to exact counts: the first, third and fourth hits show something, the
        // second does not.
        const int h = _chara->hits;
        if (h == 1) showTutorialStep2();
        else if (h == 3) showTutorialStep3();
        else if (h == 4) showTutorialStep4();
    }
    if (involvesOwn || _isMultiplayMode) requestHaptic();
}

void Game::keepDistance(Collidable& ca, Collidable& cb) {
    const Vec3 pa = ca.fighter ? Vec3(ca.fighter->x(), 0, ca.fighter->z()) : ca.obstacle->groupPos;
    const Vec3 pb = cb.fighter ? Vec3(cb.fighter->x(), 0, cb.fighter->z()) : cb.obstacle->groupPos;
    const double dist = std::hypot(pa.x - pb.x, pa.z - pb.z);
    // The distance is stored on both sides before the early returns, so pairs too far apart to
    // touch still have a current value. manageCamera_Multi reads it for its zoom.
    if (ca.fighter) ca.fighter->distanceTo[cb.slot()] = dist;
    else ca.obstacle->distanceTo[cb.slot()] = dist;
    if (cb.fighter) cb.fighter->distanceTo[ca.slot()] = dist;
    else cb.obstacle->distanceTo[ca.slot()] = dist;

    if (ca.fighter && cb.fighter && dist > RANGE) return;
    if (!ca.fighter && !cb.fighter) return;
    const bool aStatic = ca.obstacle && ca.obstacle->isStatic;
    const bool bStatic = cb.obstacle && cb.obstacle->isStatic;
    if ((ca.obstacle && !aStatic) || (cb.obstacle && !bStatic)) return;  // loose obstacles only measure

    // A fighter far from an obstacle's box cannot touch it: skip the transforms.
    if (ca.fighter != nullptr) {
        // bodyReach bounds how far the body box extends from the fighter, so a larger gap rules
        // out an overlap and the skip cannot change the result.
        if (cb.obstacle && groundGap(cb.obstacle->worldBox, ca.fighter->x(), ca.fighter->z()) > ca.fighter->bodyReach) return;
    } else if (cb.fighter && groundGap(ca.obstacle->worldBox, cb.fighter->x(), cb.fighter->z()) > cb.fighter->bodyReach) {
        return;
    }
    const Box A = ca.fighter ? colliderBox(*ca.fighter) : ca.obstacle->worldBox;
    const Box B = cb.fighter ? colliderBox(*cb.fighter) : cb.obstacle->worldBox;
    if (!engine::overlaps(A, B)) return;

    const Vec3 sa = ca.fighter ? colliderPosition(*ca.fighter) : ca.obstacle->meshPos;
    const Vec3 sb = cb.fighter ? colliderPosition(*cb.fighter) : cb.obstacle->meshPos;
    // The angle points from a to b, so a moves against it and b along it. With b straight along +x
    // and k = 1, a fighter pair is parted by 13 each, 26 in all.
    const double theta = std::atan2(sb.z - sa.z, sb.x - sa.x);
    const double thetaDeg = theta * 180 / M_PI;
    const double k = _timeScale / _timeRate;
    const double pushX = std::cos(theta) * 13 * k, pushZ = std::sin(theta) * 13 * k;
    const double inset = 15 * k, nudge = 2 * k;

    // Stops a fighter at a static obstacle. sign is 1 when the fighter is the first of the pair
    // and -1 when it is the second, so the push leads away from the obstacle in both cases. The
    // push only acts on an axis without movement; a moving axis is handled by undoing the move.
    auto block = [&](Fighter& f, const Obstacle& o, const Box& F, const Box& O, double sign) {
        if (!f.victory && f.job) abortJob(f);
        if (f.lastMoveX == 0) f.setX(f.x() - sign * pushX);
        if (f.lastMoveZ == 0) f.setZ(f.z() - sign * pushZ);
        // The obstacle is narrowed by the inset when deciding whether to stop movement on the
        // other axis. Overlapping a corner by less than 15 (at k = 1) therefore does not cancel
        // the move, and the fighter can slide past.
        const double bx0 = O.min.x + inset, bx1 = O.max.x - inset;
        const double bz0 = O.min.z + inset, bz1 = O.max.z - inset;
        const Vec3 op = o.groupPos;
        bool held = false;
        if (F.max.z >= bz0 && F.min.z <= bz1) {
            // Only a move towards the obstacle's centre is undone, so walking away stays possible.
            // On the +x side with lastMoveX = -8 and k = 1, x gains 8 + 2 = 10, leaving the
            // fighter 2 outside where it came from.
            if (f.x() >= op.x && f.lastMoveX < 0) f.setX(f.x() - f.lastMoveX + nudge), held = true;
            else if (f.x() < op.x && f.lastMoveX > 0) f.setX(f.x() - f.lastMoveX - nudge), held = true;
        }
        if (F.max.x >= bx0 && F.min.x <= bx1) {
            if (f.z() >= op.z && f.lastMoveZ < 0) f.setZ(f.z() - f.lastMoveZ + nudge), held = true;
            else if (f.z() < op.z && f.lastMoveZ > 0) f.setZ(f.z() - f.lastMoveZ - nudge), held = true;
        }
        if (held) {
            // The count grows only for the same obstacle on consecutive frames: held on 10, 11 and
            // 12 gives 3, but held next on 14 starts again at 1.
            f.blockedFrames = f.blockedBy == o.slot && f.blockedFrame == _currentFrame - 1 ? f.blockedFrames + 1 : 1;
            f.blockedBy = o.slot;
            f.blockedFrame = _currentFrame;
        }
    };

    if (ca.fighter && bStatic) {
        block(*ca.fighter, *cb.obstacle, A, B, 1);
        return;
    }
    if (cb.fighter && aStatic) {
        block(*cb.fighter, *ca.obstacle, B, A, -1);
        return;
    }
    Fighter& a = *ca.fighter;
    Fighter& b = *cb.fighter;
    a.setX(a.x() - pushX);
    a.setZ(a.z() - pushZ);
    b.setX(b.x() + pushX);
    b.setZ(b.z() + pushZ);
    // Picks the first half of each quarter circle, which sets the way the pair is turned; the two
    // always turn opposite ways. At 30 degrees a gains k and b loses k, and at 60 it is the
    // reverse.
    const bool neg = (thetaDeg >= -180 && thetaDeg < -135) || (thetaDeg >= -90 && thetaDeg < -45) ||
                     (thetaDeg >= 0 && thetaDeg < 45) || (thetaDeg >= 90 && thetaDeg < 135);
    const double s = neg ? -1 : 1;
    a.setRotationY(a.rotationY() - s * k);
    b.setRotationY(b.rotationY() + s * k);
}

void Game::fallOutside(Fighter& f) {
    double ux = f.x() - _ground.x, uz = f.z() - _ground.z;
    const double len = std::hypot(ux, uz);
    // At the exact centre there is no outward direction, so the offsets stay 0 and the fighter
    // drops straight down.
    if (len > 0) {
        ux /= len;
        uz /= len;
    }
    // The first leg goes 200 outward, and the end point 1200 out is kept in fallX and fallZ. From
    // x = 3000 on a ground centred at 0 these are 3200 and 4200.
    const double sx = f.x() + 200 * ux, sz = f.z() + 200 * uz;
    const double tx = f.x() + 1200 * ux, tz = f.z() + 1200 * uz;
    const bool own = &f == _chara.get() || &f == _charaA.get() || &f == _charaB.get();
    if (own) _isCameraFree = true;
    if (f.statusLabel) setVisible(f.statusLabel, false);
    f.down = true;
    f.dead = true;
    f.fell = true;
    // The fighter must be on this list before testEndGame runs below, as that counts the dead from
    // it.
    _deadPlayers.push_back(&f);
    pushBattleEvent(BattleEventKind::FellOff, f, f.lastAttacker, Vec3(f.x(), f.y(), f.z()));
    pushBattleEvent(BattleEventKind::KnockedOut, f, f.lastAttacker, Vec3(f.x(), f.y(), f.z()));
    stopPosingIfUnseen(f);
    playFall(f);
    abortJob(f);
    f.fallX = tx;
    f.fallZ = tz;
    startMotion(f.job, MotionKind::FallDrop, f.group.get(), 0.1, Ease::Linear, {sx, -150, sz, NaN, NaN, NaN});

    // With hp at 0 letAttackHit has already counted the kill, so only a fighter pushed out with hp
    // left is credited here.
    if (f.lastAttacker && f.hp > 0) {
        f.lastAttacker->kills += 1;
        if (f.lastAttacker == _chara.get()) setBattleText("tf_kills", std::to_string(_chara->kills));
    }

    if (&f == _chara.get() && !_isMultiplayMode && !_aiDrivesPlayer) {
        requestHaptic();
        if (_holdMatchEnd) {
            decideMatch("lose");  // a held match has no revive offer and no timers of its own
        } else if (!_tutorialDone) {
            hideBattleItem("tf_tutorialDone");
            hideBattleItem("btn_tutorialDone");
            setBattleText("tf_tutorial", isJapanese() ? "崖から落ちないよう\n気をつけて！" : "Watch your step");
            afterRealTime(2000, [this] { startTutorialAgain(); });
        } else if (!_revived) {
            afterRealTime(200, [this] { askIfRevive(); });
        } else {
            afterRealTime(200, [this] { decideMatch("lose"); });
        }
    } else if (&f == _charaA.get()) {
        requestHaptic();
        decideMatch("winnerB");
    } else if (&f == _charaB.get()) {
        requestHaptic();
        decideMatch("winnerA");
    } else {
        testEndGame();
    }
}

// Out through hit points: no tutorial branch and no delay.
void Game::onElimination(Fighter& f) {
    if (_isMultiplayMode) {
        if (&f == _charaA.get()) decideMatch("winnerB");
        else if (&f == _charaB.get()) decideMatch("winnerA");
        return;
    }
    if (&f == _chara.get() && !_aiDrivesPlayer) {
        // Only a flag is set here, where fallOutside schedules askIfRevive itself. Once revived,
        // or in a held match, the loss is decided at once.
        if (!_revived && !_holdMatchEnd) _reviveOfferPending = true;
        else decideMatch("lose");
        return;
    }
    testEndGame();
}

void Game::testEndGame() {
    int outTeam1 = 0, outTeam1Plus = 0;
    bool ownOut = false;
    for (Fighter* d : _deadPlayers) {
        if (d->team == 1) ++outTeam1;
        if (d->team >= 1) ++outTeam1Plus;
        if (d == _chara.get()) ownOut = true;
    }
    const size_t out = _deadPlayers.size();
    switch (static_cast<int>(_currentStage)) {
        case 0:
            // Stage 0 ends when one fighter is left: with 8 players, at 7 out. If the tutorial is
            // not done, surviving as that one decides nothing.
            if (out + 1 == _players.size()) {
                if (ownOut && _aiDrivesPlayer) {
                    decideMatch("lose");  // the simulator reads its own winner
                } else if (ownOut) {
                    if (!_revived && !_holdMatchEnd) _reviveOfferPending = true;
                    else decideMatch("lose");
                } else if (_tutorialDone) {
                    decideMatch("win");
                }
            } else if (out == _players.size()) {
                // Reached when the last one standing goes out as well, so nobody is left to win.
                decideMatch("lose");
            }
            break;
        case 1:
            // Only opponents' sides are counted from here on, so the player's own elimination has
            // to be decided by fallOutside or onElimination.
            if (outTeam1 >= 4) decideMatch("win");
            break;
        case 2:
            if (outTeam1Plus >= 6) decideMatch("win");
            break;
        default:
            if (outTeam1 >= 7) decideMatch("win");
            break;
    }
}

void Game::fadeWhite(Fighter& f) {
    resetColorTransform(f.mesh);
    // fade holds the handle of whichever tween is running: first to white, then to transparent,
    // then 0 once the group is hidden. The callbacks keep a plain pointer, so the fighter must
    // outlive them.
    f.fade = tweenColor(f.mesh, {{"redOffset", 255}, {"greenOffset", 255}, {"blueOffset", 255}}, 0.3, Ease::QuadIn,
                        [this, fp = &f] {
                            fp->fade = tweenColor(fp->mesh, {{"alphaMultiplier", 0}}, 0.3, Ease::QuadOut,
                                                  [fp] { fp->fade = 0; setVisible(fp->group, false); });
                        });
}

void Game::blinkRed(Fighter& f) {
    // Clears what an earlier blink or fade left on the mesh, since the tween below touches only
    // green and blue and would leave red or alpha as they were.
    resetColorTransform(f.mesh);
    tweenColor(f.mesh, {{"greenMultiplier", 0.1, 1}, {"blueMultiplier", 0.1, 1}}, 0.4, Ease::QuadIn);
}

void Game::blinkGreen(Fighter& f) {
    resetColorTransform(f.mesh);
    tweenColor(f.mesh, {{"redMultiplier", 0.1, 1}, {"blueMultiplier", 0.1, 1}}, 1.0, Ease::QuadIn);
}

}  // namespace game
