// Engine benchmarks: loading the start-up files, and posing a match's fighters for one frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "engine/scene.h"

namespace {

// Reads the whole file in binary mode. A file that cannot be opened gives an empty vector and no
// error here, so callers notice it only when the load or the mesh lookup fails.
std::vector<uint8_t> readAsset(const std::string& rel) {
    std::ifstream in(std::string(ZANMORA_BENCH_ASSETS) + "/" + rel, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The 21 files the game requests at start-up.
const std::vector<std::pair<std::string, std::vector<uint8_t>>>& startupFiles() {
    // Filled on the first call and kept for the process, so later runs reuse the bytes instead of
    // going back to disk.
    static const auto files = [] {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> f;
        for (int i = 0; i < 4; ++i) f.emplace_back("awd/landscape" + std::to_string(i) + ".awd", std::vector<uint8_t>{});
        for (int i = 0; i < 13; ++i) f.emplace_back("awd/chara" + std::to_string(i) + ".awd", std::vector<uint8_t>{});
        f.emplace_back("awd/weapon0.awd", std::vector<uint8_t>{});
        for (const char* p : {"rain", "weapon5", "weapon6"}) f.emplace_back(std::string("awp/") + p + ".awp", std::vector<uint8_t>{});
        for (auto& [path, bytes] : f) bytes = readAsset(path);
        return f;
    }();
    return files;
}

// Times parsing from memory: the files are fetched before the loop starts, so disk reads stay out
// of the figure.
void BM_LoadStartupFiles(benchmark::State& state) {
    const auto& files = startupFiles();
    size_t bytes = 0;
    for (auto _ : state) {
        // A new library for each iteration, so one pass does not find the assets of the pass
        // before.
        engine::AssetLibrary lib("bench");
        lib.enableParser(engine::FileKind::Model);
        lib.enableParser(engine::FileKind::Particles);
        for (const auto& [path, data] : files) {
            auto ev = lib.loadBytes("assets/" + path, data.data(), data.size());
            if (!ev.ok) state.SkipWithError(("failed: " + path + ": " + ev.message).c_str());
            bytes += data.size();
        }
        benchmark::DoNotOptimize(lib.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux reports ru_maxrss in KiB, hence the division by 1024. It is the peak of the whole
    // process, so it includes the cached file bytes and whatever ran earlier.
    state.counters["peakRSS_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoadStartupFiles)->Unit(benchmark::kMillisecond);

void BM_PoseEightFighters(benchmark::State& state) {
    static engine::AssetLibrary lib("pose");
    lib.enableParser(engine::FileKind::Model);
    std::vector<engine::AnimatorPtr> fighters;
    const char* clips[] = {"clip_run", "clip_attack1", "clip_walk", "clip_attack4", "clip_idle", "clip_down2", "clip_run", "clip_getUp"};
    for (int i = 0; i < 8; ++i) {
        const std::string path = "awd/chara" + std::to_string(i) + ".awd";
        const auto data = readAsset(path);
        lib.loadBytes("assets/" + path, data.data(), data.size());
        auto mesh = lib.get<engine::Mesh>("mesh_chara" + std::to_string(i));
        if (!mesh) {
            state.SkipWithError("no character model");
            return;
        }
        // Each run works on clones, with automatic updates off so that the explicit steps below
        // are what moves them.
        auto a = mesh->animator->clone();
        a->setAutoUpdate(false);
        a->play("clip_idle");
        a->step(100);
        a->play(clips[i], 200);  // several still cross-fading
        fighters.push_back(a);
    }
    // Every sixth frame restarts the next fighter with its own clip: frame 6 takes fighter 1,
    // frame 42 fighter 7, frame 48 fighter 0. Each one's turn therefore comes every 48 frames.
    int frame = 0;
    for (auto _ : state) {
        for (auto& a : fighters) a->step(16);
        // Keep some fades running: restart one fighter's clip every few frames.
        if (++frame % 6 == 0) fighters[static_cast<size_t>(frame / 6) % 8]->play(clips[(frame / 6) % 8], 200);
        benchmark::DoNotOptimize(fighters[0]->globalPose().data());
    }
}
BENCHMARK(BM_PoseEightFighters)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
