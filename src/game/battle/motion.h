#pragma once
// Moves the battle steps itself at its fixed step: a fighter's lunge, knock-back, victory jump
// and fall, the tilt of a knocked-down body, the protection after getting up. Plain values, so a
// match can be saved and restored frame by frame; the sums are those of a tween of the same
// properties, so a match plays exactly as it did when these ran on the tween facility.
#include <array>
#include <cstdint>

#include "engine/object3d.h"
#include "runtime/tween.h"

namespace game {

enum class MotionKind : uint8_t {
    None,
    Lunge,      // a swing from level 5 on carries the fighter forward
    KnockBack,  // the slide after a landed blow
    FallDrop,   // over the edge: the first short drop ...
    FallAway,   // ... then away and down, after which the fighter is hidden
    JumpUp,     // the victory jump ...
    JumpDown,   // ... and the landing
    Tilt,       // the body leaning back while down
    TiltTwist,  // the other knock-down's lean, which turns the blade when it ends
    Wait,       // a plain wait (the protection after getting up)
};

// Properties of an engine object a motion moves (bit i of Motion::props).
enum MotionProp : uint8_t { kPropX, kPropY, kPropZ, kPropRotX, kPropRotY, kPropRotZ, kMotionProps };

struct Motion {
    MotionKind kind = MotionKind::None;
    runtime::Ease ease = runtime::Ease::Linear;
    uint8_t props = 0;
    double elapsedMs = 0, durationMs = 0;
    std::array<double, kMotionProps> from{}, to{};

    bool active() const { return kind != MotionKind::None; }
    explicit operator bool() const { return active(); }
    void clear() { *this = Motion{}; }
};

inline float& motionField(engine::Object3D& o, int prop) {
    switch (prop) {
        case kPropX: return o.x;
        case kPropY: return o.y;
        case kPropZ: return o.z;
        case kPropRotX: return o.rotationX;
        case kPropRotY: return o.rotationY;
        default: return o.rotationZ;
    }
}

// Starts a motion of o from where it stands to the given ends (NaN: property not moved).
inline void startMotion(Motion& m, MotionKind kind, engine::Object3D* o, double seconds, runtime::Ease e,
                        const std::array<double, kMotionProps>& to) {
    m = Motion{};
    m.kind = kind;
    m.ease = e;
    m.durationMs = seconds > 0 ? seconds * 1000.0 : 0;
    for (int i = 0; i < kMotionProps; ++i) {
        if (to[static_cast<size_t>(i)] != to[static_cast<size_t>(i)]) continue;  // NaN
        m.props |= static_cast<uint8_t>(1u << i);
        m.to[static_cast<size_t>(i)] = to[static_cast<size_t>(i)];
        m.from[static_cast<size_t>(i)] = o ? motionField(*o, i) : 0.0;
    }
}

// Advances by elapsed game time; true when the motion reached its end on this step (it is
// then still set, for the caller to chain the next one).
inline bool advanceMotion(Motion& m, engine::Object3D* o, double gameMs) {
    if (!m.active()) return false;
    m.elapsedMs += gameMs;
    const bool done = m.elapsedMs >= m.durationMs;
    const double k = done || m.durationMs <= 0 ? 1.0 : runtime::ease(m.ease, m.elapsedMs / m.durationMs);
    if (o) {
        for (int i = 0; i < kMotionProps; ++i) {
            if (!(m.props & (1u << i))) continue;
            const size_t s = static_cast<size_t>(i);
            motionField(*o, i) = static_cast<float>(done ? m.to[s] : m.from[s] + (m.to[s] - m.from[s]) * k);
        }
    }
    return done;
}

}  // namespace game
