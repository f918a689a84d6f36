// The simulator: same seed same matches, matches end, and no allocation per frame.
#include <gtest/gtest.h>

#include "backends/headless/session.h"
#include "game/app/game.h"
#include "sim.h"
#include "../support/counting_new.h"

namespace {

sim::Options opts(int stage, uint64_t seed) {
    sim::Options o;
    o.stage = stage;
    o.seed = seed;
    o.matches = 1;
    o.assetsDir = ZANMORA_BUILD_ASSETS_DIR;
    return o;
}

nlohmann::json report(uint64_t seed, bool allJoints) {
    auto o = opts(0, seed);
    o.allJoints = allJoints;
    sim::Simulator s(o);
    std::string why;
    EXPECT_TRUE(s.boot(why)) << why;
    auto j = s.runAll().toJson();
    j.erase("wallSeconds");
    j.erase("speedFactor");
    return j;
}

TEST(Sim, SameSeedSameMatches) {
    const auto a = report(5, false);
    EXPECT_EQ(a, report(5, false));
    EXPECT_EQ(a["matches"], 1);
    EXPECT_GT(a["simulatedSeconds"].get<double>(), 0);
}

// Posing only the head and right-hand chains changes nothing the rules see.
TEST(Sim, RuleJointsOnlyPlayLikeFullPoses) { EXPECT_EQ(report(8, false), report(8, true)); }

TEST(Sim, EveryStageEndsWithinFiveMinutes) {
    sim::Simulator s(opts(0, 100));
    std::string why;
    ASSERT_TRUE(s.boot(why)) << why;
    for (int stage = 0; stage < 4; ++stage) {
        s.options().stage = stage;
        s.options().matches = 1;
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
    // The frame that ends the match hands over to the results, which may allocate.
    const auto& g = s.session().game();
    long allocs = 0;
    int frames = 0;
    std::string winner;
    for (; frames < 3000 && !s.decided(winner); ++frames) {
        const long before = g_allocs.load();
        s.frame();
        if (!g._duringGame) break;
        allocs += g_allocs.load() - before;
    }
    EXPECT_GT(frames, 300);
    EXPECT_EQ(allocs, 0) << "over " << frames << " frames";
}

}  // namespace
