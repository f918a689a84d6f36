/*
 * Turns keyframed clips into joint matrices. The frame step only moves clocks and marks poses
 * dirty; the first read of a pose then samples the clip over the rest pose, blends it with the
 * pose captured by play() and multiplies joints down the hierarchy. Skinning matrices are a second
 * lazy stage built from those global matrices. The live animators form one linked list and share
 * one frame time, with no lock on either, so creating, stepping and destroying them belongs on one
 * thread.
 */
#include "engine/animation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace engine {

namespace {
Animator* g_liveAnimators = nullptr;
// New animators start counting from this time, so their first step covers only the time since the
// latest frame step.
int64_t g_frameTime = 0;

bool sameJointName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == ':' ? '_' : a[i];
        char y = b[i] == ':' ? '_' : b[i];
        if (x != y) return false;
    }
    return true;
}

// Index of the last key at or before t (keys sorted), and the blend factor to the next.
inline size_t findKey(const std::vector<float>& times, float t, float& frac) {
    const size_t n = times.size();
    // An empty list also yields 0, so callers check that the track has values before indexing with
    // the result.
    if (n < 2 || t <= times[0]) { frac = 0; return 0; }
    if (t >= times[n - 1]) { frac = 0; return n - 1; }
    // The early returns leave t strictly inside the list, so both i and i + 1 exist. With keys 0,
    // 100, 200 and t = 150 the bound is index 2, giving i = 1 and frac = 0.5. Of several keys at
    // the same time, the last one is taken.
    auto it = std::upper_bound(times.begin(), times.end(), t);
    const size_t i = static_cast<size_t>(it - times.begin()) - 1;
    const float span = times[i + 1] - times[i];
    frac = span > 0 ? (t - times[i]) / span : 0;
    return i;
}
}  // namespace

int Skeleton::jointIndex(std::string_view jointName) const {
    for (size_t i = 0; i < joints.size(); ++i)
        if (sameJointName(joints[i].name, jointName)) return static_cast<int>(i);
    return -1;
}

void AnimationClip::sample(float t, Vec3* tr, Quat* rot, Vec3* sc) const { sample(t, tr, rot, sc, nullptr); }

// Run again after changing keys: sample() trusts the groups and turns stored here. Without any
// call the groups stay -1 and turns stay empty, and sample() searches and slerps for itself.
void AnimationClip::prepare() {
    // Tracks keyed at the same times share one search per sample.
    std::vector<const std::vector<float>*> groups;
    auto groupOf = [&](const std::vector<float>& times) {
        // findKey() answers such short lists without a search, so they take up no group.
        if (times.size() < 2) return -1;
        for (size_t g = 0; g < groups.size(); ++g)
            if (*groups[g] == times) return static_cast<int>(g);
        // sample() keeps its results in a fixed array of kTimeGroups entries; further distinct
        // lists get -1 and are searched track by track.
        if (groups.size() >= kTimeGroups) return -1;
        groups.push_back(&times);
        return static_cast<int>(groups.size() - 1);
    };
    for (auto& tk : tracks) {
        tk.tGroup = groupOf(tk.tTimes);
        tk.rGroup = groupOf(tk.rTimes);
        tk.sGroup = groupOf(tk.sTimes);
    }
    for (auto& tk : tracks) {
        const size_t n = tk.rotations.size();
        tk.turns.assign(n > 1 ? n - 1 : 0, {});
        for (size_t k = 0; k + 1 < n; ++k) {
            // The first half of glm::slerp, which depends on the two keys only.
            const Quat& x = tk.rotations[k];
            Quat z = tk.rotations[k + 1];
            float cosTheta = glm::dot(x, z);
            // A quaternion and its negation are the same rotation. Flipping the far key when the
            // dot product is negative makes the blend take the shorter way round.
            if (cosTheta < 0.f) {
                z = -z;
                cosTheta = -cosTheta;
            }
            JointTrack::Turn& u = tk.turns[k];
            u.to = z;
            // Nearly equal keys have a sine close to zero, which turnBy() would divide by, so they
            // are mixed linearly.
            u.linear = cosTheta > 1.f - glm::epsilon<float>();
            if (!u.linear) {
                u.angle = std::acos(cosTheta);
                u.sinAngle = std::sin(u.angle);
            }
        }
    }
}

namespace {
// The second half of glm::slerp(x, y, a), the same operations in the same order.
inline Quat turnBy(const Quat& x, const JointTrack::Turn& u, float a) {
    if (u.linear)
        return Quat(glm::mix(x.w, u.to.w, a), glm::mix(x.x, u.to.x, a), glm::mix(x.y, u.to.y, a),
                    glm::mix(x.z, u.to.z, a));
    // For an angle of 90 degrees and a = 0.5 both weights are sin(45°) / 1, about 0.707, which
    // keeps the result at unit length.
    return (std::sin((1.f - a) * u.angle) * x + std::sin(a * u.angle) * u.to) / u.sinAngle;
}
}  // namespace

// Every track's joint must be a valid index into the arrays and the mask; it is not checked here.
// The search results live on the stack, so sampling leaves the clip unchanged.
void AnimationClip::sample(float t, Vec3* tr, Quat* rot, Vec3* sc, const uint8_t* mask) const {
    struct Found {
        bool done = false;
        size_t i = 0;
        float f = 0;
    };
    std::array<Found, kTimeGroups> found{};
    auto key = [&](const std::vector<float>& times, int group, float& f) {
        if (group < 0) return findKey(times, t, f);
        Found& g = found[static_cast<size_t>(group)];
        if (!g.done) {
            g.i = findKey(times, t, g.f);
            g.done = true;
        }
        f = g.f;
        return g.i;
    };
    for (const auto& tk : tracks) {
        const auto j = static_cast<size_t>(tk.joint);
        if (mask && !mask[j]) continue;
        float f;
        if (!tk.translations.empty()) {
            const size_t i = key(tk.tTimes, tk.tGroup, f);
            // At the last key f is 0, so the key is copied and i + 1 is not read.
            tr[j] = (f > 0 && i + 1 < tk.translations.size()) ? glm::mix(tk.translations[i], tk.translations[i + 1], f)
                                                             : tk.translations[i];
        }
        if (!tk.rotations.empty()) {
            const size_t i = key(tk.rTimes, tk.rGroup, f);
            if (!(f > 0 && i + 1 < tk.rotations.size())) rot[j] = tk.rotations[i];
            else if (i < tk.turns.size()) rot[j] = turnBy(tk.rotations[i], tk.turns[i], f);
            else rot[j] = glm::slerp(tk.rotations[i], tk.rotations[i + 1], f);
        }
        if (!tk.scales.empty()) {
            const size_t i = key(tk.sTimes, tk.sGroup, f);
            sc[j] = (f > 0 && i + 1 < tk.scales.size()) ? glm::mix(tk.scales[i], tk.scales[i + 1], f) : tk.scales[i];
        }
    }
}

// Names must match exactly, without the ':' and '_' equivalence of joint names. Null entries are
// skipped.
const AnimationClip* AnimationSet::find(std::string_view clipName) const {
    for (const auto& c : clips)
        if (c && c->name == clipName) return c.get();
    return nullptr;
}

// A null skeleton becomes an empty one, so skeleton_ can be dereferenced everywhere without a
// check.
Animator::Animator(SkeletonPtr skeleton, AnimationSetPtr clips)
    : skeleton_(skeleton ? std::move(skeleton) : std::make_shared<Skeleton>()), clips_(std::move(clips)) {
    const size_t n = skeleton_->joints.size();
    t_.resize(n);
    s_.resize(n);
    r_.resize(n);
    fromT_.resize(n);
    fromS_.resize(n);
    fromR_.resize(n);
    global_.assign(n, Mat4(1.f));
    skin_.assign(n, Mat4(1.f));
    lastNow_ = g_frameTime;
    haveLastNow_ = true;
    // Gives the joints their rest pose at once, since update() does not mark the pose dirty while
    // no clip is set.
    evaluate();
    nextLive_ = g_liveAnimators;
    if (g_liveAnimators) g_liveAnimators->prevLive_ = this;
    g_liveAnimators = this;
}

Animator::~Animator() {
    // Without a predecessor this animator is the list head, so the head itself has to move on.
    if (prevLive_) prevLive_->nextLive_ = nextLive_;
    else g_liveAnimators = nextLive_;
    if (nextLive_) nextLive_->prevLive_ = prevLive_;
}

std::shared_ptr<Animator> Animator::clone() const { return std::make_shared<Animator>(skeleton_, clips_); }

bool Animator::play(std::string_view clipName, float crossFadeMs) {
    const AnimationClip* c = clip(clipName);
    if (!c) return false;
    // Blend from whatever is on screen now, including a half-finished fade.
    flush();
    // The first play() has no earlier clip to fade from, so its cross-fade is dropped and the clip
    // shows at full weight.
    const bool hadPose = current_ != nullptr;
    fromT_ = t_;
    fromR_ = r_;
    fromS_ = s_;
    current_ = c;
    // The clock is not reset; the clip's position is always the difference from this start, so
    // time() runs on across plays.
    clipStart_ = clock_;
    fadeMs_ = hadPose ? std::max(0.f, crossFadeMs) : 0.f;
    stopped_ = false;
    poseDirty_ = true;  // posed when first read: often the clock moves on before anyone does
    return true;
}

void Animator::stop() { stopped_ = true; }

std::string_view Animator::currentClipName() const { return current_ ? std::string_view(current_->name) : std::string_view(); }

// At 500 ms into a 400 ms clip, looping gives 100 and not looping gives 400.
float Animator::clipTime() const {
    if (!current_) return 0;
    const double local = clock_ - clipStart_;
    const double d = current_->durationMs;
    if (d <= 0) return 0;
    if (looping_) {
        double w = std::fmod(local, d);
        // Negative speeds can put local below zero, and fmod keeps the sign: -100 in a 400 ms clip
        // becomes 300.
        if (w < 0) w += d;
        return static_cast<float>(w);
    }
    return static_cast<float>(std::clamp(local, 0.0, d));
}

bool Animator::clipEnded() const { return current_ && !looping_ && clock_ - clipStart_ >= current_->durationMs; }

void Animator::setAutoUpdate(bool automatic) {
    if (automatic && !auto_) {
        // Resume from now: time spent on manual stepping is not counted twice.
        lastNow_ = own_ ? lastSeen_ : g_frameTime;
        haveLastNow_ = true;
    }
    auto_ = automatic;
}

// Does not look at auto_, so stepping an automatic animator adds to the time the frame step gives
// it.
void Animator::step(float elapsedMs) {
    if (stopped_) return;
    clock_ += static_cast<double>(elapsedMs) * speed_;
    poseDirty_ = true;
}

void Animator::setLooping(bool loop) {
    if (loop != looping_) flush();  // the pending pose belongs to the old setting
    looping_ = loop;
}

// Lets const readers bring the pose up to date. Reading can therefore write to the animator, so
// concurrent reads need outside locking.
void Animator::flush() const {
    if (poseDirty_) const_cast<Animator*>(this)->evaluate();
}

void Animator::update(int64_t nowMs) {
    // Recorded in manual mode too, because setAutoUpdate() resumes an animator with its own clock
    // from here.
    lastSeen_ = nowMs;
    if (!auto_) return;
    if (!haveLastNow_) {
        lastNow_ = nowMs;
        haveLastNow_ = true;
        return;
    }
    const int64_t dt = nowMs - lastNow_;
    // Moves on even while stopped, so time spent stopped is not added in one jump when play()
    // resumes. A repeated call with the same time gives dt = 0 and changes nothing.
    lastNow_ = nowMs;
    if (dt <= 0 || stopped_) return;
    clock_ += static_cast<double>(dt) * speed_;
    // With no clip the pose is the rest pose it already has (loaded models nobody plays).
    if (current_) poseDirty_ = true;
}

bool Animator::jointPose(int index, Mat4& out) const {
    if (index < 0 || static_cast<size_t>(index) >= global_.size()) return false;
    flush();
    out = global_[static_cast<size_t>(index)];
    return true;
}

void Animator::setEvaluatedJoints(const std::vector<int>& joints) {
    flush();
    mask_.clear();
    if (joints.empty()) return;
    const auto& js = skeleton_->joints;
    mask_.assign(js.size(), 0);
    // Walks up to the root, ending early at a marked joint because its ancestors are marked
    // already. Indices out of range are ignored.
    for (int j : joints)
        for (int k = j; k >= 0 && static_cast<size_t>(k) < js.size() && !mask_[static_cast<size_t>(k)]; k = js[static_cast<size_t>(k)].parent)
            mask_[static_cast<size_t>(k)] = 1;
    // Collected in index order, which keeps parents ahead of children as evaluate() needs.
    posed_.clear();
    for (size_t i = 0; i < js.size(); ++i)
        if (mask_[i]) posed_.push_back(i);
}

namespace {
// a x b for transforms whose last row is (0, 0, 0, 1): the same sums in the same order as the
// general product, without the terms that are zero.
inline Mat4 affineProduct(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int c = 0; c < 3; ++c) {
        r[c] = a[0] * b[c][0] + a[1] * b[c][1] + a[2] * b[c][2];
        r[c][3] = 0;
    }
    // The last column also takes a[3], because b[3][3] counts as 1; this carries the parent's
    // position into the result.
    r[3] = a[0] * b[3][0] + a[1] * b[3][1] + a[2] * b[3][2] + a[3];
    r[3][3] = 1;
    return r;
}
}  // namespace

void Animator::evaluate() {
    poseDirty_ = false;
    const auto& joints = skeleton_->joints;
    const size_t n = joints.size();
    // With no joint selection mask_ is empty, its size differs from n, and all joints are posed.
    const uint8_t* mask = mask_.size() == n ? mask_.data() : nullptr;
    // The joints posed, parents first: all of them, or the masked ones.
    const size_t count = mask ? posed_.size() : n;
    auto joint = [&](size_t k) { return mask ? posed_[k] : k; };
    // sample() leaves joints without keys untouched, so the rest pose must be written first or
    // they would keep the previous result.
    for (size_t k = 0; k < count; ++k) {
        const size_t i = joint(k);
        t_[i] = joints[i].restTranslation;
        r_[i] = joints[i].restRotation;
        s_[i] = joints[i].restScale;
    }
    if (current_) {
        current_->sample(clipTime(), t_.data(), r_.data(), s_.data(), mask);
        const double local = clock_ - clipStart_;
        // The fade runs on the animation clock: 50 ms into a 200 ms fade the new clip weighs 0.25,
        // and at speed 2 the whole fade takes 100 ms of real time.
        if (fadeMs_ > 0 && local < fadeMs_) {
            const float w = static_cast<float>(std::max(0.0, local) / fadeMs_);
            for (size_t k = 0; k < count; ++k) {
                const size_t i = joint(k);
                t_[i] = glm::mix(fromT_[i], t_[i], w);
                r_[i] = glm::slerp(fromR_[i], r_[i], w);
                s_[i] = glm::mix(fromS_[i], s_[i], w);
            }
        }
    }
    for (size_t k = 0; k < count; ++k) {
        const size_t i = joint(k);
        const Quat& q = r_[i];
        Mat4 m = glm::mat4_cast(q);
        // Scaling the rotation's columns and then setting the translation applies scale first,
        // then rotation, then translation.
        m[0] *= s_[i].x;
        m[1] *= s_[i].y;
        m[2] *= s_[i].z;
        m[3] = Vec4(t_[i], 1);
        const int p = joints[i].parent;
        // The parent's matrix must already be finished in this pass; a joint whose parent does not
        // have a lower index is treated as a root.
        global_[i] = (p >= 0 && static_cast<size_t>(p) < i) ? affineProduct(global_[static_cast<size_t>(p)], m) : m;
    }
    skinDirty_ = true;
}

const std::vector<Mat4>& Animator::skinningMatrices() const {
    // Has to come before the skinDirty_ test, since evaluating the pose is what sets that flag.
    flush();
    if (skinDirty_) {
        const auto& joints = skeleton_->joints;
        for (size_t i = 0; i < joints.size(); ++i)
            skin_[i] = joints[i].affineBind ? affineProduct(global_[i], joints[i].inverseBind)
                                            : global_[i] * joints[i].inverseBind;
        skinDirty_ = false;
    }
    return skin_;
}

void Animator::setOwnClock(bool own, int64_t nowMs) {
    own_ = own;
    // Both times restart on the new clock. Otherwise, going from an own clock at 5000 to a frame
    // clock at 90000 would advance the clip by 85000 ms.
    lastNow_ = lastSeen_ = own ? nowMs : g_frameTime;
    haveLastNow_ = true;
}

// The current pose is left out because it can be recomputed, and so is the joint selection. The
// clip is a bare pointer, so the state is usable only while that clip lives.
bool Animator::saveState(State& s, float* fromPose, size_t maxJoints) const {
    const size_t n = t_.size();
    if (maxJoints < n) return false;
    s.clip = current_;
    s.clock = clock_;
    s.clipStart = clipStart_;
    s.lastNow = lastNow_;
    s.lastSeen = lastSeen_;
    s.fadeMs = fadeMs_;
    s.speed = speed_;
    s.looping = looping_;
    s.stopped = stopped_;
    s.automatic = auto_;
    s.haveLastNow = haveLastNow_;
    s.own = own_;
    float* p = fromPose;
    for (size_t i = 0; i < n; ++i, p += kStateFloatsPerJoint) {
        const Vec3& t = fromT_[i];
        const Quat& r = fromR_[i];
        const Vec3& sc = fromS_[i];
        // restoreState() reads the floats back in this same order, with w first in the rotation.
        const float v[kStateFloatsPerJoint] = {t.x, t.y, t.z, r.w, r.x, r.y, r.z, sc.x, sc.y, sc.z};
        std::copy(v, v + kStateFloatsPerJoint, p);
    }
    return true;
}

bool Animator::restoreState(const State& s, const float* fromPose, size_t joints) {
    const size_t n = t_.size();
    // The count must match exactly, whereas saveState() also accepts a larger buffer. A mismatch
    // returns before anything is changed.
    if (joints != n) return false;
    current_ = s.clip;
    clock_ = s.clock;
    clipStart_ = s.clipStart;
    lastNow_ = s.lastNow;
    lastSeen_ = s.lastSeen;
    fadeMs_ = s.fadeMs;
    speed_ = s.speed;
    looping_ = s.looping;
    stopped_ = s.stopped;
    auto_ = s.automatic;
    haveLastNow_ = s.haveLastNow;
    own_ = s.own;
    const float* p = fromPose;
    for (size_t i = 0; i < n; ++i, p += kStateFloatsPerJoint) {
        fromT_[i] = Vec3(p[0], p[1], p[2]);
        fromR_[i] = Quat(p[3], p[4], p[5], p[6]);
        fromS_[i] = Vec3(p[7], p[8], p[9]);
    }
    poseDirty_ = true;
    return true;
}

void stepAnimators(int64_t nowMs) {
    g_frameTime = nowMs;
    // update() only changes the animator's own clock and flags, so the list stays intact during
    // the walk.
    for (Animator* a = g_liveAnimators; a; a = a->nextLive_)
        if (!a->own_) a->update(nowMs);
}

// Stays 0 until the first stepAnimators().
int64_t engineFrameTime() { return g_frameTime; }

}  // namespace engine
