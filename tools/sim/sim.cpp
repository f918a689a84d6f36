/*
 * Runs the real game without a window, match after match, and gathers the outcomes into a report.
 * boot() must succeed before anything else, since the other steps work on the session it creates.
 * runAll() repeats runMatch(), which sets up a battle, calls frame() until decided() names a
 * winner or the time limit passes, and adds the fighters' results to the report's tallies.
 * playReplay() uses the same frame() but lets the recorded match decide when to stop. Frame times
 * are derived from startMs_ and frameIndex_, so both are reset whenever a battle starts.
 */
#include "sim.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include <time.h>

#include <unistd.h>

#include "backends/headless/session.h"
#include "engine/scene.h"
#include "game/app/game.h"
#include "game/ui/ui_state.h"
#include "runtime/runtime.h"

namespace sim {

namespace fs = std::filesystem;

Simulator::Simulator(Options o) : opt_(std::move(o)) {}

// The session is destroyed first because its data directory may be the temporary folder removed
// next; left to member destruction, it would outlive that folder. The error_code overload keeps a
// failed removal from throwing out of the destructor. With a caller's own dataDir, tmpDir_ stays
// empty and nothing is deleted.
Simulator::~Simulator() {
    session_.reset();
    if (!tmpDir_.empty()) {
        std::error_code ec;
        fs::remove_all(tmpDir_, ec);
    }
}

bool Simulator::boot(std::string& why) {
    backends::headless::SessionOptions so;
    // A seed of 0 is replaced by 1 for the session only; setUpMatch() still multiplies the seed as
    // given.
    so.seed = opt_.seed ? opt_.seed : 1;
    so.startEpochMs = 1767225600000;  // a fixed moment keeps runs identical
    so.assetsDir = opt_.assetsDir;
    if (opt_.dataDir.empty()) {
        // The process id in the name keeps simulators running side by side out of each other's
        // data.
        tmpDir_ = (fs::temp_directory_path() / ("zanmora-sim-" + std::to_string(::getpid()))).string();
        fs::create_directories(tmpDir_);
        so.dataDir = tmpDir_;
    } else {
        so.dataDir = opt_.dataDir;
    }
    session_ = std::make_unique<backends::headless::Session>(so);
    session_->services().device.setFrameRate(opt_.fps);
    // A value here is the error text, so a true condition means failure.
    if (auto e = session_->boot()) {
        why = *e;
        return false;
    }
    if (!session_->runUntilStarted(20000)) {
        why = "the game did not finish starting";
        for (const auto& e : session_->game().startupErrors()) why += "\n" + e;
        return false;
    }
    game::Game& g = session_->game();
    // Every model a drawn fighter may wear.
    auto lib = engine::AssetLibrary::getLibrary("main");
    std::vector<std::string> wanted;
    for (const auto& c : game::_charaMaster) wanted.push_back(std::string("assets/awd/chara") + c.id + ".awd");
    for (const auto& w : game::_weaponMaster) wanted.push_back(std::string("assets/awd/weapon") + w.id + ".awd");
    // Counts only the files requested here; models already loaded are skipped.
    int pending = 0;
    for (const auto& p : wanted)
        if (!lib->fileLoaded(p)) {
            lib->load(p);
            ++pending;
        }
    // The wait is bounded, so a load that never completes ends in an error instead of a hang. The
    // real sleep gives loader threads time to work: 20000 rounds of 200 microseconds allow at
    // least 4 seconds.
    for (int i = 0; i < 20000 && lib->pendingLoads() > 0; ++i) {
        session_->wait(5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (lib->pendingLoads() > 0) {
        why = "model files did not load";
        return false;
    }
    g._targetFrameRate = opt_.fps;
    // Frame length relative to 60 fps: 1.0 at 60, 0.5 at 30.
    g._timeRate = opt_.fps / 60.0;
    g._actionInterval = opt_.interval;
    g._tutorialDone = true;
    g._timeMagicOn = false;
    g._silentBattle = true;
    g._aiDrivesPlayer = true;
    // A simulated match ends in its report: no results screen, no profile written, and the
    // decision interval stays the one asked for instead of adapting to each result.
    g._holdMatchEnd = true;
    g._ruleJointsOnly = !opt_.allJoints;
    if (!g._groundDisc) g.initGround();
    if (!g._rainParticle && !g._weapon5Particle) g.initParticles();
    startMs_ = session_->clock().nowMs();
    return true;
}

// Match seeds are the option seed times 1000003 plus a running index, so seed 1 gives 1000003,
// 1000004 and so on, and neighbouring seeds do not overlap until the index reaches 1000003. The
// index advances on every call, so a match's draws depend on how many were set up before it.
bool Simulator::setUpMatch() {
    game::Game& g = session_->game();
    // Each match draws from its own seed, so what the start-up did on its worker threads
    // (file reads, sign-in) in real time cannot shift the draws.
    g.ui().rng.seed(opt_.seed * 1000003ULL + matchIndex_++);
    std::vector<game::Game::BattleEntry> entries;
    for (int i = 0; i < game::kMaxFighters; ++i) {
        // The order of these draws is part of what a seed means: character, then weapon, for each
        // fighter in turn. Adding or reordering a draw changes every match of that seed.
        const int c = g.getRandomNum(0, g.charaCount() - 1);
        const int w = g.getRandomNum(0, g.weaponCount() - 1);
        entries.push_back({std::to_string(c), std::to_string(w), "sim" + std::to_string(i)});
    }
    const bool ok = g.setUpBattle(opt_.stage, entries, true);
    startMs_ = session_->clock().nowMs();
    frameIndex_ = 0;
    return ok;
}

void Simulator::frame() { frame(nullptr, 0); }

void Simulator::frame(const game::BattleInput* inputs, int count) {
    game::Game& g = session_->game();
    ++frameIndex_;
    // Computed from the frame count rather than by adding a rounded step, so truncation never
    // builds up: at 60 fps the first frames fall at 16, 33 and 50 ms after the start.
    const int64_t t = startMs_ + frameIndex_ * 1000 / opt_.fps;
    auto& clock = session_->clock();
    // The clock is only moved forward; if it is already past the frame's time it is left alone.
    if (t > clock.nowMs()) clock.setNow(t);
    // The order of a displayed frame: runtime step (timers, tweens), the match loop, then the
    // engine's wall-clock animators, as the backends do it. Particle effects only show.
    // The runtime's step without its frame event: the game's dispatcher would run no screen
    // and draw a picture nobody looks at.
    auto& rt = session_->rt();
    rt.completions().drain();
    rt.scheduler().run();
    rt.tweens().step();
    if (inputs) {
        g.stepBattle(inputs, count);
        g.settleBattleStep();
        g.manageCamera();
    } else {
        g.gameLoop();
    }
    if (opt_.allJoints) engine::stepFrame(clock.nowMs());
    else engine::stepAnimators(clock.nowMs());
}

// winner is written only when the result is true, and runMatch() relies on that to recognise a
// timeout by an empty string. If the last fighters die in the same frame, the answer is "draw".
bool Simulator::decided(std::string& winner) const {
    const game::Game& g = session_->game();
    int alive = 0;
    const game::Fighter* last = nullptr;
    int teamsAlive = 0, lastTeam = -1;
    bool seen[8] = {};
    for (const auto& f : g._players) {
        if (f->dead) continue;
        ++alive;
        last = f.get();
        // Counts each team once, however many members stand: living fighters of teams 0, 0 and 1
        // give two teams. The range test keeps the index inside seen.
        if (f->team >= 0 && f->team < 8 && !seen[f->team]) {
            seen[f->team] = true;
            ++teamsAlive;
            lastTeam = f->team;
        }
    }
    // Stage 0 is decided between single fighters, the other stages between teams.
    if (g._currentStage == 0) {
        if (alive > 1) return false;
        winner = last ? last->name : "draw";
        return true;
    }
    if (teamsAlive > 1) return false;
    winner = lastTeam >= 0 ? "team " + std::to_string(lastTeam) : "draw";
    return true;
}

MatchResult Simulator::runMatch(Report& report) {
    game::Game& g = session_->game();
    MatchResult r;
    if (!setUpMatch()) {
        r.winner = "not built";
        std::fprintf(stderr, "zanmora-sim: the match could not be built (a model is missing)\n");
        return r;
    }
    // The time limit in frames: 600 seconds at 60 fps is 36000.
    const int maxFrames = static_cast<int>(opt_.maxMatchSeconds * opt_.fps);
    std::string winner;
    int f = 0;
    for (; f < maxFrames; ++f) {
        frame();
        if (decided(winner)) break;
    }
    // Only a match that ran out of frames gets here with no winner; a draw by simultaneous death
    // already carries its text.
    if (winner.empty()) {
        winner = "draw";
        // Say who was still standing, so a designer can see why it never ended.
        for (const auto& p : g._players) {
            if (p->dead) continue;
            std::fprintf(stderr, "zanmora-sim: draw: %s chara %s weapon %s at (%.0f, %.0f) hp %.0f lv %d state %s target %s\n",
                         p->name.c_str(), p->charaID.c_str(), p->weaponID.c_str(), p->x(), p->z(), p->hp, p->lv,
                         std::string(p->state).c_str(), p->target ? p->target->name.c_str() : "-");
        }
    }
    r.winner = winner;
    r.frames = static_cast<int>(g._currentFrame);
    r.seconds = static_cast<double>(g._currentFrame) / opt_.fps;
    for (const auto& p : g._players) {
        r.kills += p->kills;
        if (p->fell) r.falls += 1;
        // A winning team credits all its members, including the dead ones.
        const bool won = winner == p->name || (p->team >= 0 && winner == "team " + std::to_string(p->team));
        // Every fighter is counted twice, once under its character and once under its weapon; the
        // map lookup creates a zeroed tally on first use.
        for (auto* t : {&report.characters[p->charaID], &report.weapons[p->weaponID]}) {
            t->matches += 1;
            t->kills += p->kills;
            t->falls += p->fell ? 1 : 0;
            t->wins += won ? 1 : 0;
        }
    }
    report.simulatedSeconds += r.seconds;
    report.longestMatchSeconds = std::max(report.longestMatchSeconds, r.seconds);
    g.releaseBattle();
    return r;
}

int Simulator::playReplay(const game::Replay& r, std::string& report) {
    game::Game& g = session_->game();
    g._aiDrivesPlayer = false;
    g._ruleJointsOnly = false;  // as the recording game posed them
    if (!g.startReplay(r, report)) return 2;
    startMs_ = session_->clock().nowMs();
    frameIndex_ = 0;
    // frame() spaces the clock by opt_.fps, so the recording's rate must be in place before the
    // loop. It stays set afterwards.
    opt_.fps = r.fps;
    // Ten frames of slack past the recorded length, so a playback that never finishes is reported
    // instead of looping forever.
    const int64_t limit = r.frames + 10;
    for (int64_t f = 0; g._playing && f < limit; ++f) frame();
    if (g._playing) {
        report = "the playback did not end";
        return 3;
    }
    report = g._replayReport;
    return g._replayDesync ? 3 : 0;
}

Report Simulator::runAll() {
    Report rep;
    rep.options = opt_;
    // Wall time, and this thread's own CPU time: on a shared machine the wall figure says how
    // busy the others were, the CPU figure what a match costs on one core.
    auto cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu();
    // runMatch() updates the tallies and times in rep itself, but its returned result has to be
    // appended here.
    for (int m = 0; m < opt_.matches; ++m) rep.results.push_back(runMatch(rep));
    rep.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rep.cpuSeconds = cpu() - c0;
    return rep;
}

nlohmann::json Report::toJson() const {
    using nlohmann::json;
    json j;
    j["stage"] = options.stage;
    j["seed"] = options.seed;
    j["interval"] = options.interval;
    j["fps"] = options.fps;
    j["matches"] = results.size();
    j["simulatedSeconds"] = simulatedSeconds;
    j["wallSeconds"] = wallSeconds;
    j["speedFactor"] = wallSeconds > 0 ? simulatedSeconds / wallSeconds : 0;
    j["cpuSeconds"] = cpuSeconds;
    j["cpuSpeedFactor"] = cpuSeconds > 0 ? simulatedSeconds / cpuSeconds : 0;
    j["longestMatchSeconds"] = longestMatchSeconds;
    auto tallies = [](const std::map<std::string, Tally>& m) {
        // Starting from an explicit object makes an empty tally print as {} rather than null.
        json o = json::object();
        for (const auto& [id, t] : m)
            o[id] = {{"matches", t.matches}, {"wins", t.wins}, {"kills", t.kills}, {"falls", t.falls}};
        return o;
    };
    j["characters"] = tallies(characters);
    j["weapons"] = tallies(weapons);
    json list = json::array();
    for (const auto& r : results)
        list.push_back({{"winner", r.winner}, {"seconds", r.seconds}, {"kills", r.kills}, {"falls", r.falls}});
    j["results"] = list;
    return j;
}

std::string Report::table() const {
    std::ostringstream o;
    char line[160];
    o << "stage " << options.stage << "  seed " << options.seed << "  interval " << options.interval << "  fps "
      << options.fps << "\n";
    o << "match  winner    seconds  kills  falls\n";
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        std::snprintf(line, sizeof line, "%5zu  %-8s %8.1f %6d %6d\n", i + 1, r.winner.c_str(), r.seconds, r.kills, r.falls);
        o << line;
    }
    // Titles are passed padded to nine characters to line up with the %-9s id column.
    auto section = [&](const char* title, const std::map<std::string, Tally>& m) {
        o << title << "  matches  wins  win%   kills  falls\n";
        for (const auto& [id, t] : m) {
            // The win rate is per appearance: 7 wins in 40 matches prints 17.5.
            std::snprintf(line, sizeof line, "%-9s %8d %5d %5.1f %7d %6d\n", id.c_str(), t.matches, t.wins,
                          t.matches ? 100.0 * t.wins / t.matches : 0.0, t.kills, t.falls);
            o << line;
        }
    };
    section("character", characters);
    section("weapon   ", weapons);
    std::snprintf(line, sizeof line, "simulated %.1f s of matches, longest %.1f s\n", simulatedSeconds,
                  longestMatchSeconds);
    o << line;
    return o.str();
}

}  // namespace sim
