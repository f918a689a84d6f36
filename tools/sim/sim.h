#pragma once
// Headless AI-against-AI matches on the real controller: the balancing tool and the
// performance workload.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace backends::headless {
class Session;
}

namespace game {
struct BattleInput;
struct Replay;
}

namespace sim {

struct Options {
    int stage = 0;
    int matches = 10;
    uint64_t seed = 1;
    int interval = 40;  // decision interval in 60 fps frames
    int fps = 60;
    std::string assetsDir;  // empty: <exe dir>/assets
    std::string dataDir;    // empty: a fresh temporary folder
    double maxMatchSeconds = 600;  // a match still running then is called a draw
    bool allJoints = false;        // pose every joint, as a window would
};

struct Tally {
    int matches = 0, wins = 0, kills = 0, falls = 0;
};

struct MatchResult {
    std::string winner;  // "p3", "team 1", or "draw"
    double seconds = 0;
    int frames = 0;
    int kills = 0;
    int falls = 0;
};

struct Report {
    Options options;
    std::vector<MatchResult> results;
    std::map<std::string, Tally> characters, weapons;
    double simulatedSeconds = 0, wallSeconds = 0, cpuSeconds = 0, longestMatchSeconds = 0;
    nlohmann::json toJson() const;
    std::string table() const;
};

class Simulator {
public:
    explicit Simulator(Options o);
    ~Simulator();
    // Boots the game and loads every model; false with a reason when it cannot.
    bool boot(std::string& why);
    // One whole match; the fighters are drawn from the game's seeded generator.
    MatchResult runMatch(Report& report);
    // A match set up and left running, for frame-by-frame work (benchmarks, tests).
    bool setUpMatch();
    void frame();
    // A frame with the player slots' inputs (replays, rollback tests).
    void frame(const game::BattleInput* inputs, int count);
    bool decided(std::string& winner) const;
    backends::headless::Session& session() { return *session_; }
    // Later matches of the same booted game may change stage or interval.
    Options& options() { return opt_; }
    Report runAll();
    // Plays a kept match back as fast as it goes: 0 when it matched its checksums, 3 on a
    // desync, 2 when it cannot be set up; the report says which.
    int playReplay(const game::Replay& r, std::string& report);

private:
    Options opt_;
    std::unique_ptr<backends::headless::Session> session_;
    int64_t startMs_ = 0;
    int64_t frameIndex_ = 0;
    uint64_t matchIndex_ = 0;
    std::string tmpDir_;
};

}  // namespace sim
