// Load on one server: 64 clients, 80 % leaderboard reads of 200 rows and 20 % record writes,
// on SQLite and (when a URL is given) PostgreSQL; and the store's own query alone, to show
// what the HTTP layer costs.
//   bench_server [--duration=SECONDS] [--clients=N] [--pace=REQ_PER_S_PER_CLIENT]
//                [--pg=postgresql://…] [benchmark flags]
// Without --pace every client sends its next request as soon as the last one answers (the
// server's saturation point); with it, clients keep a steady rate (latency under a set load).
// PostgreSQL also comes from ZANMORA_TEST_PG_URL; --clients=N changes the 64 clients.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "server/embedded.h"
#include "server/sql.h"
#include "server/store.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

double gDuration = 30;
std::string gPgUrl;
int kClients = 64;
double gPace = 0;  // requests per second per client; 0 sends the next as soon as one answers
constexpr int kPlayers = 1000;
const char* kBoard = "/v1/db/allTime?orderBy=wins&limitToLast=200";

std::map<std::string, double> gReadRate;  // per store: "http-mix", "http-reads", "store"

struct Target {
  std::string dir, url, schema;
  explicit Target(const std::string& kind) {
    char tmpl[] = "/tmp/zanmora-bench.XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (kind == "sqlite") {
      url = "";  // the default: a file in the data directory
      return;
    }
    schema = "bench" + std::to_string(std::random_device{}());
    server::sql::openPostgres(gPgUrl)->script("CREATE SCHEMA " + schema);
    url = gPgUrl + (gPgUrl.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
  }
  ~Target() {
    if (!schema.empty()) server::sql::openPostgres(gPgUrl)->script("DROP SCHEMA " + schema + " CASCADE");
    std::filesystem::remove_all(dir);
  }
};

std::unique_ptr<server::EmbeddedServer> startServer(const Target& t) {
  server::ServerOptions o;
  o.dataDir = t.dir;
  o.store = t.url;
  o.ghostsWhenEmpty = 0;
  o.threads = kClients + 8;
  o.rate.perSecond = 0;  // the limiter would refuse a load like this by design
  o.log = [](const std::string&) {};
  auto s = std::make_unique<server::EmbeddedServer>(o);
  std::string err;
  if (!s->start(&err)) throw std::runtime_error(err);
  return s;
}

json scoreRecord(int wins, int kills) {
  return {{"nickname", "bench"}, {"wins", wins}, {"kills", kills}, {"winsInHell", 0},
          {"updatedAt", "2027/01/15 10:00:00"}};
}

void fill(server::Store& store) {
  std::mt19937 rng(7);
  for (int i = 0; i < kPlayers; ++i) {
    server::OrderValues o;
    int wins = static_cast<int>(rng() % 5000), kills = static_cast<int>(rng() % 20000);
    o.wins = wins;
    o.kills = kills;
    o.winsInHell = 0;
    store.put("allTime", "player" + std::to_string(i), scoreRecord(wins, kills).dump(), o, 0);
  }
}

struct LoadResult {
  std::vector<double> latMs, writeMs;
  long reads = 0, writes = 0, errors = 0;
  double seconds = 0;
};

LoadResult load(server::EmbeddedServer& srv, int readPercent) {
  // Each client is a signed-in player writing its own record.
  std::vector<std::pair<std::string, std::string>> accounts;
  {
    servertest::HttpClient c("127.0.0.1", srv.port());
    for (int i = 0; i < kClients; ++i) {
      auto r = c.Post("/v1/auth/anonymous", "{}", "application/json");
      auto j = json::parse(r->body);
      accounts.emplace_back(j["uid"], j["idToken"]);
    }
  }
  std::vector<LoadResult> per(kClients);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&, t] {
      servertest::HttpClient c("127.0.0.1", srv.port());
      servertest::Headers h{{"Authorization", "Bearer " + accounts[t].second}};
      const std::string mine = "/v1/db/allTime/" + accounts[t].first;
      std::mt19937 rng(static_cast<unsigned>(t));
      LoadResult& r = per[t];
      r.latMs.reserve(200000);
      auto next = Clock::now() + std::chrono::microseconds(rng() % 1000000) *
                                     (gPace > 0 ? 1.0 / gPace : 0.0);
      while (!stop.load(std::memory_order_relaxed)) {
        if (gPace > 0) {
          std::this_thread::sleep_until(next);
          next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / gPace));
        }
        bool read = static_cast<int>(rng() % 100) < readPercent;
        auto t0 = Clock::now();
        auto res = read ? c.Get(kBoard, h)
                        : c.Put(mine, h, scoreRecord(static_cast<int>(rng() % 5000), 1).dump(),
                                "application/json");
        auto t1 = Clock::now();
        bool ok = res && res->status == 200 && (!read || res->body.size() > 1000);
        if (!ok && ++r.errors <= 3)
          std::fprintf(stderr, "error (%s, after %.1f ms, request %zu of this client): %s\n",
                       read ? "read" : "write",
                       std::chrono::duration<double, std::milli>(t1 - t0).count(), r.latMs.size(),
                       res ? (std::to_string(res->status) + " " + res->body.substr(0, 200)).c_str()
                           : "no answer");
        (read ? r.reads : r.writes) += ok;
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        r.latMs.push_back(ms);
        if (!read) r.writeMs.push_back(ms);
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(gDuration));
  stop = true;
  for (auto& th : threads) th.join();
  LoadResult all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& r : per) {
    all.latMs.insert(all.latMs.end(), r.latMs.begin(), r.latMs.end());
    all.writeMs.insert(all.writeMs.end(), r.writeMs.begin(), r.writeMs.end());
    all.reads += r.reads;
    all.writes += r.writes;
    all.errors += r.errors;
  }
  std::sort(all.latMs.begin(), all.latMs.end());
  std::sort(all.writeMs.begin(), all.writeMs.end());
  return all;
}

double pct(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

bool skipWithoutPg(benchmark::State& state, const std::string& kind) {
  if (kind == "postgres" && gPgUrl.empty()) {
    state.SkipWithError("no PostgreSQL URL (--pg=… or ZANMORA_TEST_PG_URL)");
    for (auto _ : state) {
    }
    return true;
  }
  return false;
}

void report(benchmark::State& state, const LoadResult& r) {
  state.counters["p50_ms"] = pct(r.latMs, 0.50);
  state.counters["p99_ms"] = pct(r.latMs, 0.99);
  state.counters["errors"] = static_cast<double>(r.errors);
  if (!r.writeMs.empty()) state.counters["write_p99_ms"] = pct(r.writeMs, 0.99);
  state.counters["reads_per_s"] = static_cast<double>(r.reads) / r.seconds;
  state.counters["writes_per_s"] = static_cast<double>(r.writes) / r.seconds;
  state.SetIterationTime(r.seconds);
}

void BM_LeaderboardMix(benchmark::State& state, std::string kind) {
  if (skipWithoutPg(state, kind)) return;
  Target t(kind);
  auto srv = startServer(t);
  fill(srv->store());
  for (auto _ : state) {
    LoadResult r = load(*srv, 80);
    report(state, r);
    gReadRate[kind + " http-mix"] = static_cast<double>(r.reads) / r.seconds;
  }
}

void BM_LeaderboardReadsOnly(benchmark::State& state, std::string kind) {
  if (skipWithoutPg(state, kind)) return;
  Target t(kind);
  auto srv = startServer(t);
  fill(srv->store());
  for (auto _ : state) {
    LoadResult r = load(*srv, 100);
    report(state, r);
    gReadRate[kind + " http-reads"] = static_cast<double>(r.reads) / r.seconds;
  }
}

// The same 200-row query straight on the store, from as many threads, no HTTP.
void BM_StoreQueryAlone(benchmark::State& state, std::string kind) {
  if (skipWithoutPg(state, kind)) return;
  Target t(kind);
  auto srv = startServer(t);
  server::Store& store = srv->store();
  fill(store);
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int i = 0; i < kClients; ++i)
      threads.emplace_back([&] {
        long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          auto rows = store.lastByField("allTime", server::OrderField::Wins, 200);
          benchmark::DoNotOptimize(rows);
          n += rows.size() == 200;
        }
        reads += n;
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(gDuration));
    stop = true;
    for (auto& th : threads) th.join();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["reads_per_s"] = static_cast<double>(reads.load()) / s;
    state.SetIterationTime(s);
    gReadRate[kind + " store"] = static_cast<double>(reads.load()) / s;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* u = std::getenv("ZANMORA_TEST_PG_URL")) gPgUrl = u;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--duration=", 0) == 0) gDuration = std::atof(a.c_str() + 11);
    else if (a.rfind("--pg=", 0) == 0) gPgUrl = a.substr(5);
    else if (a.rfind("--pace=", 0) == 0) gPace = std::atof(a.c_str() + 7);
    else if (a.rfind("--clients=", 0) == 0) kClients = std::max(1, std::atoi(a.c_str() + 10));
    else rest.push_back(argv[i]);
  }
  for (const char* kind : {"sqlite", "postgres"}) {
    for (auto [name, fn] : {std::pair{"LeaderboardMix", &BM_LeaderboardMix},
                            std::pair{"LeaderboardReadsOnly", &BM_LeaderboardReadsOnly},
                            std::pair{"StoreQueryAlone", &BM_StoreQueryAlone}})
      benchmark::RegisterBenchmark((std::string(name) + "/" + kind).c_str(), fn, std::string(kind))
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  for (const char* kind : {"sqlite", "postgres"}) {
    std::string k = kind;
    if (!gReadRate.count(k + " store")) continue;
    double store = gReadRate[k + " store"];
    if (gReadRate.count(k + " http-reads"))
      std::printf("%s: HTTP read-only throughput / store query alone = %.3f\n", kind,
                  gReadRate[k + " http-reads"] / store);
    if (gReadRate.count(k + " http-mix"))
      std::printf("%s: reads in the 80/20 mix / store query alone = %.3f\n", kind,
                  gReadRate[k + " http-mix"] / store);
  }
  benchmark::Shutdown();
  return 0;
}
