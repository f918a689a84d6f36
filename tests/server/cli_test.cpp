// The zanmora-server command as an operator runs it: the real binary, forked and exec'd.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server/store.h"
#include "support.h"

namespace servertest {
namespace {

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
  std::string readLine() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

void spawn(Process& p, std::vector<std::string> args) {
  args.insert(args.begin(), ZANMORA_SERVER_BIN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(fds[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);  // usage texts would only clutter the log
    ::dup2(devnull, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  p.out = fds[0];
}

std::pair<int, std::string> run(std::vector<std::string> args) {
  Process p;
  spawn(p, std::move(args));
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(p.out, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  return {p.wait(), all};
}

int listeningPort(Process& p) {
  std::string line = p.readLine();
  const std::string prefix = "listening on 127.0.0.1:";
  std::string digits = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "";
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    ADD_FAILURE() << "unexpected first line: " << line;
    return 0;
  }
  return std::stoi(digits);
}

TEST(ServerCommand, ServesOnAFreePortUntilTerminated) {
  TempDir dir;
  Process p;
  spawn(p, {"serve", "--port", "0", "--data-dir", dir.path});
  int port = listeningPort(p);
  ASSERT_GT(port, 0);
  HttpClient c("127.0.0.1", port);
  auto r = c.Post("/v1/auth/anonymous", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST(ServerCommand, BadArgumentsPrintUsage) {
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

TEST(ServerCommand, OperatorSetsConfigsThatPlayersRead) {
  TempDir dir;
  EXPECT_EQ(run({"config", "set", "helpUrlJapanese", R"("https://help.example/ja")", "--data-dir", dir.path}).first, 0);
  EXPECT_EQ(run({"config", "set", "houseAds", R"({"a":{"image":"a.png","views":{"mc_home":{"x":1,"y":2}}}})",
                 "--data-dir", dir.path})
                .first,
            0);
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

  Harness h("sqlite:" + dir.path + "/store.db");
  Account a = h.signIn();
  Reply cfg = h.call("GET", "/v1/db/configs", a.idToken);
  EXPECT_EQ(cfg.body["helpUrlJapanese"], "https://help.example/ja");
  EXPECT_EQ(cfg.body["houseAds"]["a"]["image"], "a.png");
  Reply pool = h.call("GET", "/v1/db/users/activeChara4?orderBy=timeStamp&limitToLast=10", a.idToken);
  EXPECT_EQ(pool.body.size(), 2u);
}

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
  std::vector<std::vector<std::pair<std::string, std::string>>> acked(kWriters);
  std::atomic<bool> go{true};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      HttpClient wc("127.0.0.1", port);
      wc.setTimeout(2);
      Headers h{{"Authorization", "Bearer " + token}};
      for (int i = 0; go && i < 4000; ++i) {
        std::string date = dateKey(w * 4000 + i);
        std::string body = json{{"nickname", "Taro"}, {"wins", i % 1440}, {"kills", w},
                                {"updatedAt", "burst"}}.dump();
        auto res = wc.Put("/v1/db/today/" + date + "/" + uid, h, body, "application/json");
        if (!res) break;  // the server is gone
        if (res->status == 200) acked[w].emplace_back(date, body);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ::kill(p.pid, SIGKILL);
  EXPECT_EQ(p.wait(), 128 + SIGKILL);
  go = false;
  for (auto& t : writers) t.join();

  size_t total = 0;
  for (const auto& a : acked) total += a.size();
  ASSERT_GT(total, 20u) << "the burst never got going";
  {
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
  const auto& [date, body] = acked[0].back();
  auto read = c2.Get("/v1/db/today/" + date + "/" + uid, {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, body);
}

}  // namespace
}  // namespace servertest
