/*
 * Moves numeric properties of objects towards end values over clock time and runs end calls, with
 * every tween kept in a reused slot of one vector. The to() and delay() calls all go through
 * add(), which fills a slot and, without a delay, calls begin() to fix the start values. After
 * that step() adds the scaled time since the last step, writes the eased values through apply()
 * and releases finished slots. Callbacks may create or abort tweens while step() or completeAll()
 * runs, so both look slots up again by index and id after calling out.
 */
#include "runtime/tween.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runtime/clock.h"

namespace runtime {

namespace {
constexpr double kPi = std::numbers::pi;

double powIn(double t, int n) { return std::pow(t, n); }
double powOut(double t, int n) { return 1 - std::pow(1 - t, n); }
double powInOut(double t, int n) {
  return t < 0.5 ? std::pow(2, n - 1) * std::pow(t, n) : 1 - std::pow(-2 * t + 2, n) / 2;
}

// Four parabolas of the same steepness, each shifted to its own centre and lifted so that
// neighbours meet at 1. The first ends at t = 1 / 2.75, where 7.5625 * t * t is exactly 1; the
// second is 0.25 + 0.75 = 1 at both of its ends.
double bounceOut(double t) {
  constexpr double n1 = 7.5625, d1 = 2.75;
  if (t < 1 / d1) return n1 * t * t;
  if (t < 2 / d1) {
    t -= 1.5 / d1;
    return n1 * t * t + 0.75;
  }
  if (t < 2.5 / d1) {
    t -= 2.25 / d1;
    return n1 * t * t + 0.9375;
  }
  t -= 2.625 / d1;
  return n1 * t * t + 0.984375;
}
}  // namespace

double ease(Ease e, double t) {
  // The ends are returned exactly because not every formula below hits them: ElasticIn would give
  // about -0.0005 at t = 0.
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  switch (e) {
    case Ease::Linear: return t;
    case Ease::SineIn: return 1 - std::cos(t * kPi / 2);
    case Ease::SineOut: return std::sin(t * kPi / 2);
    case Ease::SineInOut: return -(std::cos(kPi * t) - 1) / 2;
    case Ease::QuadIn: return powIn(t, 2);
    case Ease::QuadOut: return powOut(t, 2);
    case Ease::QuadInOut: return powInOut(t, 2);
    case Ease::CubicIn: return powIn(t, 3);
    case Ease::CubicOut: return powOut(t, 3);
    case Ease::CubicInOut: return powInOut(t, 3);
    case Ease::QuartIn: return powIn(t, 4);
    case Ease::QuartOut: return powOut(t, 4);
    case Ease::QuartInOut: return powInOut(t, 4);
    case Ease::QuintIn: return powIn(t, 5);
    case Ease::QuintOut: return powOut(t, 5);
    case Ease::QuintInOut: return powInOut(t, 5);
    case Ease::ElasticIn: {
      constexpr double c4 = 2 * kPi / 3;
      return -std::pow(2, 10 * t - 10) * std::sin((t * 10 - 10.75) * c4);
    }
    case Ease::ElasticOut: {
      constexpr double c4 = 2 * kPi / 3;
      return std::pow(2, -10 * t) * std::sin((t * 10 - 0.75) * c4) + 1;
    }
    // Both branches give 0.5 at t = 0.5, where the sine is -1 and the power is 1, so the halves
    // join without a jump.
    case Ease::ElasticInOut: {
      constexpr double c5 = 2 * kPi / 4.5;
      return t < 0.5 ? -(std::pow(2, 20 * t - 10) * std::sin((20 * t - 11.125) * c5)) / 2
                     : std::pow(2, -20 * t + 10) * std::sin((20 * t - 11.125) * c5) / 2 + 1;
    }
    case Ease::BounceIn: return 1 - bounceOut(1 - t);
    case Ease::BounceOut: return bounceOut(t);
    // Each half runs a whole bounce at half height. At t = 0.25, bounceOut(0.5) is 0.765625, so
    // the result is (1 - 0.765625) / 2, about 0.117.
    case Ease::BounceInOut: return t < 0.5 ? (1 - bounceOut(1 - 2 * t)) / 2 : (1 + bounceOut(2 * t - 1)) / 2;
  }
  return t;
}

Tweener::Tweener(const Clock& clock) : clock_(clock) {}

Tweener::Id Tweener::to(std::weak_ptr<Tweenable> target, double seconds, std::initializer_list<TweenProp> props,
                        TweenOptions options) {
  return add(std::move(target), true, seconds, props.begin(), props.size(), std::move(options));
}

Tweener::Id Tweener::to(std::weak_ptr<Tweenable> target, double seconds, const std::vector<TweenProp>& props,
                        TweenOptions options) {
  return add(std::move(target), true, seconds, props.data(), props.size(), std::move(options));
}

Tweener::Id Tweener::delay(double seconds, std::function<void()> fn) {
  TweenOptions o;
  o.onComplete = std::move(fn);
  return add({}, false, seconds, nullptr, 0, std::move(o));
}

// Fills a free slot, or a new one at the end, and returns its id, or 0 when the target is already
// gone. Properties beyond kMaxProps are dropped without notice.
Tweener::Id Tweener::add(std::weak_ptr<Tweenable> target, bool hasTarget, double seconds, const TweenProp* props,
                         size_t n, TweenOptions&& options) {
  size_t idx;
  if (!free_.empty()) {
    idx = free_.back();
    free_.pop_back();
  } else {
    idx = slots_.size();
    slots_.emplace_back();
  }
  Tween& t = slots_[idx];
  t.id = nextId_++;
  t.hasTarget = hasTarget;
  t.target = std::move(target);
  // Keeps the target alive until add() returns; the tween itself stores only the weak pointer,
  // plus the raw address for comparisons.
  auto locked = t.target.lock();
  t.rawTarget = locked.get();
  t.numProps = 0;
  for (size_t i = 0; i < n && t.numProps < kMaxProps; ++i) {
    Prop& p = t.props[t.numProps++];
    p.name.assign(props[i].name);
    p.to = props[i].to;
    p.from = props[i].from;
    p.hasFrom = props[i].hasFrom;
  }
  // A negative, infinite or NaN duration becomes 0, and such a tween finishes at the first step in
  // which the clock has moved, once its delay is over.
  t.durationMs = std::isfinite(seconds) && seconds > 0 ? seconds * 1000.0 : 0;
  t.delayMs = std::isfinite(options.delay) && options.delay > 0 ? options.delay * 1000.0 : 0;
  t.elapsedMs = 0;
  t.lastMs = clock_.nowMs();
  t.started = false;
  t.paused = false;
  t.ease = options.ease;
  t.onComplete = std::move(options.onComplete);
  t.onUpdate = std::move(options.onUpdate);
  // Counted before the early exit below, because release() takes one off again.
  ++live_;
  if (options.overwrite && locked) overwriteOthers(t);
  if (hasTarget && !locked) {  // released before it began: nothing to do, no end call
    release(t);
    return 0;
  }
  // Given start values show at once, so nothing flashes at the old value until the first step.
  if (locked) {
    for (size_t i = 0; i < t.numProps; ++i) {
      if (t.props[i].hasFrom) locked->setTweenProperty(t.props[i].name, t.props[i].from);
    }
  }
  // Without a delay the start values are read now, not at the next step; with one, step() calls
  // begin() when the delay has run out.
  if (t.delayMs == 0) begin(t);
  return t.id;
}

void Tweener::begin(Tween& t) {
  t.started = true;
  if (!t.hasTarget) return;
  auto target = t.target.lock();
  if (!target) return;
  for (size_t i = 0; i < t.numProps; ++i) {
    Prop& p = t.props[i];
    if (!p.hasFrom) {
      double v;
      if (target->getTweenProperty(p.name, v)) {
        p.from = v;
      } else {
        p.from = p.to;  // unknown property: stays put
      }
    }
  }
}

bool Tweener::apply(Tween& t, bool toEnd) {
  if (!t.hasTarget) return true;
  auto target = t.target.lock();
  if (!target) return false;
  double k = 1;
  // Elapsed time includes the delay: with a delay of 500 and a duration of 1000, an elapsed 750
  // gives t = 0.25.
  if (!toEnd && t.durationMs > 0) k = ease(t.ease, (t.elapsedMs - t.delayMs) / t.durationMs);
  if (toEnd) k = 1;
  for (size_t i = 0; i < t.numProps; ++i) {
    const Prop& p = t.props[i];
    // The end value is written as it is, so rounding in the interpolation cannot leave the
    // property slightly off.
    target->setTweenProperty(p.name, toEnd ? p.to : p.from + (p.to - p.from) * k);
  }
  return true;
}

// Packs the properties each older tween keeps to the front of its array. If it has x, y and alpha
// and the new tween takes y, alpha is swapped into place 1 and numProps becomes 2; timing and
// start values stay as they were.
void Tweener::overwriteOthers(const Tween& t) {
  for (auto& o : slots_) {
    if (o.id == 0 || o.id == t.id || o.rawTarget != t.rawTarget || !o.hasTarget) continue;
    size_t kept = 0;
    for (size_t i = 0; i < o.numProps; ++i) {
      bool taken = false;
      for (size_t j = 0; j < t.numProps && !taken; ++j) taken = o.props[i].name == t.props[j].name;
      if (!taken) {
        if (kept != i) std::swap(o.props[kept], o.props[i]);
        ++kept;
      }
    }
    if (kept == o.numProps) continue;
    o.numProps = kept;
    if (kept == 0) release(o);
  }
}

// Frees the slot; id 0 is what marks it as unused. The tween must be an element of slots_, since
// its index is computed from its address, and must not be free already, or the index would enter
// free_ twice.
void Tweener::release(Tween& t) {
  t.id = 0;
  t.target.reset();
  t.rawTarget = nullptr;
  t.onComplete = nullptr;
  t.onUpdate = nullptr;
  --live_;
  free_.push_back(static_cast<size_t>(&t - slots_.data()));
}

void Tweener::step() {
  const int64_t now = clock_.nowMs();
  // Tweens created by callbacks during this step start their time from now: a snapshot of
  // the size keeps them (and any reallocation) out of this pass.
  const size_t n = slots_.size();
  for (size_t i = 0; i < n; ++i) {
    if (slots_[i].id == 0) continue;
    Tween& t = slots_[i];
    const int64_t d = now - t.lastMs;
    // Updated for paused tweens too, so their time is discarded as it passes.
    t.lastMs = now;
    if (t.paused || d <= 0) continue;
    // The scale applies to this increment only, so a new scale leaves time already counted
    // unchanged.
    t.elapsedMs += static_cast<double>(d) * timeScale_;
    if (!t.started) {
      if (t.elapsedMs < t.delayMs) continue;
      begin(t);
    }
    // Time beyond the delay counts towards the tween: a step to 600 with a delay of 500 starts it
    // 100 ms in.
    const bool done = t.elapsedMs - t.delayMs >= t.durationMs;
    if (!apply(t, done)) {
      release(t);  // target released: end quietly
      continue;
    }
    if (t.onUpdate) {
      const Id id = t.id;
      // Moved out for the call, since the callback may release this slot or make slots_
      // reallocate; t must not be used after it.
      auto fn = std::move(t.onUpdate);
      fn();
      if (slots_[i].id != id) continue;  // aborted from inside
      // Put back only when the same tween still owns the slot, which the id check has just
      // settled.
      if (!slots_[i].onUpdate) slots_[i].onUpdate = std::move(fn);
    }
    if (done) {
      auto fn = std::move(slots_[i].onComplete);
      // Released before the end call, so inside it the tween no longer counts as active and its
      // slot can be reused.
      release(slots_[i]);
      if (fn) fn();
    }
  }
}

void Tweener::abort(Id id) {
  // Free slots carry id 0, so looking for 0 would release one of them a second time.
  if (id == 0) return;
  for (auto& t : slots_) {
    if (t.id == id) {
      release(t);
      return;
    }
  }
}

void Tweener::abortTweensOf(const Tweenable* target) {
  if (!target) return;
  for (auto& t : slots_) {
    if (t.id != 0 && t.rawTarget == target) release(t);
  }
}

bool Tweener::active(Id id) const {
  return id != 0 && std::any_of(slots_.begin(), slots_.end(), [id](const Tween& t) { return t.id == id; });
}

bool Tweener::isTweening(const Tweenable* target) const {
  return target && std::any_of(slots_.begin(), slots_.end(),
                               [target](const Tween& t) { return t.id != 0 && t.rawTarget == target; });
}

void Tweener::pauseAll() {
  for (auto& t : slots_) {
    if (t.id != 0) t.paused = true;
  }
}

void Tweener::resumeAll() {
  const int64_t now = clock_.nowMs();
  for (auto& t : slots_) {
    if (t.id != 0 && t.paused) {
      t.paused = false;
      t.lastMs = now;  // the time spent paused does not count
    }
  }
}

void Tweener::completeAll() {
  // Only the tweens that exist now; ones their end calls create keep running.
  std::vector<Id> ids;
  for (const auto& t : slots_) {
    if (t.id != 0) ids.push_back(t.id);
  }
  // Each id is searched afresh because an earlier end call may have aborted that tween or moved
  // the slots. Paused and delayed tweens are completed as well, and onUpdate is not called.
  for (Id id : ids) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].id != id) continue;
      if (!slots_[i].started) begin(slots_[i]);
      apply(slots_[i], true);
      auto fn = std::move(slots_[i].onComplete);
      release(slots_[i]);
      if (fn) fn();
      break;
    }
  }
}

void Tweener::abortAll() {
  for (auto& t : slots_) {
    if (t.id != 0) release(t);
  }
}

}  // namespace runtime
