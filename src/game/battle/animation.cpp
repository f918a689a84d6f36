// Animation states: each state is also the fighter's action; timed events run on its own clock.
#include <cmath>

#include "game/app/game.h"

namespace game {

namespace {
// Starts a fighter's clips and carries out what falls due while they play. The play functions set
// the state and stance, and the timed ones store event times on the fighter's own clock, with NaN
// for nothing pending. updateCharaState compares those times with the clock and moves the fighter
// on: a swing opens and closes its hit window and returns to idle, while a knockdown leads to
// getting up or to elimination. Swings, recoveries and knockouts are also queued as battle events.
constexpr double kCrossFade = 0.2;
}

// x and z are weapon positions, while rz and ry are its rotations. The down clips pass resetBody
// as false, leaving the body's rotation alone; a later stance with true levels it again.
void Game::setStance(Fighter& f, double rz, double x, double z, double ry, bool resetBody) {
    setRotation(f.weaponMesh, 'z', rz);
    setRotation(f.weaponMesh, 'y', ry);
    setPosition(f.weaponMesh, 'x', x);
    setPosition(f.weaponMesh, 'z', z);
    if (resetBody) {
        setRotation(f.mesh, 'x', 0);
        setRotation(f.mesh, 'y', 0);
        setRotation(f.mesh, 'z', 0);
    }
}

bool Game::isTimeMagicSlowed(const Fighter& f) const {
    return &f != _chara.get() && _timeMagicOn && !_isMultiplayMode;
}

void Game::startLoopState(Fighter& f, std::string_view state, double base, double k, bool slowed) {
    // For a walk at speed 120 this is 0.75 * 1.2 = 0.9, before the time scales.
    double s = base * _timeScale * k;
    if (slowed) s *= _timeMagicScale;
    animPlay(f, state, true, false, s, kCrossFade);
    f.state = state;
    f.attacking = false;
}

void Game::playIdle(Fighter& f) {
    // Unlike walk and run, idle may replace an attack: updateCharaState depends on that to leave
    // the attack state when the swing ends.
    if (f.state == clip::idle || f.down) return;
    startLoopState(f, clip::idle, 0.5, 1, isTimeMagicSlowed(f));
    setStance(f, 0, -1, -0.4, 0, true);
}

void Game::playWalk(Fighter& f) {
    // Refusing during an attack keeps a movement decision from cutting the swing short.
    if (f.state == clip::walk || f.state == clip::attack || f.down) return;
    startLoopState(f, clip::walk, 0.75, f.speed / 100.0, isTimeMagicSlowed(f));
    setStance(f, 30, 1, -0.4, 0, true);
}

void Game::playRun(Fighter& f) {
    if (f.state == clip::run || f.state == clip::attack || f.down) return;
    startLoopState(f, clip::run, 0.6, f.speed / 100.0, isTimeMagicSlowed(f));
    setStance(f, 30, 1, -0.4, 0, true);
}

void Game::playAttack(Fighter& f) {
    if (f.state == clip::attack || f.down) return;
    pushBattleEvent(BattleEventKind::SwingStarted, f, nullptr, Vec3(f.x(), f.y(), f.z()));
    playBattleSE("StrikeSE1", (&f == _chara.get() && !_isMultiplayMode) ? 1.0 : 0.15);
    // Level 1 plays at 1.0 and level 5 at 1.4.
    const double g = 1 + (f.lv - 1) * 0.1;
    const AttackParam& p = attackParamForLevel(f.lv);
    double s = 1 * _timeScale * g;
    if (isTimeMagicSlowed(f)) s *= _timeMagicScale;
    animPlay(f, p.clip, false, true, s, kCrossFade);
    // The state is the same for every level's clip, so the guards need only one comparison.
    f.state = clip::attack;
    f.attacking = false;
    const double c = animClock(f);
    // attacking stays false until updateCharaState sees this time pass; the blow then counts until
    // attackOffTime.
    f.attackOnTime = c + p.attackOnTime;
    f.attackOffTime = c + p.attackOffTime;
    f.attackEndTime = c + clipDuration(f, p.clip);
    setStance(f, p.weaponRZ, 1, -0.4, 0, true);

    if (f.lv >= 5) {
        // Turns the heading into a ground angle: rotation 0 gives -90 degrees, a lunge towards -z.
        // The reach is 100 at level 5 and 140 at level 9.
        const double a = -(normalizeRotation(f.rotationY()) + 90) * M_PI / 180.0;
        const double reach = 100 * (g - 0.4);
        static constexpr double kLungeSeconds[] = {0.3, 0.2, 0.3, 0.2, 0.1};
        // The clamp keeps the index within the five entries, so levels above 9 reuse 0.1.
        const double secs = kLungeSeconds[std::min(f.lv, 9) - 5];
        startMotion(f.job, MotionKind::Lunge, f.group.get(), secs, Ease::QuintOut,
                    {f.x() + std::cos(a) * reach, NaN, f.z() + std::sin(a) * reach, NaN, NaN, NaN});
    }
}

void Game::playVictory(Fighter& f) {
    playBattleSE("VictorySE", 1);
    playBattleSE("StrikeSE1", 1);
    const AttackParam& p = _attackParams[4];
    animPlay(f, p.clip, false, false, 0.67 * _timeScale, kCrossFade);
    // Taking the attack state blocks walk, run and a new attack until attackEndTime brings the
    // fighter back to idle.
    f.state = clip::attack;
    f.attacking = false;
    const double c = animClock(f);
    f.attackOnTime = c + p.attackOnTime;
    f.attackOffTime = c + p.attackOffTime;
    f.attackEndTime = c + clipDuration(f, p.clip);
    f.victory = true;
    setStance(f, 60, 1, -0.4, 0, true);
    tweenCamera({{"tiltAngle", 10}}, 0.4, Ease::Linear);
    // Landing, and the camera's victory shot, follow in the battle's own step.
    startMotion(f.job, MotionKind::JumpUp, f.group.get(), 0.5, Ease::QuartOut, {NaN, 300, NaN, NaN, NaN, NaN});
}

void Game::playDown(Fighter& f) {
    const int r = getRandomNum(0, 1);
    const std::string_view name = r == 0 ? clip::down1 : clip::down2;
    animPlay(f, name, false, false, 0.5 * _timeScale, kCrossFade);
    f.state = name;
    f.attacking = false;
    // Drops the interrupted swing's times, or its hit window could still open while the fighter
    // lies down.
    f.attackOnTime = f.attackOffTime = f.attackEndTime = NaN;
    f.downEndTime = animClock(f) + clipDuration(f, name) * 1.2;
    setStance(f, 30, 1, -0.4, 0, false);
    if (r == 0) startMotion(f.tilt, MotionKind::Tilt, f.mesh.get(), 1.4, Ease::Linear, {NaN, NaN, NaN, -7, NaN, NaN});
    else startMotion(f.tilt, MotionKind::TiltTwist, f.mesh.get(), 1.4, Ease::Linear, {NaN, NaN, NaN, -10, NaN, 6});
}

void Game::playFall(Fighter& f) {
    animPlay(f, clip::down1, false, false, 0.5 * _timeScale, kCrossFade);
    f.state = clip::down1;
    f.attacking = false;
    // With downEndTime also cleared, no timed event gets this fighter up or counts it as knocked
    // out.
    f.attackOnTime = f.attackOffTime = f.attackEndTime = f.downEndTime = NaN;
    setStance(f, 30, 1, -0.4, 0, false);
}

void Game::playGetUp(Fighter& f) {
    animPlay(f, clip::getUp, false, false, 0.5 * _timeScale, kCrossFade);
    f.state = clip::getUp;
    f.attacking = false;
    f.attackOnTime = f.attackOffTime = f.attackEndTime = f.downEndTime = NaN;
    f.getUpEndTime = animClock(f) + clipDuration(f, clip::getUp) * 0.6;
    setStance(f, 30, 1, -0.4, 0, true);
}

void Game::endSafeTime(Fighter& f) { f.safeTime = false; }

void Game::updateCharaState(Fighter& f) {
    // The step is cut to whole milliseconds: at 60 frames per second it is 16.
    if (animIsManual(f)) animAdvance(f, static_cast<int>(1000 / _targetFrameRate));
    const double c = animClock(f);
    // Comparisons with NaN are false, so unset times never fire. Only one event runs per call: if
    // a long frame passes both on and off, the window still opens now and closes on the next call.
    if (f.attackOnTime <= c) {
        const double vol = _isMultiplayMode ? 0.5 : (&f == _chara.get() ? 1.0 : 0.15);
        playBattleSE("StrikeSE2", vol);
        f.attackOnTime = NaN;
        f.attacking = true;
    } else if (f.attackOffTime <= c) {
        f.attackOffTime = NaN;
        f.attacking = false;
    } else if (f.attackEndTime <= c) {
        f.attackEndTime = NaN;
        playIdle(f);
    } else if (f.downEndTime <= c) {
        // Read before it is cleared, because the knockout event below names the attacker.
        const Fighter* by = f.lastAttacker;
        f.lastAttacker = nullptr;
        f.downEndTime = NaN;
        if (f.hp > 0) {
            playGetUp(f);
        } else {
            fadeWhite(f);
            f.dead = true;
            _deadPlayers.push_back(&f);
            pushBattleEvent(BattleEventKind::KnockedOut, f, by, Vec3(f.x(), f.y(), f.z()));
            stopPosingIfUnseen(f);
            onElimination(f);
        }
    } else if (f.getUpEndTime <= c) {
        f.getUpEndTime = NaN;
        // Must come before playIdle, which refuses a fighter that is down.
        f.down = false;
        f.safeTime = true;
        const double secs = _isMultiplayMode ? 0.5 + getRandomNum(0, 5) * 0.1 : 0.5;
        startMotion(f.safe, MotionKind::Wait, nullptr, secs, Ease::Linear, {NaN, NaN, NaN, NaN, NaN, NaN});
        f.accelX = f.accelZ = 0;
        playIdle(f);
        pushBattleEvent(BattleEventKind::GotUp, f, nullptr, Vec3(f.x(), f.y(), f.z()));
    }
}

void Game::pushBattleEvent(BattleEventKind kind, const Fighter& f, const Fighter* other, const Vec3& where) {
    BattleEvent e;
    e.kind = kind;
    e.fighter = static_cast<int8_t>(f.number);
    // -1 stands for no other fighter.
    e.other = other ? static_cast<int8_t>(other->number) : int8_t(-1);
    e.frame = _currentFrame;
    e.x = where.x;
    e.y = where.y;
    e.z = where.z;
    _battleEvents.push(e);
}

}  // namespace game
