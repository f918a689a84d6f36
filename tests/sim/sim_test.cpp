// The simulator: same seed same matches, matches end, and no allocation per frame.
#include <gtest/gtest.h>

#include "backends/headless/session.h"
#include "game/app/game.h"
#include "game/replay/replay.h"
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
    j.erase("cpuSeconds");
    j.erase("cpuSpeedFactor");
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

// A rollback saves the battle every frame and runs frames again from a saved one: the same
// inputs must give the same frames, other inputs another match, and none of it may allocate.
struct Rollback : ::testing::Test {
    sim::Simulator s{opts(0, 21)};
    game::Game* g = nullptr;
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(s.boot(why)) << why;
        ASSERT_TRUE(s.setUpMatch());
        g = &s.session().game();
        g->_aiDrivesPlayer = false;  // p0 follows the inputs below
        g->_holdMatchEnd = true;
    }
    // A player who runs about, turning, and swings every second.
    static game::BattleInput input(int frame, int variant) {
        game::BattleInput in;
        in.flags = game::BattleInput::kTouching;
        if (frame % 60 == 0) in.flags |= game::BattleInput::kBegan;
        if (frame % 60 == 59) in.flags = game::BattleInput::kReleased;
        in.angle = game::BattleInput::packAngle(frame * 2.0 + variant * 90);
        in.radius = static_cast<uint8_t>(frame % 120 < 40 ? 50 : 110);
        return in;
    }
    std::vector<uint64_t> run(int from, int frames, int variant) {
        std::vector<uint64_t> sums;
        for (int f = from; f < from + frames; ++f) {
            const game::BattleInput in[2] = {input(f, variant), {}};
            s.frame(in, 2);
            sums.push_back(g->battleChecksum());
        }
        return sums;
    }
};

TEST_F(Rollback, RestoredFramesRunAgainAlikeAndOtherInputsDiverge) {
    run(0, 40, 0);
    ASSERT_FALSE(g->_players[0]->dead);
    static game::BattleSnapshot saved;
    ASSERT_TRUE(g->saveBattle(saved));
    EXPECT_EQ(game::checksumOf(saved), g->battleChecksum());
    const auto first = run(40, 400, 0);
    ASSERT_TRUE(g->restoreBattle(saved));
    EXPECT_EQ(g->battleChecksum(), game::checksumOf(saved));
    EXPECT_EQ(run(40, 400, 0), first) << "the same inputs after a restore";
    ASSERT_TRUE(g->restoreBattle(saved));
    const auto other = run(40, 400, 1);
    EXPECT_NE(other, first) << "other inputs";
    // The fighters' records follow the inputs, not only the checksum.
    ASSERT_TRUE(g->restoreBattle(saved));
    run(40, 400, 0);
    EXPECT_EQ(g->battleChecksum(), first.back());
}

TEST_F(Rollback, SaveRestoreAndChecksumAllocateNothing) {
    run(0, 300, 0);
    static game::BattleSnapshot saved;
    ASSERT_TRUE(g->saveBattle(saved));  // first use may size what it keeps
    g->battleChecksum();
    const long before = g_allocs.load();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(g->saveBattle(saved));
        g->battleChecksum();
        ASSERT_TRUE(g->restoreBattle(saved));
    }
    EXPECT_EQ(g_allocs.load() - before, 0);
}

// A held match only records how it ended; finishing it hands over to the results.
TEST_F(Rollback, AHeldMatchRecordsItsEnd) {
    g->_aiDrivesPlayer = true;
    std::string winner;
    for (int f = 0; f < 60 * 300 && !s.decided(winner); ++f) s.frame();
    ASSERT_FALSE(winner.empty());
    EXPECT_NE(g->_battleResult, game::BattleResult::None);
    EXPECT_TRUE(g->_duringGame) << "the results wait for finishHeldMatch";
    EXPECT_TRUE(g->_lastEndResult.empty());
}

// A kept match plays back to the same frames; a changed input or a damaged file is told.
TEST_F(Rollback, ARecordedMatchReplaysToTheSameFinalState) {
    g->startReplayRecording();
    ASSERT_TRUE(g->_recordingReplay);
    for (int f = 0; f < 60 * 120 && g->_recordingReplay; ++f) {
        const game::BattleInput in[2] = {input(f, 0), {}};
        s.frame(in, 2);
    }
    if (g->_recordingReplay) g->finishReplayRecording("");
    const game::Replay recorded = g->_replay;
    ASSERT_GT(recorded.frames, 120);
    const std::string text = game::encodeReplay(recorded);
    EXPECT_LT(text.size(), 16u * 1024) << "a few kilobytes";

    game::Replay back;
    std::string why;
    ASSERT_TRUE(game::decodeReplay(text, back, why)) << why;
    EXPECT_EQ(back.inputs, recorded.inputs);
    std::string report;
    EXPECT_EQ(s.playReplay(back, report), 0) << report;
    EXPECT_NE(report.find("played back exactly"), std::string::npos) << report;

    // From the middle on the player steers a quarter turn otherwise.
    game::Replay changed = back;
    for (size_t i = changed.inputs.size() / 2; i < changed.inputs.size(); ++i)
        changed.inputs[i].angle = static_cast<uint16_t>(changed.inputs[i].angle + 16384);
    EXPECT_EQ(s.playReplay(changed, report), 3);
    EXPECT_NE(report.find("desync"), std::string::npos) << report;

    struct Bad {
        std::string text, says;
    } bad[] = {{"", "not a replay"},
               {"{\"format\":\"something else\"}", "not a replay"},
               {text.substr(0, text.size() / 2), "not a replay"},
               {std::string(text).replace(text.find("\"inputs\":\"") + 10, 4, "!!!!"), "damaged"},
               {std::string(text).replace(text.find("\"rules\":") + 8, 1, "9"), "rules"},
               {std::string(text).replace(text.find("\"version\":") + 10, 1, "7"), "format 7"}};
    for (const auto& b : bad) {
        game::Replay r;
        EXPECT_FALSE(game::decodeReplay(b.text, r, why)) << b.says;
        EXPECT_NE(why.find(b.says), std::string::npos) << why;
    }
}

// The duel: two players' inputs, the same save and restore, kept and played back alike.
TEST_F(Rollback, ADuelRestoresAndReplaysExactly) {
    ASSERT_TRUE(g->setUpDuel({{"3", "2", "A"}, {"5", "7", "B"}}));
    ASSERT_TRUE(g->_isMultiplayMode && g->_charaA && g->_charaB);
    g->_holdMatchEnd = true;
    g->startReplayRecording();
    ASSERT_TRUE(g->_recordingReplay);
    auto step = [&](int f) {
        const game::BattleInput in[2] = {input(f, 0), input(f + 30, 2)};
        s.frame(in, 2);
        return g->battleChecksum();
    };
    for (int f = 0; f < 90; ++f) step(f);
    static game::BattleSnapshot saved;
    ASSERT_TRUE(g->saveBattle(saved));
    std::vector<uint64_t> first, again;
    for (int f = 90; f < 300; ++f) first.push_back(step(f));
    ASSERT_TRUE(g->restoreBattle(saved));
    for (int f = 90; f < 300; ++f) again.push_back(step(f));
    EXPECT_EQ(again, first);
    if (g->_recordingReplay) g->finishReplayRecording("");
    game::Replay r = g->_replay;
    // The recording saw frames 90..299 twice and kept the second run of them.
    EXPECT_TRUE(r.duel);
    EXPECT_EQ(r.slots, 2);
    std::string why, report;
    game::Replay back;
    ASSERT_TRUE(game::decodeReplay(game::encodeReplay(r), back, why)) << why;
    EXPECT_EQ(s.playReplay(back, report), 0) << report;
    g->_isMultiplayMode = false;
}

}  // namespace
