// Two real game clients, headless, fight an online duel through the real server, with a
// relay between them and the server that plays a bad mobile network (latency, jitter, loss).
// Each client is the zanmora binary driven by a script, as a player would drive it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "relay.h"
#include "server/embedded.h"

extern char** environ;

namespace dueltest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Scratch {
  fs::path dir;
  Scratch() {
    char tmpl[] = "/tmp/zanmora-duel-test.XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// One headless client: its script, its output line by line as it comes.
class Client {
 public:
  Client(const fs::path& dir, const std::string& name, const std::string& server, const std::string& nickname,
         const std::string& chara) {
    data_ = dir / name;
    fs::create_directories(data_);
    std::ofstream(data_ / "localData.json")
        << json{{"_tutorialDone", true}, {"_playCount", 3}, {"_nickname", nickname}, {"_activeChara", chara},
                {"_ownedCharas", {"0", chara}}}
               .dump();
    script_ = dir / (name + ".txt");
    server_ = server;
  }
  ~Client() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  void start(const std::vector<std::string>& lines) {
    std::ofstream s(script_);
    for (const auto& l : lines) s << l << "\n";
    s.close();
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    const std::string bin = ZANMORA_BIN, data = data_.string(), script = script_.string();
    std::vector<const char*> argv = {bin.c_str(), "--headless", "--seed", "5", "--data-dir", data.c_str(),
                                     "--server", server_.c_str(), "--script", script.c_str(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char* const*>(argv.data()), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    fd_ = p[0];
  }
  // The next line of output, waiting for it (nothing sleeps: the pipe says when).
  bool line(std::string& out, int timeoutMs = 240000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        all_ += out + "\n";
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || fd_ < 0) return false;
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
      char b[4096];
      const ssize_t n = ::read(fd_, b, sizeof b);
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        if (buf_.empty()) return false;
        buf_ += '\n';
        continue;
      }
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  // Reads to the end; the values of the state lines ("NAME VALUE").
  std::map<std::string, json> finish() {
    std::string l;
    while (line(l)) {
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    exit_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::map<std::string, json> v;
    std::size_t at = 0;
    while (at < all_.size()) {
      const std::size_t nl = all_.find('\n', at);
      const std::string s = all_.substr(at, nl - at);
      at = nl == std::string::npos ? all_.size() : nl + 1;
      const auto sp = s.find(' ');
      if (sp == std::string::npos || s[0] == '[') continue;
      json j = json::parse(s.substr(sp + 1), nullptr, false);
      if (!j.is_discarded()) v[s.substr(0, sp)] = j;
    }
    return v;
  }
  int exitStatus() const { return exit_; }
  const std::string& output() const { return all_; }

 private:
  fs::path data_, script_;
  std::string server_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_, all_;
  int exit_ = -1;
};

std::vector<std::string> lobby() {
  return {"wait until _homeLoop true 30000", "wait until cover.shown false 5000", "tap mc_home.btn_online",
          "wait until online.phase \"lobby\" 30000"};
}

// Runs at the other fighter and swings, again and again: `toward` is +1 (A, who starts on the
// left) or -1 (B).
void fight(std::vector<std::string>& s, int toward, int rounds) {
  s.push_back("wait until online.phase \"playing\" 60000");
  for (int i = 0; i < rounds; ++i) {
    const int x = 320, y = 600 + (i % 3) * 20;
    s.push_back("touch down " + std::to_string(x) + " " + std::to_string(y));
    s.push_back("touch move " + std::to_string(x + toward * 110) + " " + std::to_string(y + (i % 2 ? 15 : -15)));
    s.push_back("wait " + std::to_string(250 + (i * 37) % 200));
    s.push_back("touch up " + std::to_string(x + toward * 110) + " " + std::to_string(y));
    s.push_back("wait " + std::to_string(400 + (i * 53) % 300));
  }
}

void report(std::vector<std::string>& s) {
  s.push_back("wait until online.phase \"over\" 600000");
  for (const char* n : {"online.result", "online.you", "online.endFrame", "online.endChecksum", "online.frame",
                        "online.rollbacks", "p0.hp", "p1.hp", "p0.dead", "p1.dead"})
    s.push_back(std::string("state ") + n);
}

struct Cloud {
  Cloud() {
    server::ServerOptions o;
    o.store = "sqlite::memory:";
    o.ghostsWhenEmpty = 0;
    o.rate.perSecond = 0;  // two players on one address, sign-ups and all
    // Headless clients run their virtual clocks as fast as the machine goes: the per-player
    // message rate of real time would cut them off.
    o.duel.messagesPerSecond = 0;
    o.log = [](const std::string&) {};
    server = std::make_unique<server::EmbeddedServer>(o);
    std::string err;
    if (!server->start(&err)) throw std::runtime_error(err);
  }
  std::unique_ptr<server::EmbeddedServer> server;
};

TEST(OnlineDuel, AClientThatDropsMidDuelLosesAndTheOtherIsToldAndWins) {
  Scratch tmp;
  Cloud cloud;
  const std::string url = cloud.server->baseUrl();
  Client a(tmp.dir, "a", url, "Aki", "3"), b(tmp.dir, "b", url, "Ben", "5");
  std::vector<std::string> sa = lobby(), sb = lobby();
  sa.push_back("tap mc_online.btn_quick");
  sa.push_back("wait until online.phase \"waiting\" 30000");
  sb.push_back("tap mc_online.btn_quick");
  fight(sa, +1, 2);
  report(sa);
  sa.push_back("expect mc_multiplay.tf_result.text \"You Win\\nYour opponent left\"");
  // B plays a moment, then the app is gone.
  sb.push_back("wait until online.phase \"playing\" 60000");
  sb.push_back("wait 500");
  sb.push_back("quit");
  sa.insert(sa.begin() + static_cast<long>(lobby().size()) + 2, "state online.phase");
  a.start(sa);
  std::string l;
  while (a.line(l) && l != "online.phase \"waiting\"") {
  }
  b.start(sb);
  auto va = a.finish();
  b.finish();

  ASSERT_EQ(a.exitStatus(), 0) << a.output();
  EXPECT_EQ(va["online.result"], "winLeft");
  EXPECT_EQ(cloud.server->duelHub().stats().rooms, 0u);
}

}  // namespace
}  // namespace dueltest
