// zanmora-sim --stage N --matches M --seed S --interval K --fps 30|60 [--json] [--assets DIR]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>

#include "game/replay/replay.h"
#include "runtime/log.h"
#include "sim.h"

namespace {

// Goes to standard output when help is asked for, and to standard error after the reason when
// usage() rejects an argument.
constexpr const char* kUsage =
    "usage: zanmora-sim [--stage 0..3] [--matches 1..1000000] [--seed S] [--interval 16..48] [--fps 30|60]\n"
    "                   [--json] [--assets DIR] [--max-seconds 1..86400] [--all-joints] [--help]\n"
    "       zanmora-sim --replay FILE [--assets DIR]   plays a kept match back and checks its checksums\n";

// Returns 2, so main can write "return usage(...)" and turn a bad argument straight into the exit
// status. Status 1 is kept for a game that does not start.
int usage(const std::string& why) {
    std::cerr << "zanmora-sim: " << why << "\n" << kUsage;
    return 2;
}

// Accepts a decimal number only when the whole string is consumed, so "12x" fails because end
// stops at the x. A null s, which is how a missing value arrives, fails too. strtoll clamps on
// overflow to the limits of long long, which lie outside every range passed here, so the range
// test also rejects overflow. out is written only on success.
bool number(const char* s, long long lo, long long hi, long long& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (*end || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sim::Options o;
    bool json = false;
    std::string replayFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Looks ahead without consuming: v is null when the option is the last argument.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        long long n = 0;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Flags without a value use continue to skip the ++i at the bottom of the loop, otherwise
        // the argument after them would be swallowed.
        if (a == "--json") {
            json = true;
            continue;
        }
        if (a == "--all-joints") {
            o.allJoints = true;
            continue;
        }
        // Without a following value this test fails and the option drops through to the final
        // else, where it is reported as unknown.
        if (a == "--assets" && v) {
            o.assetsDir = v;
        } else if (a == "--replay" && v) {
            replayFile = v;
        } else if (a == "--stage") {
            if (!number(v, 0, 3, n)) return usage("--stage takes 0 to 3");
            o.stage = static_cast<int>(n);
        } else if (a == "--matches") {
            if (!number(v, 1, 1000000, n)) return usage("--matches takes a positive count");
            o.matches = static_cast<int>(n);
        } else if (a == "--seed") {
            if (!number(v, 0, (1LL << 62), n)) return usage("--seed takes a whole number");
            o.seed = static_cast<uint64_t>(n);
        } else if (a == "--interval") {
            // The computer fighters' decision interval, as the game adapts it.
            if (!number(v, 16, 48, n)) return usage("--interval takes 16 to 48 frames between decisions");
            o.interval = static_cast<int>(n);
        } else if (a == "--fps") {
            if (!number(v, 30, 60, n) || (n != 30 && n != 60)) return usage("--fps takes 30 or 60");
            o.fps = static_cast<int>(n);
        } else if (a == "--max-seconds") {
            if (!number(v, 1, 86400, n)) return usage("--max-seconds takes seconds");
            o.maxMatchSeconds = static_cast<double>(n);
        } else {
            return usage("unknown option " + a);
        }
        // Reached only by options that took a value, and steps over that value.
        ++i;
    }
    // /proc/self/exe resolves to the running binary, so the default does not depend on where the
    // tool is started. If it cannot be resolved, the current directory is used instead.
    if (o.assetsDir.empty()) {
        std::error_code ec;
        auto exe = std::filesystem::canonical("/proc/self/exe", ec);
        o.assetsDir = ((ec ? std::filesystem::current_path() : exe.parent_path()) / "assets").string();
    }
    runtime::setLogLevel(runtime::LogLevel::Warn);
    std::string why;
    game::Replay replay;
    if (!replayFile.empty()) {
        std::ifstream in(replayFile, std::ios::binary);
        if (!in) {
            std::cerr << "zanmora-sim: cannot read " << replayFile << "\n";
            return 2;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Decoded before the simulator boots, so an unreadable or malformed replay ends with
        // status 2 without waiting for the game to start.
        if (!game::decodeReplay(text, replay, why)) {
            std::cerr << "zanmora-sim: " << replayFile << ": " << why << "\n";
            return 2;
        }
    }
    sim::Simulator s(o);
    if (!s.boot(why)) {
        std::cerr << "zanmora-sim: cannot start: " << why << "\n";
        return 1;
    }
    if (!replayFile.empty()) {
        std::string report;
        // The playback's result code becomes the exit status, and anything but 0 sends the report
        // to standard error.
        const int rc = s.playReplay(replay, report);
        (rc == 0 ? std::cout : std::cerr) << "replay " << replayFile << ": " << report << "\n";
        return rc;
    }
    const sim::Report r = s.runAll();
    if (json) {
        std::cout << r.toJson().dump() << "\n";
    } else {
        std::cout << r.table();
        std::printf("wall %.2f s, %.0fx real time; cpu %.2f s, %.0fx real time per CPU second\n", r.wallSeconds,
                    r.wallSeconds > 0 ? r.simulatedSeconds / r.wallSeconds : 0.0, r.cpuSeconds,
                    r.cpuSeconds > 0 ? r.simulatedSeconds / r.cpuSeconds : 0.0);
    }
    return 0;
}
