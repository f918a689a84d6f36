// Battle performance: one whole 8-fighter match frame (decisions, animation events, poses,
// movement, the 66-pair pass, camera), and the simulator's speed on every stage.
#include <benchmark/benchmark.h>

#include "game/app/game.h"
#include "runtime/log.h"
#include "backends/headless/session.h"
#include "sim.h"
#include "../tests/support/counting_new.h"

namespace {

sim::Simulator& simulator() {
    static sim::Simulator* s = [] {
        runtime::setLogLevel(runtime::LogLevel::Warn);
        sim::Options o;
        o.seed = 3;
        o.assetsDir = ZANMORA_BENCH_ASSETS;
        auto* sim = new sim::Simulator(o);
        std::string why;
        if (!sim->boot(why)) {
            std::fprintf(stderr, "bench_battle: %s\n", why.c_str());
            std::exit(1);
        }
        return sim;
    }();
    return *s;
}

bool allStanding(sim::Simulator& s) {
    for (const auto& f : s.session().game()._players)
        if (f->dead) return false;
    return true;
}

void matchFrames(benchmark::State& state, bool allJoints, bool eightStanding = false) {
    auto& s = simulator();
    s.session().game()._ruleJointsOnly = !allJoints;
    s.setUpMatch();
    for (int i = 0; i < 120; ++i) s.frame();  // past the first decisions
    long allocs = 0;
    int64_t frames = 0;
    std::string winner;
    for (auto _ : state) {
        const long before = g_allocs.load(std::memory_order_relaxed);
        s.frame();
        allocs += g_allocs.load(std::memory_order_relaxed) - before;
        ++frames;
        if (s.decided(winner) || (eightStanding && !allStanding(s))) {
            state.PauseTiming();
            s.setUpMatch();
            for (int i = 0; i < 120; ++i) s.frame();
            state.ResumeTiming();
        }
    }
    state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(allocs) / std::max<int64_t>(frames, 1));
}

// What the window needs each frame: every joint posed.
void BM_MatchFrame_AllJoints(benchmark::State& state) { matchFrames(state, true); }
// The same, only while all eight are still in the match (the most a frame has to pose).
void BM_MatchFrame_AllJoints_EightStanding(benchmark::State& state) { matchFrames(state, true, true); }
// What the simulator needs: only the head and right-hand chains.
void BM_MatchFrame_RuleJoints(benchmark::State& state) { matchFrames(state, false); }

// 1000 stage-0 matches at the default interval: the speed over match time and the longest match.
void BM_Sim1000Stage0Matches(benchmark::State& state) {
    auto& s = simulator();
    s.session().game()._ruleJointsOnly = true;
    for (auto _ : state) {
        sim::Report rep;
        for (int m = 0; m < 1000; ++m) rep.results.push_back(s.runMatch(rep));
        state.counters["longest_match_s"] = rep.longestMatchSeconds;
        state.counters["simulated_s"] = rep.simulatedSeconds;
        state.counters["x_real_time"] =
            benchmark::Counter(rep.simulatedSeconds, benchmark::Counter::kIsRate);
    }
}

// 40 matches on each stage: the simulator's speed over match time, set-up included.
void BM_SimStage(benchmark::State& state) {
    auto& s = simulator();
    s.session().game()._ruleJointsOnly = true;
    s.options().stage = static_cast<int>(state.range(0));
    for (auto _ : state) {
        sim::Report rep;
        for (int m = 0; m < 40; ++m) rep.results.push_back(s.runMatch(rep));
        state.counters["simulated_s"] = rep.simulatedSeconds;
        state.counters["x_real_time"] = benchmark::Counter(rep.simulatedSeconds, benchmark::Counter::kIsRate);
    }
    s.options().stage = 0;
}

}  // namespace

BENCHMARK(BM_SimStage)->DenseRange(0, 3)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MatchFrame_AllJoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchFrame_AllJoints_EightStanding)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchFrame_RuleJoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sim1000Stage0Matches)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
