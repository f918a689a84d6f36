#pragma once
// Skeletal animation: named joints, clips with per-joint keyframes, and animators that
// play one clip at a time with a cross-fade from the previous pose.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/asset.h"
#include "engine/math.h"

namespace engine {

struct Joint {
    std::string name;
    int parent = -1;          // index of the parent joint, -1 for a root
    Mat4 inverseBind{1.f};    // mesh space -> joint space at bind time
    bool affineBind = true;   // inverseBind's last row is (0, 0, 0, 1)
    // Rest pose relative to the parent, used where a clip has no track.
    Vec3 restTranslation{0};
    Quat restRotation{1, 0, 0, 0};
    Vec3 restScale{1};
};

// Joints are ordered so that every parent comes before its children.
class Skeleton : public Asset {
public:
    AssetKind assetKind() const override { return AssetKind::Skeleton; }
    std::vector<Joint> joints;
    // Index of the joint with this name, -1 if none. A ':' in joint names matches '_'.
    int jointIndex(std::string_view jointName) const;
};
using SkeletonPtr = std::shared_ptr<Skeleton>;

// Linear keys (spherical for rotations); times in milliseconds from the clip start.
struct JointTrack {
    int joint = -1;
    std::vector<float> tTimes, rTimes, sTimes;
    std::vector<Vec3> translations;
    std::vector<Quat> rotations;
    std::vector<Vec3> scales;
    // Between rotation keys k and k + 1, what every spherical blend of them shares: the far
    // key on the near side of the sphere, the angle between them and its sine.
    struct Turn {
        Quat to{1, 0, 0, 0};
        float angle = 0, sinAngle = 0;
        bool linear = true;
    };
    std::vector<Turn> turns;  // empty until AnimationClip::prepare()
    // Key times shared with other tracks (the same list found once per sample), -1 if none.
    int tGroup = -1, rGroup = -1, sGroup = -1;
};

class AnimationClip : public Asset {
public:
    AssetKind assetKind() const override { return AssetKind::Animation; }
    float durationMs = 0;
    std::vector<JointTrack> tracks;
    // Samples every joint's local transform at t (clamped to the clip) into the arrays,
    // which must hold one entry per skeleton joint; joints without a track keep their values.
    void sample(float tMs, Vec3* translations, Quat* rotations, Vec3* scales) const;
    // The same for the joints whose mask entry is non-zero only (mask: one entry per joint).
    void sample(float tMs, Vec3* translations, Quat* rotations, Vec3* scales, const uint8_t* mask) const;
    // Works out once, after loading, what sampling would otherwise work out every time.
    void prepare();
    static constexpr size_t kTimeGroups = 8;
};
using AnimationClipPtr = std::shared_ptr<AnimationClip>;

// The clips a model brings, by name.
struct AnimationSet {
    std::vector<AnimationClipPtr> clips;
    const AnimationClip* find(std::string_view clipName) const;
};
using AnimationSetPtr = std::shared_ptr<const AnimationSet>;

// Plays clips on one skeleton. Its clock (time(), ms) advances by elapsed time x playback
// speed, either on wall-clock time (automatic: the engine's frame step) or only when step()
// is called (manual). A play() starts the clip from its beginning and blends from the pose
// shown at that moment over the cross-fade, measured in animation time.
class Animator : public std::enable_shared_from_this<Animator> {
public:
    Animator(SkeletonPtr skeleton, AnimationSetPtr clips);
    ~Animator();
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    // A fresh animator on the same skeleton and clips (shared), stopped, automatic, speed 1.
    std::shared_ptr<Animator> clone() const;

    const Skeleton& skeleton() const { return *skeleton_; }
    const SkeletonPtr& skeletonPtr() const { return skeleton_; }
    const AnimationSetPtr& clips() const { return clips_; }
    const AnimationClip* clip(std::string_view clipName) const { return clips_ ? clips_->find(clipName) : nullptr; }
    bool hasClip(std::string_view clipName) const { return clip(clipName) != nullptr; }
    int jointIndex(std::string_view jointName) const { return skeleton_->jointIndex(jointName); }

    // Returns false (and changes nothing) for an unknown clip.
    bool play(std::string_view clipName, float crossFadeMs = 0);
    void stop();
    bool playing() const { return current_ != nullptr && !stopped_; }
    const AnimationClip* currentClip() const { return current_; }
    std::string_view currentClipName() const;
    // Position inside the current clip, ms (clamped to its length unless looping).
    float clipTime() const;
    bool clipEnded() const;

    void setLooping(bool loop);
    bool looping() const { return looping_; }
    void setPlaybackSpeed(float speed) { speed_ = speed; }
    float playbackSpeed() const { return speed_; }
    // Automatic animators advance in the engine's frame step; manual ones only in step().
    void setAutoUpdate(bool automatic);
    bool autoUpdate() const { return auto_; }

    // Advance by elapsedMs of real time (times the playback speed) and re-pose.
    void step(float elapsedMs);
    // Automatic update from the engine clock (called by the frame step; harmless to call again).
    void update(int64_t nowMs);
    // The animation clock in ms.
    double time() const { return clock_; }

    // Global (mesh-space) pose of each joint after the latest update. The pose is worked out
    // when first read after the clock moved, so an animator nobody reads costs nothing.
    const std::vector<Mat4>& globalPose() const {
        flush();
        return global_;
    }
    // Global pose times inverse bind: what skinning multiplies vertices by. Made when asked,
    // so that a pose nobody draws (headless, the simulator) costs no skinning.
    const std::vector<Mat4>& skinningMatrices() const;
    bool jointPose(int index, Mat4& out) const;
    // Recomputes the pose at the current clock (reading it does so when the clock moved).
    void evaluate();
    // Poses only these joints (each with all its ancestors) from now on; the others keep stale
    // values. Empty = every joint. For headless simulation, which reads a few joints only.
    void setEvaluatedJoints(const std::vector<int>& joints);

    // Stepped by its owner (a battle on its fixed step) instead of the engine's frame step:
    // update() is then called with the owner's clock, starting from nowMs.
    void setOwnClock(bool own, int64_t nowMs = 0);
    bool ownClock() const { return own_; }

    // Everything that decides the pose from here on, as plain values: a battle saves and
    // restores it with its fighters. The blend-from pose goes to a caller's buffer of
    // kStateFloatsPerJoint floats per joint.
    struct State {
        const AnimationClip* clip = nullptr;
        double clock = 0, clipStart = 0;
        int64_t lastNow = 0, lastSeen = 0;
        float fadeMs = 0, speed = 1;
        bool looping = true, stopped = false, automatic = true, haveLastNow = false, own = false;
    };
    static constexpr size_t kStateFloatsPerJoint = 10;
    size_t jointCount() const { return t_.size(); }
    // False (nothing written) when the buffer holds fewer than jointCount() joints.
    bool saveState(State& s, float* fromPose, size_t maxJoints) const;
    bool restoreState(const State& s, const float* fromPose, size_t joints);

private:
    friend void stepAnimators(int64_t nowMs);
    SkeletonPtr skeleton_;
    AnimationSetPtr clips_;
    const AnimationClip* current_ = nullptr;
    double clock_ = 0;
    double clipStart_ = 0;      // clock value at the last play()
    float fadeMs_ = 0;
    bool looping_ = true;
    bool stopped_ = false;
    bool auto_ = true;
    float speed_ = 1;
    int64_t lastNow_ = 0;
    bool haveLastNow_ = false;
    bool own_ = false;
    int64_t lastSeen_ = 0;  // the latest time update() was given
    // Working storage, sized once.
    std::vector<Vec3> t_, s_, fromT_, fromS_;
    std::vector<Quat> r_, fromR_;
    std::vector<Mat4> global_;
    mutable std::vector<Mat4> skin_;
    mutable bool skinDirty_ = true;
    bool poseDirty_ = false;
    void flush() const;
    std::vector<uint8_t> mask_;  // empty = all joints
    std::vector<size_t> posed_;  // the masked joints in order
    // Intrusive list of live animators for the frame step (no allocation per frame).
    Animator* prevLive_ = nullptr;
    Animator* nextLive_ = nullptr;
};
using AnimatorPtr = std::shared_ptr<Animator>;

// Advances every automatic animator to nowMs (the runtime clock). Called once per frame.
void stepAnimators(int64_t nowMs);
// The time of the latest frame step.
int64_t engineFrameTime();

}  // namespace engine
