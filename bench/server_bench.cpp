// The cloud server under load on loopback, over 100 000 player records: the 200-row
// leaderboard read at 1, 16, 64 and 256 connections, sent with the game client's own request
// headers (its Accept-Encoding included) and by a bare client, and while a player writes to
// that board every millisecond; the store's own query alone at
// the same concurrency, to show what HTTP costs; and normal reads while 1 000 slow and 10 000
// idle connections are held open by another process.
//   bench_server [--duration=SECONDS] [--records=N] [--pg=postgresql://…] [benchmark flags]
// PostgreSQL also comes from ZANMORA_TEST_PG_URL; without either its benchmarks are skipped.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "server/compression.h"
#include "server/embedded.h"
#include "server/sql.h"
#include "server/store.h"

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double gDuration = 3;
int gRecords = 100000;
std::string gPgUrl;
const char* kBoard = "/v1/db/allTime?orderBy=wins&limitToLast=200";

// Filled once per store and shared by every benchmark on it.
struct Fixture {
  std::string kind, dir, url, schema;
  std::unique_ptr<server::EmbeddedServer> server;
  std::string token;
  std::map<std::string, double> best;  // reads/s by client kind, across connection counts

  explicit Fixture(const std::string& k) : kind(k) {
    char tmpl[] = "/tmp/zanmora-bench.XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (kind == "postgres") {
      schema = "bench" + std::to_string(std::random_device{}());
      server::sql::openPostgres(gPgUrl)->script("CREATE SCHEMA " + schema);
      url = gPgUrl + (gPgUrl.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
    }
    server::ServerOptions o;
    o.dataDir = dir;
    o.store = url;
    o.ghostsWhenEmpty = 0;
    o.threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));  // as `serve`
    o.rate.perSecond = 0;  // the limiter would refuse a load like this by design
    o.connection.maxConnectionsPerAddress = 1024;  // every load connection comes from 127.0.0.1
    o.log = [](const std::string&) {};
    server = std::make_unique<server::EmbeddedServer>(o);
    std::string err;
    if (!server->start(&err)) throw std::runtime_error(err);
    fill();
    servertest::HttpClient c("127.0.0.1", server->port());
    auto r = c.Post("/v1/auth/anonymous", "{}", "application/json");
    token = json::parse(r->body)["idToken"];
  }
  ~Fixture() {
    server.reset();
    if (!schema.empty()) server::sql::openPostgres(gPgUrl)->script("DROP SCHEMA " + schema + " CASCADE");
    std::filesystem::remove_all(dir);
  }

  // One transaction for all records: a load of this size through one write per request would
  // take longer than every benchmark together.
  void fill() {
    auto conn = kind == "postgres" ? server::sql::openPostgres(url) : server::sql::openSqlite(dir + "/store.db");
    std::mt19937 rng(7);
    conn->script("BEGIN");
    for (int i = 0; i < gRecords; ++i) {
      int wins = static_cast<int>(rng() % 50000), kills = static_cast<int>(rng() % 200000);
      char nick[16];
      std::snprintf(nick, sizeof nick, "p%07d", i);
      std::string value = json{{"nickname", nick}, {"wins", wins}, {"kills", kills}, {"winsInHell", 0},
                               {"updatedAt", "2027/01/15 10:00:00"}}
                              .dump();
      conn->query(
          "INSERT INTO nodes(parent, node_key, node_value, ord_wins, ord_kills, ord_wins_in_hell, updated_ms) "
          "VALUES($1, $2, $3, $4, $5, $6, $7)",
          {std::string("allTime"), "player" + std::to_string(i), value, static_cast<double>(wins),
           static_cast<double>(kills), 0.0, std::int64_t{0}});
    }
    conn->script("COMMIT");
    if (kind == "postgres") conn->script("ANALYZE nodes");
    else conn->script("ANALYZE");
  }
};

std::map<std::string, std::unique_ptr<Fixture>> gFixtures;

Fixture* fixture(benchmark::State& state, const std::string& kind) {
  if (kind == "postgres" && gPgUrl.empty()) {
    state.SkipWithError("no PostgreSQL URL (--pg=… or ZANMORA_TEST_PG_URL)");
    return nullptr;
  }
  auto& f = gFixtures[kind];
  if (!f) f = std::make_unique<Fixture>(kind);
  return f.get();
}

// The bytes each client sends: libcurl's own header order and values for the game client.
std::string requestText(bool game, int port, const std::string& token) {
  std::string host = "127.0.0.1:" + std::to_string(port);
  if (game)
    return std::string("GET ") + kBoard + " HTTP/1.1\r\nHost: " + host +
           "\r\nAccept: */*\r\nAccept-Encoding: gzip\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  return std::string("GET ") + kBoard + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

struct LoadResult {
  std::vector<double> latMs;
  long ok = 0, errors = 0;
  double seconds = 0;
  double clientCpuS = 0;  // what the load's own threads spent
};

// CPU time, which a loaded machine does not inflate the way it inflates waiting: of this
// process, and of the calling thread.
double processCpuS() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
double threadCpuS() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// N kept-alive connections, each sending its next request when the last is answered; a few
// client threads drive them all, each its own loop over its share (no hand-off between them).
class Load {
 public:
  Load(int port, int connections, std::string request)
      : port_(port), request_(std::move(request)), conns_(static_cast<size_t>(connections)) {}

  LoadResult run(double seconds) {
    const int n = std::min<int>(4, static_cast<int>(conns_.size()));
    std::vector<std::unique_ptr<net::io_context>> loops;
    for (int i = 0; i < n; ++i) loops.push_back(std::make_unique<net::io_context>(1));
    end_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    size_t next = 0;
    for (auto& c : conns_) {
      c = std::make_unique<Conn>(*loops[next++ % loops.size()]);
      beast::error_code ec;
      c->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
      if (ec) {
        ++result_.errors;
        continue;
      }
      c->socket.set_option(tcp::no_delay(true));
      send(*c);
    }
    auto start = Clock::now();
    std::vector<std::thread> threads;
    std::mutex mu;
    for (auto& loop : loops)
      threads.emplace_back([&, l = loop.get()] {
        l->run();
        std::lock_guard lock(mu);
        result_.clientCpuS += threadCpuS();
      });
    for (auto& t : threads) t.join();
    result_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& c : conns_) {
      result_.latMs.insert(result_.latMs.end(), c->lat.begin(), c->lat.end());
      result_.ok += c->ok;
      result_.errors += c->errors;
    }
    conns_.clear();  // their sockets belong to the loops, which go next
    std::sort(result_.latMs.begin(), result_.latMs.end());
    return std::move(result_);
  }

 private:
  struct Conn {
    // Reads take what has arrived in one call, as libcurl's 16 KB+ buffers do; beast's default
    // of 512 bytes a read would make the load, not the server, what the machine is busy with.
    explicit Conn(net::io_context& ioc) : socket(ioc) { buffer.reserve(64 * 1024); }
    tcp::socket socket;
    beast::flat_buffer buffer;
    std::optional<bhttp::response_parser<bhttp::string_body>> parser;
    Clock::time_point sent;
    std::vector<double> lat;
    long ok = 0, errors = 0;
  };

  void send(Conn& c) {
    if (Clock::now() >= end_) {
      beast::error_code ec;
      c.socket.shutdown(tcp::socket::shutdown_both, ec);
      c.socket.close(ec);
      return;
    }
    c.sent = Clock::now();
    net::async_write(c.socket, net::buffer(request_), [this, &c](beast::error_code ec, std::size_t) {
      if (ec) return fail(c);
      c.parser.emplace();
      c.parser->body_limit(16 * 1024 * 1024);
      bhttp::async_read(c.socket, c.buffer, *c.parser, [this, &c](beast::error_code ec, std::size_t) {
        if (ec) return fail(c);
        auto& res = c.parser->get();
        c.lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.sent).count());
        if (res.result_int() == 200 && res.body().size() > 1000) ++c.ok;
        else ++c.errors;
        send(c);
      });
    });
  }
  void fail(Conn& c) {
    ++c.errors;
    beast::error_code ec;
    c.socket.close(ec);
  }

  int port_;
  std::string request_;
  std::vector<std::unique_ptr<Conn>> conns_;
  Clock::time_point end_;
  LoadResult result_;
};

double pct(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

void report(benchmark::State& state, const LoadResult& r) {
  state.counters["p50_ms"] = pct(r.latMs, 0.50);
  state.counters["p99_ms"] = pct(r.latMs, 0.99);
  state.counters["errors"] = static_cast<double>(r.errors);
  state.counters["reads_per_s"] = static_cast<double>(r.ok) / r.seconds;
  state.SetIterationTime(r.seconds);
}

// The server's CPU per answered read: the process's, less the load's own threads.
void reportCpu(benchmark::State& state, const LoadResult& r, double processCpu) {
  if (r.ok == 0) return;
  state.counters["server_cpu_us_per_read"] = (processCpu - r.clientCpuS) * 1e6 / static_cast<double>(r.ok);
  state.counters["load_cpu_us_per_read"] = r.clientCpuS * 1e6 / static_cast<double>(r.ok);
}

void BM_Leaderboard(benchmark::State& state, std::string kind, bool game) {
  Fixture* f = fixture(state, kind);
  if (!f) {
    for (auto _ : state) {
    }
    return;
  }
  const int connections = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double cpu0 = processCpuS();
    LoadResult r = Load(f->server->port(), connections, requestText(game, f->server->port(), f->token)).run(gDuration);
    report(state, r);
    reportCpu(state, r, processCpuS() - cpu0);
    double rate = static_cast<double>(r.ok) / r.seconds;
    std::string who = game ? "game" : "bare";
    f->best[who] = std::max(f->best[who], rate);
    state.counters["of_best"] = rate / f->best[who];  // runs go 1, 16, 64, 256: the last compares with all
  }
}

// The board read by 64 game clients while one player writes its all-time record every
// millisecond: each write retires the kept answer, so this shows reads that are mostly built
// anew rather than served again.
void BM_LeaderboardWhileWriting(benchmark::State& state, std::string kind) {
  Fixture* f = fixture(state, kind);
  if (!f) {
    for (auto _ : state) {
    }
    return;
  }
  servertest::HttpClient signUp("127.0.0.1", f->server->port());
  const json account = json::parse(signUp.Post("/v1/auth/anonymous", "{}", "application/json")->body);
  const std::string uid = account["uid"], auth = "Bearer " + account["idToken"].get<std::string>();
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0}, failed{0};
    std::thread writer([&] {
      servertest::HttpClient c("127.0.0.1", f->server->port());
      for (int i = 0; !stop; ++i) {
        const std::string rec = json{{"nickname", "Writer"}, {"wins", i % 50000}, {"kills", i % 200000},
                                     {"winsInHell", 0}, {"updatedAt", "2027/01/15 10:00:00"}}
                                    .dump();
        auto r = c.Put("/v1/db/allTime/" + uid, {{"Authorization", auth}}, rec, "application/json");
        (r && r->status == 200 ? writes : failed)++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    LoadResult r = Load(f->server->port(), 64, requestText(true, f->server->port(), f->token)).run(gDuration);
    stop = true;
    writer.join();
    report(state, r);
    state.counters["writes_per_s"] = static_cast<double>(writes.load()) / r.seconds;
    state.counters["write_errors"] = static_cast<double>(failed.load());
  }
}

// The same 200-row query straight on a store of its own with one connection per thread.
void BM_StoreQueryAlone(benchmark::State& state, std::string kind) {
  Fixture* f = fixture(state, kind);
  if (!f) {
    for (auto _ : state) {
    }
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  // PostgreSQL refuses clients past its max_connections (100 by default): more threads share 64.
  const int connections = kind == "postgres" ? std::min(threads, 64) : threads;
  auto store = server::openStore(f->url, f->dir, static_cast<size_t>(connections));
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> pool;
    const double cpu0 = processCpuS();
    auto start = Clock::now();
    for (int i = 0; i < threads; ++i)
      pool.emplace_back([&] {
        long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          auto rows = store->lastByField("allTime", server::OrderField::Wins, 200);
          benchmark::DoNotOptimize(rows);
          n += rows.size() == 200;
        }
        reads += n;
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(gDuration));
    stop = true;
    for (auto& th : pool) th.join();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["reads_per_s"] = static_cast<double>(reads.load()) / s;
    if (reads > 0) state.counters["cpu_us_per_read"] = (processCpuS() - cpu0) * 1e6 / static_cast<double>(reads.load());
    state.SetIterationTime(s);
  }
}

// What compressing one 200-row answer costs, as the game client asks for it (gzip) and as a
// browser could (brotli); the answer shrinks about eightfold either way.
void BM_CompressBoard(benchmark::State& state, bool gzip) {
  Fixture* f = fixture(state, "sqlite");
  servertest::HttpClient c("127.0.0.1", f->server->port());
  const std::string board = c.Get(kBoard, {{"Authorization", "Bearer " + f->token}})->body;
  std::size_t packed = 0;
  for (auto _ : state) {
    auto out = gzip ? server::http::gzipFast(board) : server::http::brotliFast(board);
    packed = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["raw_bytes"] = static_cast<double>(board.size());
  state.counters["packed_bytes"] = static_cast<double>(packed);
}

// Another process holds `slow` connections that send a header byte every second and `idle`
// ones that send nothing, from many loopback addresses, reopening what the server closes,
// until `seconds` have passed or its parent is gone.
pid_t holdAttackers(int port, int slow, int idle, double seconds) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  const int total = slow + idle;
  std::vector<int> fds(static_cast<size_t>(total), -1);
  auto open = [&](int i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    std::string from = "127.1." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200);
    ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fds[static_cast<size_t>(i)] = fd;
  };
  for (int i = 0; i < total; ++i) open(i);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<pollfd> polls(static_cast<size_t>(total));
  while (Clock::now() < end) {
    for (int i = 0; i < slow; ++i) (void)!::send(fds[static_cast<size_t>(i)], "G", 1, MSG_NOSIGNAL);
    // Wait a second for closes, reopening each closed one.
    for (int i = 0; i < total; ++i) polls[static_cast<size_t>(i)] = {fds[static_cast<size_t>(i)], POLLIN | POLLRDHUP, 0};
    ::poll(polls.data(), polls.size(), 1000);
    for (int i = 0; i < total; ++i) {
      if (!(polls[static_cast<size_t>(i)].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
      char buf[512];
      ssize_t n = ::recv(fds[static_cast<size_t>(i)], buf, sizeof buf, 0);
      if (n > 0) continue;
      ::close(fds[static_cast<size_t>(i)]);
      open(i);
    }
  }
  ::_exit(0);
}

void BM_LeaderboardUnderSlowAndIdle(benchmark::State& state, std::string kind) {
  Fixture* f = fixture(state, kind);
  if (!f) {
    for (auto _ : state) {
    }
    return;
  }
  constexpr int kSlow = 1000, kIdle = 10000;
  auto residentMb = [] {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  };
  for (auto _ : state) {
    const double before = residentMb();
    pid_t child = holdAttackers(f->server->port(), kSlow, kIdle, gDuration + 30);
    // Wait until the server holds them all (bounded: it gives up after 20 s).
    auto until = Clock::now() + std::chrono::seconds(20);
    while (f->server->openConnections() < kSlow + kIdle && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.counters["held_open"] = static_cast<double>(f->server->openConnections());
    state.counters["resident_growth_mb"] = residentMb() - before;
    LoadResult r = Load(f->server->port(), 64, requestText(true, f->server->port(), f->token)).run(gDuration);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    report(state, r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* u = std::getenv("ZANMORA_TEST_PG_URL")) gPgUrl = u;
  signal(SIGPIPE, SIG_IGN);
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--duration=", 0) == 0) gDuration = std::atof(a.c_str() + 11);
    else if (a.rfind("--pg=", 0) == 0) gPgUrl = a.substr(5);
    else if (a.rfind("--records=", 0) == 0) gRecords = std::max(200, std::atoi(a.c_str() + 10));
    else rest.push_back(argv[i]);
  }
  for (const char* kind : {"sqlite", "postgres"}) {
    for (bool game : {true, false})
      benchmark::RegisterBenchmark((std::string("Leaderboard/") + kind + (game ? "/game_client" : "/bare_client")).c_str(),
                                   BM_Leaderboard, std::string(kind), game)
          ->Arg(1)->Arg(16)->Arg(64)->Arg(256)
          ->ArgName("connections")
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark((std::string("LeaderboardWhileWriting/") + kind + "/game_client/connections:64").c_str(),
                                 BM_LeaderboardWhileWriting, std::string(kind))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark((std::string("StoreQueryAlone/") + kind).c_str(), BM_StoreQueryAlone, std::string(kind))
        ->Arg(1)->Arg(16)->Arg(64)->Arg(256)
        ->ArgName("threads")
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark((std::string("LeaderboardUnder1000Slow10000Idle/") + kind).c_str(),
                                 BM_LeaderboardUnderSlowAndIdle, std::string(kind))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark("CompressBoard/gzip1", BM_CompressBoard, true)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("CompressBoard/brotli1", BM_CompressBoard, false)->Unit(benchmark::kMicrosecond);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  gFixtures.clear();
  benchmark::Shutdown();
  return 0;
}
