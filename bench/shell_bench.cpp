// Start-up to the first frame on the headless backend, building the interface from the layout,
// and one dispatcher frame between screens.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "backends/headless/session.h"
#include "game/app/game.h"
#include "game/ui/layout.h"
#include "runtime/display.h"

namespace {

namespace fs = std::filesystem;

// Sessions share the fixed seed 1 but differ in libraryName, so an iteration repeats the last
// one's set-up under a new name.
backends::headless::SessionOptions options(const fs::path& data) {
  backends::headless::SessionOptions o;
  o.assetsDir = ZANMORA_BENCH_ASSETS;
  o.dataDir = data.string();
  o.seed = 1;
  // Kept across calls: the first session is bench0, the next bench1, so no two sessions in this
  // process get the same name.
  static int n = 0;
  o.libraryName = "bench" + std::to_string(n++);
  return o;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
  if (!fs::exists(fs::path(ZANMORA_BENCH_ASSETS) / "awd/chara0.awd")) {
    state.SkipWithError("the generated assets are missing (build zanmora-assetgen first)");
    return;
  }
  fs::path data = fs::temp_directory_path() / "zanmora-bench-startup";
  for (auto _ : state) {
    // Each iteration starts from an empty data directory, so it finds nothing the previous session
    // saved. The clearing sits inside the timed loop and counts towards the result, as does the
    // session's destruction at the end of the body.
    fs::remove_all(data);
    fs::create_directories(data);
    backends::headless::Session s(options(data));
    // A truthy result from boot() is the failure case here, while runUntilStarted() below reports
    // failure with false.
    if (s.boot()) {
      state.SkipWithError("layout did not build");
      return;
    }
    if (!s.runUntilStarted(20000)) {
      state.SkipWithError("start-up did not finish");
      return;
    }
    s.frames(1);
  }
  fs::remove_all(data);
}
BENCHMARK(BM_StartupToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildLayout(benchmark::State& state) {
  std::ifstream in(fs::path(ZANMORA_SOURCE_DIR) / "assets/layout/layout.json");
  std::stringstream ss;
  ss << in.rdbuf();
  // The layout is read into memory once, before the loop, so file access stays out of the timing.
  std::string text = ss.str();
  double scale = static_cast<double>(state.range(0));
  for (auto _ : state) {
    // A new stage for each build keeps the tree from growing from one iteration to the next.
    auto root = runtime::Stage::create();
    auto e = game::ui::buildLayout("layout.json", text, *root, scale);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_BuildLayout)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
