/*
 * The first call to World::get boots a session, and later calls hand back that same game, so a
 * field a test changes stays changed unless match() sets it again. A test calls match() before
 * p(), frame() or waitMs(), because match() builds the fighters and sets the rate and start time
 * from which frame times are computed. Each frame() then carries the virtual clock, the runtime,
 * the battle loop and the engine forward together, while settle() only refreshes poses.
 */
#pragma once
// One real game booted on the headless backend with the generated models, shared by the
// battle tests; each test puts its own match on the arena.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "backends/headless/session.h"
#include "engine/scene.h"
#include "game/app/game.h"
#include "runtime/runtime.h"

namespace bt {

namespace fs = std::filesystem;

class World {
public:
    static World& get() {
        // Built on the first call and destroyed at program exit. If the constructor throws, the
        // next call tries again.
        static World w;
        return w;
    }

    game::Game& g() { return session_->game(); }
    backends::headless::Session& session() { return *session_; }

    // fps 30 or 60; n fighters of character c and weapon w; AI decisions pushed far away
    // unless `ai` is set.
    game::Game& match(int stage, int n, int fps = 60, bool ai = false, const std::string& c = "0",
                      const std::string& w = "0") {
        game::Game& gm = g();
        gm._targetFrameRate = fps;
        // Battle time relative to 60 fps: 1 at 60, 0.5 at 30.
        gm._timeRate = fps / 60.0;
        gm._actionInterval = 40;
        gm._tutorialDone = true;
        gm._timeMagicOn = false;
        gm._isMultiplayMode = false;
        gm._aiDrivesPlayer = false;
        std::vector<game::Game::BattleEntry> e;
        for (int i = 0; i < n; ++i) e.push_back({c, w, "f" + std::to_string(i)});
        if (!gm.setUpBattle(stage, e, false)) throw std::runtime_error("the match could not be built");
        // Frame times count from here, so the first frame of a 60 fps match is due 16 ms from now.
        fps_ = fps;
        start_ = session_->clock().nowMs();
        k_ = 0;
        if (!ai)
            for (auto& f : gm._players) f->selectActionFrame = 1e9;
        settle();
        return gm;
    }

    // One display frame of a running match.
    void frame() {
        ++k_;
        auto& clock = session_->clock();
        // Multiplying before dividing keeps the rounding from piling up: at 60 fps the frames fall
        // at 16, 33 and 50 ms. The clock is left alone when it has already passed that time.
        const int64_t t = start_ + k_ * 1000 / fps_;
        if (t > clock.nowMs()) clock.setNow(t);
        session_->rt().step();
        g().gameLoop();
        engine::stepFrame(clock.nowMs());
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Real time passes with the match frozen in between (tweens and timers still run).
    void waitMs(int64_t ms) {
        // Runs whole frames, battle loop included, and stops before one that would pass the end.
        // Straight after match() at 60 fps, 400 ms gives 24 frames.
        const int64_t end = session_->clock().nowMs() + ms;
        while (start_ + (k_ + 1) * 1000 / fps_ <= end) frame();
    }

    game::Fighter& p(int i) { return *g()._players.at(i); }

    // Poses the parts for the fighters' current positions without advancing anything.
    void settle() {
        for (auto& f : g()._players) {
            if (f->animator) f->animator->evaluate();
            g().updateInnerObjectPos(*f);
        }
    }

private:
    World() {
        fs::path assets = fs::path(ZANMORA_BUILD_ASSETS_DIR);
        if (!fs::exists(assets / "awd" / "chara0.awd"))
            throw std::runtime_error("generated assets missing in " + assets.string() + " (build zanmora_assets)");
        // The process id keeps test programs running side by side out of each other's folder; a
        // leftover with the same id is wiped first.
        dir_ = fs::temp_directory_path() / ("zanmora-battle-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "assets" / "layout");
        fs::copy_file(fs::path(ZANMORA_SOURCE_DIR) / "assets/layout/layout.json", dir_ / "assets/layout/layout.json");
        // Links spare copying the generated assets; a subfolder that was not generated is passed
        // over.
        for (const char* sub : {"awd", "awp", "sounds", "se"})
            if (fs::exists(assets / sub)) fs::create_directory_symlink(assets / sub, dir_ / "assets" / sub);
        backends::headless::SessionOptions o;
        o.assetsDir = (dir_ / "assets").string();
        o.dataDir = (dir_ / "data").string();
        o.seed = 11;
        o.startEpochMs = 1767225600000;
        session_ = std::make_unique<backends::headless::Session>(o);
        if (auto e = session_->boot()) throw std::runtime_error(*e);
        session_->runUntilStarted(20000);
        auto lib = engine::AssetLibrary::getLibrary("main");
        for (const auto& c : game::_charaMaster)
            if (!lib->fileLoaded(std::string("assets/awd/chara") + c.id + ".awd")) lib->load(std::string("assets/awd/chara") + c.id + ".awd");
        for (const auto& w : game::_weaponMaster)
            if (!lib->fileLoaded(std::string("assets/awd/weapon") + w.id + ".awd")) lib->load(std::string("assets/awd/weapon") + w.id + ".awd");
        // Loads finish while the session runs, so it is stepped until none is pending, up to a
        // fixed number of rounds.
        for (int i = 0; i < 20000 && lib->pendingLoads() > 0; ++i) session_->wait(5);
        game::Game& gm = g();
        gm._silentBattle = true;
        if (!gm._groundDisc) gm.initGround();
        if (!gm._rainParticle && !gm._weapon5Particle) gm.initParticles();
    }
    ~World() {
        // The session goes first because its assets and data lie in this folder. remove_all
        // deletes the links, not the assets behind them, and the error code keeps a failed removal
        // from throwing out of the destructor.
        session_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    std::unique_ptr<backends::headless::Session> session_;
    int fps_ = 60;
    int64_t start_ = 0;
    int64_t k_ = 0;
};

inline double heading(double dx, double dz) { return game::headingFacing(dx, dz); }

}  // namespace bt
