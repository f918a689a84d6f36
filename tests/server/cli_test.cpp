// The zanmora-server command as an operator runs it: the real binary, forked and exec'd.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "server/store.h"
#include "support.h"

namespace servertest {
namespace {

// Owns one child and the read end of its stdout. A test that returns early on a failed assertion
// still kills and reaps its server through the destructor; -1 in either field means there is
// nothing to release.
struct Process {
  pid_t pid = -1;
  int out = -1;  // the child's stdout
  ~Process() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // Reads one byte at a time so that nothing after the newline is consumed: a second call, or a
  // plain read of `out`, continues exactly there. At end of file it returns what it has, possibly
  // an empty string; it blocks without a time limit while the child stays silent.
  std::string readLine() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child is reaped, so its pid may be reused by another process; clearing it keeps the
    // destructor from signalling that one.
    pid = -1;
    // Follows the shell's convention for signals: a child ended by SIGKILL (9) gives 137, which no
    // ordinary exit code in these tests matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// `env` adds or replaces variables of the child's environment ("NAME=value").
void spawn(Process& p, std::vector<std::string> args, std::vector<std::string> env = {}) {
  // execve searches no PATH, so the binary's own path goes in front, both as the file to run and
  // as argv[0].
  args.insert(args.begin(), ZANMORA_SERVER_BIN);
  int fds[2];
  // A fatal assertion can only return from a void function, which is why the result goes into `p`.
  // After a failure here `p` keeps its -1 fields, and the caller notices when it reads no port.
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not be changed or resized before
  // the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool replaced = false;
    // Compares whole names up to and including the '=': an inherited "ASAN_OPTIONS=a" is dropped
    // when `env` brings "ASAN_OPTIONS=b", so the child never sees the same name twice with two
    // values.
    for (const auto& mine : env) replaced = replaced || v.substr(0, v.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
    if (!replaced) vars.push_back(v);
  }
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  // Both pointer arrays are complete before the fork. The child then makes plain system calls
  // only; allocating there could deadlock if another thread of the test held the heap lock at the
  // moment of the fork.
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(fds[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);  // usage texts would only clutter the log
    ::dup2(devnull, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has given up its copy of the write end, so reading `out` reaches end of file once
  // the child exits. With that copy open, run() would wait forever.
  p.out = fds[0];
}

// For commands that end by themselves. The output is drained before the wait, since a child with
// more to say than the pipe holds would otherwise block in its write and never exit. A server that
// kept running would hang this call.
std::pair<int, std::string> run(std::vector<std::string> args) {
  Process p;
  spawn(p, std::move(args));
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(p.out, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  return {p.wait(), all};
}

// Waits for the server's first line, which doubles as the sign that it is ready to be called.
// Reports a bad line without aborting, because a function with a return value cannot use a fatal
// assertion; callers check for 0 themselves.
int listeningPort(Process& p) {
  std::string line = p.readLine();
  const std::string prefix = "listening on 127.0.0.1:";
  std::string digits = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "";
  // At most five digits and nothing but digits, so stoi can neither throw nor overflow.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    ADD_FAILURE() << "unexpected first line: " << line;
    return 0;
  }
  return std::stoi(digits);
}

TEST(ServerCommand, ServesOnAFreePortUntilTerminated) {
  TempDir dir;
  Process p;
  // Port 0 lets the kernel pick a free port, so that tests running side by side do not collide;
  // the real number comes back in the first line.
  spawn(p, {"serve", "--port", "0", "--data-dir", dir.path});
  int port = listeningPort(p);
  ASSERT_GT(port, 0);
  HttpClient c("127.0.0.1", port);
  auto r = c.Post("/v1/auth/anonymous", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ::kill(p.pid, SIGTERM);
  // Exit code 0, not 143 (128 + SIGTERM), shows that the server handled the signal and shut down
  // by itself.
  EXPECT_EQ(p.wait(), 0);
}

TEST(ServerCommand, BadArgumentsPrintUsage) {
  // One case for each kind of mistake: no command, an unknown command or option, a port above
  // 65535, a missing value, a value that is no number, a surplus argument. All exit with 2, apart
  // from the 1 of a well-formed command that fails.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"frobnicate"}, {"serve", "--bogus", "1"}, {"serve", "--port", "70000"}, {"serve", "--port"},
      {"seed"}, {"seed", "--ghosts", "many"}, {"config", "frob"}, {"migrate", "extra"},
  };
  for (const auto& args : cases) {
    auto [code, out] = run(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(code, 2) << joined;
  }
}

TEST(ServerCommand, HelpPrintsTheUsageOfEveryCommandAndOption) {
  // The first element spells out its type because the list's element type is deduced from it; the
  // bare braces after it could not supply one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"serve", "--help"}, {"seed", "-h"}}) {
    auto [code, out] = run(args);
    EXPECT_EQ(code, 0) << args[0];
    // Help must go to stdout: the child's stderr is discarded, so a text printed there would leave
    // `out` empty.
    EXPECT_EQ(out.rfind("usage: zanmora-server", 0), 0u) << out;
    for (const char* word : {"serve", "config get", "config set", "seed --ghosts", "migrate", "--port", "--host",
                             "--house-ads", "--threads", "--rate", "--burst", "--address-rate", "--address-burst",
                             "--signups-per-hour", "--analytics-per-minute", "--analytics-max",
                             "--idle-account-days", "--redis", "--data-dir", "--db"})
      EXPECT_NE(out.find(word), std::string::npos) << word;
  }
  // Every option the usage names is one the command takes.
  TempDir dir;
  // Declared after `dir` and so destroyed before it: the server is killed before its data
  // directory object goes away. The other tests keep the same order.
  Process p;
  spawn(p, {"serve", "--port", "0", "--data-dir", dir.path, "--host", "127.0.0.1", "--threads", "4", "--rate", "5",
            "--burst", "9", "--address-rate", "50", "--address-burst", "90", "--signups-per-hour", "7",
            "--analytics-per-minute", "300", "--analytics-max", "1000", "--idle-account-days", "3"});
  EXPECT_GT(listeningPort(p), 0);
}

TEST(ServerCommand, OperatorSetsConfigsThatPlayersRead) {
  TempDir dir;
  // Values are passed as JSON text, so a string brings its own quotes, and `config get` prints
  // them back in the same form.
  EXPECT_EQ(run({"config", "set", "helpUrlJapanese", R"("https://help.example/ja")", "--data-dir", dir.path}).first, 0);
  EXPECT_EQ(run({"config", "set", "houseAds", R"({"a":{"image":"a.png","views":{"mc_home":{"x":1,"y":2}}}})",
                 "--data-dir", dir.path})
                .first,
            0);
  // Three refusals, each with exit 1: a list where houseAds takes an object, a key that is not
  // accepted, and a value that is not valid JSON.
  EXPECT_EQ(run({"config", "set", "houseAds", "[1]", "--data-dir", dir.path}).first, 1);
  EXPECT_EQ(run({"config", "set", "secretKey", R"("x")", "--data-dir", dir.path}).first, 1);
  EXPECT_EQ(run({"config", "set", "bannedWords", "no-quotes", "--data-dir", dir.path}).first, 1);
  auto [code, out] = run({"config", "get", "helpUrlJapanese", "--data-dir", dir.path});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "\"https://help.example/ja\"\n");

  EXPECT_EQ(run({"seed", "--ghosts", "26", "--data-dir", dir.path}),
            std::make_pair(0, std::string("seeded 26 ghost players\n")));
  EXPECT_EQ(run({"migrate", "--data-dir", dir.path}).second,
            "schema version " + std::to_string(server::latestSchemaVersion()) + "\n");
  {
    // A word list that refuses even the fallback names: the refusals are reported, exit 1.
    TempDir strict;
    ASSERT_EQ(run({"config", "set", "bannedWords", R"("i,a")", "--data-dir", strict.path}).first, 0);
    auto [seedCode, seedOut] = run({"seed", "--ghosts", "60", "--data-dir", strict.path});
    EXPECT_EQ(seedCode, 1);
    EXPECT_NE(seedOut.find("refused "), std::string::npos) << seedOut;
    EXPECT_NE(seedOut.find("'nickname' is not allowed"), std::string::npos) << seedOut;
  }

  // Opens the database file the commands above have just written, to show that players are served
  // what the operator set.
  Harness h("sqlite:" + dir.path + "/store.db");
  Account a = h.signIn();
  Reply cfg = h.call("GET", "/v1/db/configs", a.idToken);
  EXPECT_EQ(cfg.body["helpUrlJapanese"], "https://help.example/ja");
  EXPECT_EQ(cfg.body["houseAds"]["a"]["image"], "a.png");
  Reply pool = h.call("GET", "/v1/db/users/activeChara4?orderBy=timeStamp&limitToLast=10", a.idToken);
  // The query allows 10 rows, so a count of 2 is the size of this pool after seeding 26 ghosts and
  // not the effect of the limit.
  EXPECT_EQ(pool.body.size(), 2u);
}

// Turns a day count from 1 January 2027 into YYYYMMDD: 0 gives 20270101, 31 gives 20270201, 365
// gives 20280101. Going through sys_days gets month lengths and leap years right, and different
// offsets give different keys.
std::string dateKey(int dayOffset) {
  using namespace std::chrono;
  year_month_day d{sys_days{year{2027} / January / 1} + days{dayOffset}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

TEST(ServerCommand, KilledMidBurstKeepsEveryAcknowledgedWrite) {
  TempDir dir;
  Process p;
  spawn(p, {"serve", "--port", "0", "--data-dir", dir.path, "--rate", "0"});
  int port = listeningPort(p);
  ASSERT_GT(port, 0);
  HttpClient c("127.0.0.1", port);
  auto r = c.Post("/v1/auth/anonymous", "{}", "application/json");
  ASSERT_TRUE(r && r->status == 200);
  auto account = json::parse(r->body);
  const std::string uid = account["uid"], token = account["idToken"];

  constexpr int kWriters = 6;
  // Sized before the threads start and never resized after. Each writer appends only to its own
  // element, and the test reads them after the joins, so no lock is needed.
  std::vector<std::vector<std::pair<std::string, std::string>>> acked(kWriters);
  std::atomic<bool> go{true};
  std::mutex ackMutex;
  std::condition_variable ackChanged;
  int acks = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      HttpClient wc("127.0.0.1", port);
      wc.setTimeout(2);
      Headers h{{"Authorization", "Bearer " + token}};
      for (int i = 0; go && i < 4000; ++i) {
        // Writer 0 uses offsets 0 to 3999, writer 1 starts at 4000, and so on. No write replaces
        // another, so every acknowledged body must still be found unchanged. The multiplier has to
        // match the loop's limit.
        std::string date = dateKey(w * 4000 + i);
        std::string body = json{{"nickname", "Taro"}, {"wins", i % 1440}, {"kills", w},
                                {"updatedAt", "burst"}}.dump();
        auto res = wc.Put("/v1/db/today/" + date + "/" + uid, h, body, "application/json");
        // A request cut off by the kill may or may not have been stored. It was not acknowledged,
        // so it is left out of the comparison.
        if (!res) break;  // the server is gone
        if (res->status != 200) continue;
        acked[w].emplace_back(date, body);
        {
          // The count changes under the mutex that the waiting thread holds while testing its
          // condition; otherwise the wake-up could fall between that test and its sleep.
          std::lock_guard<std::mutex> lock(ackMutex);
          ++acks;
        }
        ackChanged.notify_all();
      }
    });
  // Killed in full flow: once a few hundred writes are acknowledged, with every writer still going.
  {
    std::unique_lock<std::mutex> lock(ackMutex);
    // Gives up after a minute on a slow machine; whether enough was written is decided by the
    // total further down.
    ackChanged.wait_for(lock, std::chrono::seconds(60), [&] { return acks >= 300; });
  }
  ::kill(p.pid, SIGKILL);
  // Besides checking that the signal ended it, this reaps the server, so it has let go of the
  // database before the test opens it.
  EXPECT_EQ(p.wait(), 128 + SIGKILL);
  go = false;
  for (auto& t : writers) t.join();

  size_t total = 0;
  for (const auto& a : acked) total += a.size();
  ASSERT_GT(total, 20u) << "the burst never got going";
  {
    // Opened by the test itself, without a server between. The block ends before the second server
    // starts on the same directory, so the two do not hold the store together.
    auto store = server::openStore("", dir.path);
    EXPECT_TRUE(store->checkIntegrity());
    for (const auto& a : acked)
      for (const auto& [date, body] : a) ASSERT_EQ(store->get("today/" + date, uid), body) << date;
  }
  // A restart on the same directory keeps accounts and the token secret.
  Process again;
  spawn(again, {"serve", "--port", "0", "--data-dir", dir.path});
  int port2 = listeningPort(again);
  ASSERT_GT(port2, 0);
  HttpClient c2("127.0.0.1", port2);
  // The last write acknowledged to writer 0, close to the moment of the kill.
  const auto& [date, body] = acked[0].back();
  auto read = c2.Get("/v1/db/today/" + date + "/" + uid, {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, body);
}


// Resident size in kB from Linux's /proc: "VmRSS:   5120 kB" gives 5120, as stol skips the blanks
// and stops at the unit. Returns -1 if the process or the line is not there.
long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int connectTo(int port) {
  int fd = connectLoopback(port);
  if (fd < 0) return -1;
  // Five seconds for each send or receive, so that a server that stops reading or answering cannot
  // hang the test.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends what it can of `text` and returns whatever the server answered before closing.
std::string sendAndRead(int port, const std::string& text) {
  int fd = connectTo(port);
  if (fd < 0) return "";
  for (size_t at = 0; at < text.size();) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; the default
    // SIGPIPE would end the whole test program.
    ssize_t n = ::send(fd, text.data() + at, std::min<size_t>(64 * 1024, text.size() - at), MSG_NOSIGNAL);
    // Not a failure: the server may refuse a request before it has taken all of it, and its answer
    // is still read below.
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// Floods of headers and of ranges cost the server a bounded buffer each, given back at once.
TEST(ServerCommand, HeaderAndRangeFloodsLeaveMemoryAlone) {
  TempDir dir, ads;
  { std::ofstream(ads.path + "/big.png", std::ios::binary) << std::string(2 * 1024 * 1024, 'x'); }
  Process p;
  // A small allocator quarantine under the sanitizer, so that its resident size shows the server's own.
  spawn(p, {"serve", "--port", "0", "--data-dir", dir.path, "--house-ads", ads.path, "--rate", "0"},
        {"ASAN_OPTIONS=" + std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") + ":quarantine_size_mb=4"});
  int port = listeningPort(p);
  ASSERT_GT(port, 0);
  std::string headers;
  // 400,000 lines of 8 bytes, 3.2 MB of headers, with no blank line to end them: the refusal has
  // to come from their size.
  for (int i = 0; i < 400000; ++i) headers += "X-a: b\r\n";
  std::string ranges = "bytes=0-";
  // 2,701 ranges in about 8 kB, each asking for the whole 2 MB file. Honoured literally, one such
  // request would produce over 5 GB.
  for (int i = 0; i < 2700; ++i) ranges += ",0-";
  const std::string rangeRequest =
      "GET /houseAd/big.png HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\nConnection: close\r\n\r\n";
  // Warm up every path once, then measure.
  sendAndRead(port, "GET /houseAd/big.png HTTP/1.1\r\nHost: x\r\n" + headers.substr(0, 40000));
  sendAndRead(port, rangeRequest);
  [[maybe_unused]] const long before = rssKb(p.pid);
  for (int i = 0; i < 8; ++i) {
    std::string answer = sendAndRead(port, "GET /houseAd/big.png HTTP/1.1\r\nHost: x\r\n" + headers);
    // Closing a socket with unread input can reset the connection and discard the answer on its
    // way, so an empty one is accepted here.
    if (!answer.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 100);
    }
  }
  for (int i = 0; i < 100; ++i) {
    std::string answer = sendAndRead(port, rangeRequest);
    ASSERT_EQ(answer.rfind("HTTP/1.1 416", 0), 0u) << answer.substr(0, 200);
    // A short reply shows that no part of the file was sent along with the refusal.
    ASSERT_LT(answer.size(), 1000u);
  }
  [[maybe_unused]] const long after = rssKb(p.pid);
#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer's shadow of every page touched stays resident
  // The margin is 16 MB. Keeping the headers of all eight floods would add about 25 MB and fail.
  EXPECT_LT(after - before, 16 * 1024) << "resident size went from " << before << " kB to " << after << " kB";
#endif
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

// Open to the network with the site: the first line stays what scripts wait for, the next says
// where a phone on the same network goes.
TEST(ServerCommand, ServesTheSiteAndSaysWhereToOpenIt) {
  TempDir dir, site;
  { std::ofstream(site.path + "/index.html") << "<!doctype html>"; }
  Process p;
  spawn(p, {"serve", "--port", "0", "--host", "0.0.0.0", "--data-dir", dir.path, "--web", site.path});
  int port = listeningPort(p);
  ASSERT_GT(port, 0);
  std::string where = p.readLine();
  // A machine without a network address gets the other wording; the port must appear in both.
  EXPECT_TRUE(where.rfind("on this network, open http://", 0) == 0 || where.rfind("no network address", 0) == 0)
      << where;
  EXPECT_NE(where.find(":" + std::to_string(port) + "/"), std::string::npos) << where;
  HttpClient c("127.0.0.1", port);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<!doctype html>");
  EXPECT_EQ(page->header("Cache-Control"), "no-cache");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  // Both commands must stop by themselves: a site directory that does not exist is a failure at
  // start, exit 1, and an origin without a scheme is a bad argument, exit 2.
  EXPECT_EQ(run({"serve", "--web", site.path + "/missing", "--data-dir", dir.path}).first, 1);
  EXPECT_EQ(run({"serve", "--allow-origin", "play.example", "--data-dir", dir.path}).first, 2);
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// Three servers on one PostgreSQL, one client spreading its requests over them: they sign
// for each other, their limits hold for the sum (kept in PostgreSQL, or in Redis), and a
// server killed mid-burst loses no acknowledged write.
class ThreeServers : public ::testing::TestWithParam<std::string> {
 protected:
  // A skip in SetUp also skips the test body. `redis` stays empty for the "postgres" parameter,
  // and that alone tells startAll to leave out --redis.
  void SetUp() override {
    pg = std::make_unique<StoreTarget>("postgres");
    if (!pg->available()) GTEST_SKIP() << "ZANMORA_TEST_PG_URL is not set";
    if (GetParam() == "redis") {
      const char* r = std::getenv("ZANMORA_TEST_REDIS_URL");
      if (!r || !*r) GTEST_SKIP() << "ZANMORA_TEST_REDIS_URL is not set";
      redis = r;
    }
    server::openStore(pg->url, "")->migrate();  // before three migrators race for it
  }
  // Clearing `procs` kills and reaps any servers of an earlier call, so a second call is a restart
  // on the same database and directories with new ports. ports[i] belongs to procs[i]. A fatal
  // failure here only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void startAll(std::vector<std::string> extra) {
    procs.clear();
    ports.clear();
    for (int i = 0; i < 3; ++i) {
      procs.push_back(std::make_unique<Process>());
      std::vector<std::string> args = {"serve", "--port", "0", "--data-dir", dirs[i].path, "--db", pg->url};
      if (!redis.empty()) args.insert(args.end(), {"--redis", redis});
      args.insert(args.end(), extra.begin(), extra.end());
      spawn(*procs[i], args);
      ports.push_back(listeningPort(*procs[i]));
      ASSERT_GT(ports.back(), 0);
    }
  }
  // Members are destroyed in reverse order, so the servers die before the directories and the
  // database target they use.
  std::unique_ptr<StoreTarget> pg;
  std::string redis;
  TempDir dirs[3];
  // Held by pointer because a growing vector would copy Process objects, and destroying the old
  // ones would kill the running children.
  std::vector<std::unique_ptr<Process>> procs;
  std::vector<int> ports;
};

TEST_P(ThreeServers, ShareTokensLimitsAndEveryAcknowledgedWrite) {
  ASSERT_NO_FATAL_FAILURE(startAll({"--rate", "1", "--burst", "30"}));
  HttpClient first("127.0.0.1", ports[0]);
  auto r = first.Post("/v1/auth/anonymous", "{}", "application/json");
  ASSERT_TRUE(r && r->status == 200);
  auto account = json::parse(r->body);
  const std::string uid = account["uid"], token = account["idToken"];
  Headers auth{{"Authorization", "Bearer " + token}};
  for (const auto& d : dirs)  // the secret lives in the database, not beside each server
    EXPECT_FALSE(std::filesystem::exists(d.path + "/token-secret"));

  // One account, 90 requests spread evenly: 30 at once and one a second are allowed in all.
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int p : ports) clients.push_back(std::make_unique<HttpClient>("127.0.0.1", p));
  int ok[3] = {0, 0, 0}, refused = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 90; ++i) {
    auto res = clients[i % 3]->Get("/app/date", auth);
    ASSERT_TRUE(res);
    ok[i % 3] += res->status == 200;
    refused += res->status == 429;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int i = 0; i < 3; ++i) EXPECT_GT(ok[i], 0) << "server " << i << " never accepted the token";
  const int total = ok[0] + ok[1] + ok[2];
  EXPECT_GE(total, 30);
  // If 90 requests take 2.4 s, at most 30 + 2 + 1 = 33 may pass. Were the limit kept per server,
  // each one's burst of 30 would cover its share and all 90 would pass.
  EXPECT_LE(total, 30 + static_cast<int>(seconds) + 1) << "after " << seconds << " s";
  // Any third outcome, such as a rejected token, would break this sum.
  EXPECT_EQ(total + refused, 90);

  // Writers spread over the three until one server is killed; they go on with the others.
  ASSERT_NO_FATAL_FAILURE(startAll({"--rate", "0"}));
  constexpr int kWriters = 6;
  std::vector<std::vector<std::pair<std::string, std::string>>> acked(kWriters);
  std::atomic<int> ackedCount{0}, finished{0};
  std::atomic<bool> killed{false}, stop{false};
  std::mutex progressMutex;
  std::condition_variable progressed;
  // Locks although the counters are atomic: the wait below has no time limit, so a wake-up lost
  // between its test and its sleep could block it for good.
  auto count = [&](std::atomic<int>& n) {
    {
      std::lock_guard<std::mutex> lock(progressMutex);
      ++n;
    }
    progressed.notify_all();
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      std::vector<std::unique_ptr<HttpClient>> cs;
      for (int p : ports) {
        cs.push_back(std::make_unique<HttpClient>("127.0.0.1", p));
        cs.back()->setTimeout(2);
      }
      int afterKill = 0;
      // Each writer goes on until 30 more writes are acknowledged after the kill, or its 3,000
      // attempts run out.
      for (int i = 0; i < 3000 && !stop && afterKill < 30; ++i) {
        std::string date = dateKey(w * 3000 + i);
        std::string body = json{{"nickname", "Taro"}, {"wins", i % 1440}, {"kills", w}, {"updatedAt", "burst"}}.dump();
        // The rotation keeps including the killed server. Its requests fail and are passed over,
        // and the next two go to the survivors.
        auto res = cs[static_cast<size_t>(i % 3)]->Put("/v1/db/today/" + date + "/" + uid, auth, body,
                                                       "application/json");
        if (res && res->status == 200) {
          acked[w].emplace_back(date, body);
          count(ackedCount);
          afterKill += killed.load();
        }
      }
      count(finished);
    });
  // Kill once the burst is well under way (on its progress, not on a timer).
  {
    std::unique_lock<std::mutex> lock(progressMutex);
    // The second condition covers writers that run out of attempts early: the test then goes on to
    // fail on the count instead of waiting forever.
    progressed.wait(lock, [&] { return ackedCount >= 150 || finished == kWriters; });
  }
  ::kill(procs[1]->pid, SIGKILL);
  EXPECT_EQ(procs[1]->wait(), 128 + SIGKILL);
  // Set after the server is reaped, so the writers start counting their further writes with one
  // server already gone.
  killed = true;
  for (auto& t : writers) t.join();
  ASSERT_GT(ackedCount.load(), 150);
  auto store = server::openStore(pg->url, "");
  for (const auto& a : acked)
    for (const auto& [date, body] : a) ASSERT_EQ(store->get("today/" + date, uid), body) << date;
  // The survivors still take the first servers' token.
  HttpClient survivor("127.0.0.1", ports[2]);
  auto date = survivor.Get("/app/date", auth);
  ASSERT_TRUE(date);
  EXPECT_EQ(date->status, 200);
}

// The parameter doubles as the test's name suffix, so a new one has to keep to letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(LimitsIn, ThreeServers, ::testing::Values("postgres", "redis"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace servertest
