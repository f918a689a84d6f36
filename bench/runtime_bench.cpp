// The runtime's per-frame costs: the tween step with many live tweens, hit testing a full
// interface tree, and the frame step with timers and listeners.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "runtime/runtime.h"

using namespace runtime;

// The replaced global new/delete below pair malloc with free; GCC's inliner cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts heap allocations while a benchmark runs its timed loop.
size_t gAllocs = 0;
bool gCounting = false;

}  // namespace

void* operator new(size_t n) {
  if (gCounting) ++gAllocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

static void BM_TweenStep(benchmark::State& state) {
  ManualClock clock;
  Runtime rt(clock);
  std::vector<std::shared_ptr<Container>> items;
  for (int i = 0; i < state.range(0); ++i) {
    auto c = Container::create();
    items.push_back(c);
    // Long enough never to finish inside the run.
    rt.tweens().to(c, 1e9, {{"x", 100}, {"alpha", 0}, {"rotation", 90}}, TweenOptions{Ease::ElasticOut, 0, {}, {}});
  }
  gAllocs = 0;
  gCounting = true;
  for (auto _ : state) {
    clock.advance(16);
    rt.tweens().step();
  }
  gCounting = false;
  state.counters["allocs_per_step"] = benchmark::Counter(double(gAllocs) / double(state.iterations()));
}
BENCHMARK(BM_TweenStep)->Arg(16)->Arg(256);

static void BM_HitTestInterface(benchmark::State& state) {
  auto stage = Stage::create();
  auto pixels = std::make_shared<BitmapData>(100, 60, 0xFFFFFFFF);
  // Ten screens of forty buttons each, like the game's layout; only the last screen listens.
  for (int s = 0; s < 10; ++s) {
    auto screen = Container::create("mc_" + std::to_string(s));
    stage->addChild(screen);
    for (int b = 0; b < 40; ++b) {
      auto bmp = Bitmap::create(pixels, "btn_" + std::to_string(b));
      bmp->setPosition((b % 5) * 120, (b / 5) * 130);
      bmp->setRotation(b % 3 == 0 ? 5 : 0);
      screen->addChild(bmp);
      if (s == 9) bmp->addEventListener(EventType::Click, [](const Event&) {});
    }
  }
  double x = 0;
  gAllocs = 0;
  gCounting = true;
  for (auto _ : state) {
    x = x > 600 ? 0 : x + 7;
    benchmark::DoNotOptimize(stage->hitTest(x, 500));
  }
  gCounting = false;
  state.counters["allocs_per_test"] = benchmark::Counter(double(gAllocs) / double(state.iterations()));
}
BENCHMARK(BM_HitTestInterface);

static void BM_FrameStep(benchmark::State& state) {
  ManualClock clock;
  Runtime rt(clock);
  std::vector<std::unique_ptr<Timer>> timers;
  int ticks = 0;
  for (int i = 0; i < 8; ++i) {
    timers.push_back(rt.createTimer(50 + i));
    timers.back()->onTick([&](int) { ++ticks; });
    timers.back()->start();
  }
  int frames = 0;
  for (int i = 0; i < 4; ++i) rt.frameEvent().add([&] { ++frames; });
  auto target = Container::create();
  for (int i = 0; i < 32; ++i) rt.tweens().to(target, 1e9, {{"x", 1}});
  gAllocs = 0;
  gCounting = true;
  for (auto _ : state) {
    clock.advance(16);
    rt.step();
  }
  gCounting = false;
  benchmark::DoNotOptimize(ticks + frames);
  state.counters["allocs_per_frame"] = benchmark::Counter(double(gAllocs) / double(state.iterations()));
}
BENCHMARK(BM_FrameStep);

// A finger held on the pad: one move per frame through the full interface.
static void BM_TouchMove(benchmark::State& state) {
  auto stage = Stage::create();
  auto pixels = std::make_shared<BitmapData>(100, 60, 0xFFFFFFFF);
  for (int s = 0; s < 10; ++s) {
    auto screen = Container::create("mc_" + std::to_string(s));
    stage->addChild(screen);
    for (int b = 0; b < 40; ++b) {
      auto bmp = Bitmap::create(pixels, "btn_" + std::to_string(b));
      bmp->setPosition((b % 5) * 120, (b / 5) * 130);
      screen->addChild(bmp);
    }
  }
  auto pad = Bitmap::create(std::make_shared<BitmapData>(240, 240), "mc_pad");
  pad->setPosition(200, 800);
  stage->addChild(pad);
  double sum = 0;
  pad->addEventListener(EventType::TouchBegin, [](const Event&) {});
  stage->addEventListener(EventType::TouchMove, [&](const Event& e) { sum += e.localX; });
  stage->touchDown(3, 320, 920);
  double x = 0;
  gAllocs = 0;
  gCounting = true;
  for (auto _ : state) {
    x = x > 100 ? 0 : x + 3;
    stage->touchMove(3, 260 + x, 920);
  }
  gCounting = false;
  benchmark::DoNotOptimize(sum);
  state.counters["allocs_per_move"] = benchmark::Counter(double(gAllocs) / double(state.iterations()));
}
BENCHMARK(BM_TouchMove);

BENCHMARK_MAIN();
