// The online duel's figures: what the rooms cost the server (CPU per room, a thousand rooms in
// one process), what a player sends and receives per second, and what rollback costs the game
// at a 100 ms round trip (frames run again per second of duel, CPU per frame run again).
//   bench_duel [--seconds=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backends/headless/session.h"
#include "game/app/game.h"
#include "runtime/log.h"
#include "server/embedded.h"
#include "sim.h"
#include "server/tokens.h"
#include "src/game/duel/rollback.h"
#include "src/game/duel/wire.h"
#include "ws_client.h"

namespace {

using duel::Input;
using nlohmann::json;

double gSeconds = 2;
constexpr int kFps = 60, kFramesPerMessage = 2;

// The rooms in a process of their own, so that its CPU time is the server's alone.
struct ServerProcess {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
  ServerProcess() {
    char tmpl[] = "/tmp/zanmora-bench-duel.XXXXXX";
    dir = ::mkdtemp(tmpl);
    int p[2];
    if (::pipe(p) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(p[0]);
      server::ServerOptions o;
      o.dataDir = dir;
      o.store = "sqlite::memory:";
      o.ghostsWhenEmpty = 0;
      o.threads = 2;
      o.rate.perSecond = 0;
      o.connection.maxConnectionsPerAddress = 4096;
      o.log = [](const std::string&) {};
      server::EmbeddedServer s(o);
      std::string err;
      if (!s.start(&err)) std::_Exit(1);
      const int port = s.port();
      if (::write(p[1], &port, sizeof port) != sizeof port) std::_Exit(1);
      ::close(p[1]);
      s.wait();
      std::_Exit(0);
    }
    ::close(p[1]);
    if (::read(p[0], &port, sizeof port) != sizeof port) std::abort();
    ::close(p[0]);
  }
  ~ServerProcess() {
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // CPU seconds the server process has used.
  double cpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  std::string token(const std::string& uid) const {
    server::TokenSigner signer(server::loadOrCreateSecret(dir));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return signer.sign(uid, now, now + 3600);
  }
};

std::string message(std::uint32_t first, std::uint32_t received) {
  duel::wire::InputMessage m;
  m.first = first;
  m.count = kFramesPerMessage;
  for (int i = 0; i < m.count; ++i) m.inputs[i] = {static_cast<std::uint16_t>(first * 97), 100, Input::kTouching};
  m.received = received;
  std::string out;
  duel::wire::encode(m, out);
  return out;
}

// N rooms of two simulated players, every player sending a message every two frames as the game
// does: the server's CPU per room and second of duel.
void BM_ServerRooms(benchmark::State& state) {
  const int rooms = static_cast<int>(state.range(0));
  ServerProcess srv;
  std::vector<std::unique_ptr<servertest::WsClient>> p;
  p.reserve(static_cast<std::size_t>(2 * rooms));
  int delay = 2;
  for (int i = 0; i < 2 * rooms; ++i) {
    p.push_back(std::make_unique<servertest::WsClient>(srv.port));
    p.back()->text({{"t", "hello"}, {"token", srv.token("b" + std::to_string(i))}});
    p.back()->json();
    p.back()->text({{"t", "quick"}, {"chara", "0"}, {"weapon", "0"}});
    if (i % 2 == 0) {
      p.back()->json();  // waiting
    } else {
      delay = p[static_cast<std::size_t>(i - 1)]->json().value("inputDelay", 2);
      p.back()->json();
    }
  }
  std::uint32_t next = static_cast<std::uint32_t>(delay);
  double cpu = 0, duelSeconds = 0;
  for (auto _ : state) {
    const double before = srv.cpuSeconds();
    const int messages = static_cast<int>(gSeconds * kFps / kFramesPerMessage);
    for (int m = 0; m < messages; ++m) {
      const std::string bytes = message(next, next);
      for (auto& c : p) c->send(bytes, true);
      for (auto& c : p) c->read();
      next += kFramesPerMessage;
    }
    cpu += srv.cpuSeconds() - before;
    duelSeconds += gSeconds;
  }
  state.counters["rooms"] = rooms;
  state.counters["server_cpu_ms_per_room_second"] = cpu * 1000 / (duelSeconds * rooms);
  state.counters["server_cores_busy"] = cpu / std::max(1e-9, duelSeconds);
}
BENCHMARK(BM_ServerRooms)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one player's inputs cost on the wire each way: the netcode's own messages (a message
// every two frames, a checksum every half second) and the WebSocket framing around them (a
// client's frames carry a 4-byte mask).
void BM_BytesPerPlayer(benchmark::State& state) {
  struct Still final : duel::Rules {
    void step(const Input&, const Input&) override {}
    void save(int) override {}
    void load(int) override {}
    std::uint32_t checksum() override { return 7; }
  } rules;
  double up = 0, down = 0, seconds = 0;
  for (auto _ : state) {
    duel::Rollback r(rules, 0);
    std::uint64_t payload = 0, frames = 0;
    const int total = kFps * 60;
    std::mt19937 rng(1);
    for (int f = 0; f < total; ++f) {
      Input in{static_cast<std::uint16_t>(rng()), static_cast<std::uint8_t>(rng() % 121), Input::kTouching};
      Input peer = in;
      r.addRemote(static_cast<std::uint32_t>(r.remoteCount()), 1, &peer);
      r.advance(in);
      if (r.frame() % kFramesPerMessage) continue;
      duel::wire::InputMessage m;
      std::string bytes;
      while (r.nextMessage(m)) {
        duel::wire::encode(m, bytes);
        payload += bytes.size();
        ++frames;
      }
    }
    seconds += total / static_cast<double>(kFps);
    up += static_cast<double>(payload + frames * 6);    // 2 header bytes and the mask
    down += static_cast<double>(payload + frames * 2);  // the relay's copy, unmasked
    benchmark::DoNotOptimize(payload);
  }
  state.counters["bytes_per_second_up"] = up / seconds;
  state.counters["bytes_per_second_down"] = down / seconds;
}
BENCHMARK(BM_BytesPerPlayer)->Iterations(3);


// The battle under rollback at a 100 ms round trip: the opponent's inputs arrive about four
// frames after the frame they act on (50 ms one way, a frame of batching, less the input
// delay), a frame of jitter either way; it changes direction every few frames and swings now
// and then, so the guesses go wrong as often as a real player makes them wrong. An 8-fighter
// match with every joint posed, as a device draws it: a duel of two costs less.
void BM_RollbackAt100msRtt(benchmark::State& state) {
  static sim::Simulator* sim = [] {
    runtime::setLogLevel(runtime::LogLevel::Warn);
    sim::Options o;
    o.seed = 3;
    o.allJoints = true;
    o.assetsDir = ZANMORA_BENCH_ASSETS;
    auto* s = new sim::Simulator(o);
    std::string why;
    if (!s->boot(why)) {
      std::fprintf(stderr, "bench_duel: %s\n", why.c_str());
      std::exit(1);
    }
    return s;
  }();
  struct SimRules final : duel::Rules {
    explicit SimRules(sim::Simulator& s) : sim(s), snaps(duel::Rollback::kSlots) {}
    sim::Simulator& sim;
    std::vector<game::BattleSnapshot> snaps;
    void step(const Input& a, const Input& b) override {
      const game::BattleInput in[2] = {{a.angle, a.radius, a.flags}, {b.angle, b.radius, b.flags}};
      sim.frame(in, 2);
    }
    void save(int i) override { sim.session().game().saveBattle(snaps[static_cast<std::size_t>(i)]); }
    void load(int i) override { sim.session().game().restoreBattle(snaps[static_cast<std::size_t>(i)]); }
    std::uint32_t checksum() override {
      const std::uint64_t c = sim.session().game().battleChecksum();
      return static_cast<std::uint32_t>(c ^ (c >> 32));
    }
  } rules(*sim);
  auto remote = [](std::int64_t f) {
    Input in;
    in.flags = Input::kTouching | (f % 12 == 0 ? Input::kBegan : 0);
    in.angle = static_cast<std::uint16_t>((f / 12) * 9973);
    in.radius = static_cast<std::uint8_t>(f % 24 < 12 ? 50 : 110);
    if (f % 40 == 39) in.flags = Input::kReleased;
    return in;
  };
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> jitter(-1, 1);
  using Clock = std::chrono::steady_clock;
  double resimSeconds = 0, frameSeconds = 0, worstFrame = 0;
  std::int64_t frames = 0, resim = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim->setUpMatch();
    game::Game& g = sim->session().game();
    g._holdMatchEnd = true;
    duel::Rollback r(rules, 0);
    std::int64_t known = r.remoteCount();
    state.ResumeTiming();
    for (int t = 0; t < 60 * 30; ++t) {
      // What has arrived by now: frames up to about t - 4.
      const std::int64_t upTo = t - 4 + jitter(rng);
      while (known <= upTo) {
        const Input in = remote(known);
        r.addRemote(static_cast<std::uint32_t>(known), 1, &in);
        ++known;
      }
      if (!r.canAdvance()) continue;
      const std::int64_t before = r.resimulated();
      const auto t0 = Clock::now();
      r.resimulate();
      const auto t1 = Clock::now();
      Input mine;
      mine.flags = Input::kTouching;
      mine.angle = static_cast<std::uint16_t>(t * 300);
      mine.radius = 100;
      r.advance(mine);
      const auto t2 = Clock::now();
      const double whole = std::chrono::duration<double>(t2 - t0).count();
      resimSeconds += std::chrono::duration<double>(t1 - t0).count();
      frameSeconds += whole;
      worstFrame = std::max(worstFrame, whole);
      resim += r.resimulated() - before;
      ++frames;
    }
  }
  state.counters["resimulated_frames_per_duel_second"] = resim / (frames / 60.0);
  state.counters["cpu_us_per_resimulated_frame"] = resim ? resimSeconds * 1e6 / static_cast<double>(resim) : 0;
  state.counters["cpu_ms_per_displayed_frame"] = frameSeconds * 1e3 / static_cast<double>(frames);
  state.counters["worst_displayed_frame_ms"] = worstFrame * 1e3;
}
BENCHMARK(BM_RollbackAt100msRtt)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) gSeconds = std::atof(argv[i] + 10);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
