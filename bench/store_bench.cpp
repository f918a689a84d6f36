// The stores on their own, no HTTP: seeding 100 000 ghost players, the 200-row leaderboard
// query on that cloud, as rows and as the answer's JSON text, from 1 and 16 threads, and what
// a request's limits cost in each place the buckets can live.
//   bench_store [--pg=postgresql://…] [--redis=redis://…] [--ghosts=N] [benchmark flags]
// PostgreSQL and Redis also come from ZANMORA_TEST_PG_URL and ZANMORA_TEST_REDIS_URL; without
// them their cases are skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/ghosts.h"
#include "server/limits.h"
#include "store_target.h"
#include "server/nickname.h"
#include "server/sql.h"
#include "server/store.h"

namespace {

// Filled by main before any benchmark runs; while it is empty, the postgres cases are skipped.
std::string gPgUrl;
int gGhosts = 100000;
// Stands in for the real clock, so seeding is given the same time on every run; BM_LimitTake
// counts upwards from it.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Reads gPgUrl when constructed, so a Target must not be made before main has parsed the flags.
struct Target : bench::StoreTarget {
  explicit Target(const std::string& kind) : bench::StoreTarget(kind, gPgUrl) {}
};

// Returns true when the caller must return at once, which happens only for postgres without a URL.
// After SkipWithError the loop below runs its body zero times; it only takes the state through its
// normal start and finish.
bool skip(benchmark::State& state, const std::string& kind) {
  if (kind != "postgres" || !gPgUrl.empty()) return false;
  state.SkipWithError("no PostgreSQL URL (--pg=… or ZANMORA_TEST_PG_URL)");
  for (auto _ : state) {
  }
  return true;
}

void BM_SeedGhosts(benchmark::State& state, std::string kind) {
  if (skip(state, kind)) return;
  for (auto _ : state) {
    // Every iteration seeds a target of its own. The store is declared after it and so is
    // destroyed first, while the target still exists.
    Target t(kind);
    auto store = server::openStore(t.url, "");
    store->migrate();
    // Only seedGhosts is timed: creating the target, opening the store and migrating come before
    // this point, and manual time ignores them.
    auto start = std::chrono::steady_clock::now();
    auto report = server::seedGhosts(*store, gGhosts, kNow, server::builtinBannedWords());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    state.counters["written"] = report.written;
    state.counters["refused"] = report.refused;
    // The rate counts written ghosts and leaves out refused ones: 100 000 written in 20 s gives 5
    // 000.
    state.counters["ghosts_per_s"] = report.written / s;
  }
}

// One seeded cloud per kind, shared by the query cases.
server::Store& seeded(const std::string& kind) {
  // All threads of a case call this function. The lock is held through the seeding, so the first
  // thread builds the cloud and the others wait, then get the same store.
  static std::mutex mu;
  // In each pair the store comes second and is therefore destroyed before the target it was opened
  // on. The map lives until the process exits, so the returned reference stays valid for every
  // benchmark.
  static std::map<std::string, std::pair<std::unique_ptr<Target>, std::unique_ptr<server::Store>>> clouds;
  std::lock_guard lock(mu);
  auto& c = clouds[kind];
  if (!c.second) {
    c.first = std::make_unique<Target>(kind);
    c.second = server::openStore(c.first->url, "");
    c.second->migrate();
    server::seedGhosts(*c.second, gGhosts, kNow, server::builtinBannedWords());
    // Gives the planner statistics on the freshly loaded table, so the timed queries do not depend
    // on when autovacuum gets to it.
    if (kind == "postgres") server::sql::openPostgres(c.first->url)->script("VACUUM ANALYZE nodes");
  }
  return *c.second;
}

void BM_OrderedRows(benchmark::State& state, std::string kind) {
  if (skip(state, kind)) return;
  // Called before the loop, so whichever case comes first pays for the seeding outside its timing.
  server::Store& store = seeded(kind);
  for (auto _ : state) {
    auto rows = store.lastByField("allTime", server::OrderField::Wins, 200);
    benchmark::DoNotOptimize(rows);
    // main accepts any --ghosts from 1 up, so a cloud too small to fill the board ends as an error
    // instead of a misleadingly fast result.
    if (rows.size() != 200) state.SkipWithError("expected 200 rows");
  }
  // An item is one query, not one row, and the library adds up the threads, so the 16-thread
  // figure is the total throughput.
  state.SetItemsProcessed(state.iterations());
}

void BM_OrderedJson(benchmark::State& state, std::string kind) {
  if (skip(state, kind)) return;
  server::Store& store = seeded(kind);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = store.lastByFieldJson("allTime", server::OrderField::Wins, 200);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

std::string gRedisUrl;

// What the limits cost a request where they are kept: buckets of their own per thread, so no
// two threads wait on one row or key.
void BM_LimitTake(benchmark::State& state, std::string place) {
  static std::mutex mu;
  // One bucket store per place, shared by all threads and by the 1- and 16-thread runs.
  static std::map<std::string, std::pair<std::unique_ptr<Target>, std::unique_ptr<server::BucketStore>>> stores;
  server::BucketStore* buckets = nullptr;
  {
    // Guards only the look-up and creation; the timed calls run outside this block, so they do not
    // queue on this mutex.
    std::lock_guard lock(mu);
    auto& b = stores[place];
    if (!b.second) {
      if (place == "memory") b.second = server::memoryBuckets();
      else if (place == "postgres" && !gPgUrl.empty()) {
        b.first = std::make_unique<Target>("postgres");
        // This store is opened just to migrate the new target and is gone by the end of the
        // statement; the buckets then open the same URL.
        server::openStore(b.first->url, "")->migrate();
        b.second = server::postgresBuckets(b.first->url);
      } else if (place == "redis" && !gRedisUrl.empty()) {
        b.second = server::redisBuckets(gRedisUrl);
      }
    }
    buckets = b.second.get();
  }
  // Null when the place has no URL. The map entry stays empty, so each thread arrives here and
  // skips for itself.
  if (!buckets) {
    state.SkipWithError("no URL for this place (--pg=…, --redis=… or the test variables)");
    for (auto _ : state) {
    }
    return;
  }
  // A request's two buckets (its address's and its account's), taken in one trip.
  const std::string address = "bench:a" + std::to_string(state.thread_index());
  // Thread 3 takes from bench:a3 and bench:u3, which no other thread touches.
  const std::string account = "bench:u" + std::to_string(state.thread_index());
  const server::RateLimit r{1e9, 1e12};
  std::int64_t now = kNow;
  // Each thread advances its own copy of the time by one per call, so it never passes the same
  // time twice in a run.
  for (auto _ : state) benchmark::DoNotOptimize(buckets->takeBoth({address, 1, r}, {account, 1, r}, ++now));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // The environment is read before the flags, so --pg and --redis override these values.
  if (const char* u = std::getenv("ZANMORA_TEST_PG_URL")) gPgUrl = u;
  if (const char* u = std::getenv("ZANMORA_TEST_REDIS_URL")) gRedisUrl = u;
  // Collects argv[0] and whatever is not recognised here, since benchmark::Initialize expects the
  // program name first and should not see this program's own flags.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--pg=", 0) == 0) gPgUrl = a.substr(5);
    else if (a.rfind("--redis=", 0) == 0) gRedisUrl = a.substr(8);
    else if (a.rfind("--ghosts=", 0) == 0) gGhosts = std::max(1, std::atoi(a.c_str() + 9));
    else rest.push_back(argv[i]);
  }
  for (const char* kind : {"sqlite", "postgres"}) {
    // One iteration is a whole seeding run, and its time is the one passed to SetIterationTime.
    benchmark::RegisterBenchmark((std::string("SeedGhosts/") + kind).c_str(), BM_SeedGhosts, std::string(kind))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    for (auto [name, fn] : {std::pair{"OrderedRows", &BM_OrderedRows}, std::pair{"OrderedJson", &BM_OrderedJson}})
      benchmark::RegisterBenchmark((std::string(name) + "/" + kind).c_str(), fn, std::string(kind))
          ->Threads(1)
          ->Threads(16)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
  }
  // All three places are registered whether or not they have a URL, so one without it shows up as
  // skipped rather than vanishing from the results.
  for (const char* place : {"memory", "postgres", "redis"})
    benchmark::RegisterBenchmark((std::string("LimitTake/") + place).c_str(), BM_LimitTake, std::string(place))
        ->Threads(1)
        ->Threads(16)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
