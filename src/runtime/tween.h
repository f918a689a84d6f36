#pragma once
// The tween facility: time-based changes of numeric properties of any object, with easing,
// end calls, delays, pause / resume / complete / abort of all tweens and one global time scale.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

class Clock;

// Anything with numeric properties addressable by name ("x", "alpha", "rotationY", ...).
class Tweenable {
 public:
  virtual ~Tweenable() = default;
  // False when the object has no such property.
  virtual bool getTweenProperty(std::string_view name, double& value) const = 0;
  virtual bool setTweenProperty(std::string_view name, double value) = 0;
};

enum class Ease {
  Linear,
  SineIn, SineOut, SineInOut,
  QuadIn, QuadOut, QuadInOut,
  CubicIn, CubicOut, CubicInOut,
  QuartIn, QuartOut, QuartInOut,
  QuintIn, QuintOut, QuintInOut,
  ElasticIn, ElasticOut, ElasticInOut,
  BounceIn, BounceOut, BounceInOut,
};

// The eased progress for t in [0, 1] (Penner's curves; elastic and bounce overshoot inside).
double ease(Ease e, double t);

// One property: its end value and, optionally, a fixed start value (otherwise the value the
// target has when the tween starts, i.e. after its delay).
struct TweenProp {
  TweenProp(std::string_view n, double to) : name(n), to(to) {}
  TweenProp(std::string_view n, double from, double to) : name(n), to(to), from(from), hasFrom(true) {}
  std::string name;
  double to;
  double from = 0;
  bool hasFrom = false;
};

struct TweenOptions {
  Ease ease = Ease::Linear;
  double delay = 0;                 // seconds before it starts
  std::function<void()> onComplete;  // bind parameters into it
  std::function<void()> onUpdate;    // after each step that changed values
  // Takes the properties it tweens away from older tweens of the same target (an older tween
  // left with none ends without its end call). Off: tweens of one property overlap.
  bool overwrite = false;
};

class Tweener {
 public:
  using Id = uint64_t;  // 0 is never a valid tween
  static constexpr size_t kMaxProps = 8;

  explicit Tweener(const Clock& clock);
  Tweener(const Tweener&) = delete;
  Tweener& operator=(const Tweener&) = delete;

  // Tweens the target's properties over `seconds`. A released target ends the tween quietly
  // (no end call). Unknown property names are skipped.
  Id to(std::weak_ptr<Tweenable> target, double seconds, std::initializer_list<TweenProp> props,
        TweenOptions options = {});
  Id to(std::weak_ptr<Tweenable> target, double seconds, const std::vector<TweenProp>& props,
        TweenOptions options = {});
  // A tween without properties: calls fn after `seconds` of game time.
  Id delay(double seconds, std::function<void()> fn);

  // Stops one tween without its end call. Unknown or finished ids are ignored.
  void abort(Id id);
  // Stops every tween of the target without end calls.
  void abortTweensOf(const Tweenable* target);
  bool active(Id id) const;
  bool isTweening(const Tweenable* target) const;
  size_t count() const { return live_; }

  // All tweens at once. pauseAll stops the clock of the existing tweens (tweens created while
  // paused run normally); completeAll jumps each to its end values and runs its end call;
  // abortAll stops them without end calls.
  void pauseAll();
  void resumeAll();
  void completeAll();
  void abortAll();

  // Game speed: elapsed tween time is wall time times this factor.
  void setTimeScale(double scale) { timeScale_ = scale < 0 ? 0 : scale; }

  // Advances every tween to the clock's now; called once per frame by the frame step.
  void step();

 private:
  struct Prop {
    std::string name;  // short names fit the small-string buffer: no allocation
    double from, to;
    bool hasFrom;
  };
  struct Tween {
    Id id = 0;
    std::weak_ptr<Tweenable> target;
    bool hasTarget = false;
    const Tweenable* rawTarget = nullptr;
    std::array<Prop, kMaxProps> props;
    size_t numProps = 0;
    // Milliseconds: whole clock steps add up exactly, so a 1 s tween ends on the 1000th ms.
    double durationMs = 0;
    double delayMs = 0;
    double elapsedMs = 0;  // game time since creation
    int64_t lastMs = 0;
    bool started = false;
    bool paused = false;
    Ease ease = Ease::Linear;
    std::function<void()> onComplete;
    std::function<void()> onUpdate;
  };
  Id add(std::weak_ptr<Tweenable> target, bool hasTarget, double seconds, const TweenProp* props,
         size_t n, TweenOptions&& options);
  // Applies the tween at its current elapsed time; returns false when the target is gone.
  bool apply(Tween& t, bool toEnd);
  void begin(Tween& t);
  void release(Tween& t);
  void overwriteOthers(const Tween& t);

  const Clock& clock_;
  std::vector<Tween> slots_;
  std::vector<size_t> free_;
  size_t live_ = 0;
  Id nextId_ = 1;
  double timeScale_ = 1;
};

}  // namespace runtime
