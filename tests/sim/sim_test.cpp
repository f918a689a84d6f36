// The simulator: same seed same matches, matches end, and no allocation per frame.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>

#include "backends/headless/session.h"
#include "game/app/game.h"
#include "sim.h"

namespace {
std::atomic<long> g_allocs{0};
}

// Counts every allocation made through operator new; the default deletes pair with it.
void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }  // NOLINT
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

sim::Options opts(int stage, uint64_t seed) {
    sim::Options o;
    o.stage = stage;
    o.seed = seed;
    o.matches = 3;
    o.assetsDir = ZANMORA_BUILD_ASSETS_DIR;
    return o;
}

TEST(Sim, SameSeedSameMatches) {
    auto run = [](uint64_t seed) {
        sim::Simulator s(opts(0, seed));
        std::string why;
        EXPECT_TRUE(s.boot(why)) << why;
        auto j = s.runAll().toJson();
        j.erase("wallSeconds");
        j.erase("speedFactor");
        return j;
    };
    const auto a = run(5), b = run(5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a["matches"], 3);
    EXPECT_GT(a["simulatedSeconds"].get<double>(), 0);
}

TEST(Sim, EveryStageEndsWithinFiveMinutes) {
    for (int stage = 0; stage < 4; ++stage) {
        auto o = opts(stage, 100 + stage);
        o.matches = 2;
        sim::Simulator s(o);
        std::string why;
        ASSERT_TRUE(s.boot(why)) << why;
        const auto r = s.runAll();
        EXPECT_LE(r.longestMatchSeconds, 300) << "stage " << stage;
        for (const auto& m : r.results) EXPECT_NE(m.winner, "draw") << "stage " << stage;
    }
}

TEST(Sim, NoAllocationPerFrameInARunningMatch) {
    sim::Simulator s(opts(0, 9));
    std::string why;
    ASSERT_TRUE(s.boot(why)) << why;
    ASSERT_TRUE(s.setUpMatch());
    for (int i = 0; i < 600; ++i) s.frame();  // warm-up: pools and lists reach their size
    const long before = g_allocs.load();
    int frames = 0;
    std::string winner;
    for (; frames < 1200 && !s.decided(winner); ++frames) s.frame();
    EXPECT_EQ(g_allocs.load() - before, 0) << "over " << frames << " frames";
}

}  // namespace
