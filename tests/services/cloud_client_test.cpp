// The cloud client against the real server on loopback, and against servers that are down,
// slow or answer garbage.

#include "services/cloud/cloud_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>

#include "../support/stub_http_server.h"
#include "runtime/completion_queue.h"
#include "server/embedded.h"
#include "server/store.h"
#include "services/cloud/make_cloud.h"

namespace {

namespace fs = std::filesystem;
using platform::Json;

// Drains the completion queue the way frames do, until `done` or a deadline; between answers it
// sleeps until the next one is posted.
bool pump(runtime::CompletionQueue& q, const std::function<bool()>& done, int ms = 5000) {
  // The deadline is only looked at between drains, and `done` is asked first, so a condition that
  // already holds succeeds without draining. The steady clock keeps changes of the system time out
  // of it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Callbacks run inside drain(), on the test's own thread, which is why the tests can set plain
    // locals from them. Sleeping only after an empty drain means that a callback which posts more
    // work is followed up at once.
    if (q.drain() == 0) q.waitPosted(end);
  }
  return true;
}

// Runs every answer on its way from loopback, and what those answers set off, until none is out.
void settle(runtime::CompletionQueue& q) {
  for (;;) {
    const bool waited = q.awaitOutstanding();
    // drain() stands first so that it runs in every round; behind !waited it would be skipped just
    // when an answer had come in. One request takes two rounds: the first waits and drains its
    // answer, the second finds nothing to wait for or run and returns. A request sent from a
    // callback adds another round.
    if (q.drain() == 0 && !waited) return;
  }
}

// Holds a stand-in server's answers back until the test lets them go (OpenOnExit, declared after
// the server, lets them go before the server stops).
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a gate opened before the wait began as well as spurious wakeups. The
    // ten seconds bound how long a server thread can be held if nobody opens the gate.
    opened_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
  }
  void open() {
    {
      // The flag changes under the mutex so that a waiter can't miss it between its check and its
      // sleep. The lock is released before the notify, so woken threads needn't queue for it. A
      // gate never closes again: later waits return at once.
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
  };

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zanmora-cloud-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Each call gets an in-memory database of its own, so two servers share no accounts. The start is
// checked with EXPECT because ASSERT needs a function returning void; a failed start is reported
// and the server still returned.
std::unique_ptr<server::EmbeddedServer> startServer(int ghosts = 0) {
  server::ServerOptions o;
  o.store = "sqlite::memory:";
  o.ghostsWhenEmpty = ghosts;
  o.rate.perSecond = 0;
  o.threads = 4;
  o.log = [](const std::string&) {};
  auto s = std::make_unique<server::EmbeddedServer>(o);
  std::string error;
  EXPECT_TRUE(s->start(&error)) << error;
  return s;
}

// The account key is the same for every client here, so the directory alone tells players apart:
// the same directory means the same account, another directory a new one.
services::CloudClientOptions clientOptions(const std::string& url, const fs::path& dir,
                                           int timeoutMs = 3000) {
  services::CloudClientOptions o;
  o.baseUrl = url;
  o.dataDir = dir;
  o.accountKey = "test";
  o.timeoutMs = timeoutMs;
  o.connectTimeoutMs = timeoutMs;
  return o;
}

// An empty result means no answer yet, which is what pump() waits on; a deadline that passes
// counts as a failed sign-in. initialize() has to succeed even with a dead server, since
// expectEverythingFails() comes through here too.
bool signIn(runtime::CompletionQueue& q, services::CloudClient& c) {
  std::optional<bool> result;
  EXPECT_TRUE(c.initialize());
  c.signInAnonymously([&](bool ok) { result = ok; });
  EXPECT_TRUE(pump(q, [&] { return result.has_value(); }));
  return result.value_or(false);
}

class CloudClientTest : public ::testing::Test {
 protected:
  // Clients are locals of the test bodies and so are destroyed before this queue, even when a
  // request is still out.
  runtime::CompletionQueue q;
  TempDir dir;
};

TEST_F(CloudClientTest, AccountSurvivesRestartAndIsKeptPrivately) {
  auto server = startServer();
  std::string first;
  {
    // The block ends this client before the next one opens the same directory, so the account can
    // only come back from the file.
    services::CloudClient c(q, clientOptions(server->baseUrl(), dir.path));
    ASSERT_TRUE(signIn(q, c));
    first = c.uid();
    EXPECT_FALSE(first.empty());
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "cloud_account.json").c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  services::CloudClient again(q, clientOptions(server->baseUrl(), dir.path));
  ASSERT_TRUE(signIn(q, again));
  EXPECT_EQ(again.uid(), first);

  // A forced refresh yields a token the server accepts.
  std::optional<std::string> token;
  // A refusal is stored as an empty string, so pump() ends on either outcome and the check below
  // tells them apart.
  again.getIdToken(true, [&](bool ok, const std::string& t) { token = ok ? t : ""; });
  ASSERT_TRUE(pump(q, [&] { return token.has_value(); }));
  EXPECT_FALSE(token->empty());

  // Another player on another device is another account.
  TempDir other;
  services::CloudClient stranger(q, clientOptions(server->baseUrl(), other.path));
  ASSERT_TRUE(signIn(q, stranger));
  EXPECT_NE(stranger.uid(), first);
}

TEST_F(CloudClientTest, AnAccountTheServerForgotIsReplaced) {
  std::string first;
  {
    // Client and server both end with this block, and the in-memory store goes with them. Only the
    // account file in `dir` is left, naming an account the next server has never seen.
    auto wiped = startServer();
    services::CloudClient c(q, clientOptions(wiped->baseUrl(), dir.path));
    ASSERT_TRUE(signIn(q, c));
    first = c.uid();
  }
  auto fresh = startServer();  // an empty store knows no refresh token
  services::CloudClient c(q, clientOptions(fresh->baseUrl(), dir.path));
  ASSERT_TRUE(signIn(q, c));
  EXPECT_NE(c.uid(), first);
  // A third client shows that the replacement was written to disk; otherwise it would sign up yet
  // another account.
  services::CloudClient again(q, clientOptions(fresh->baseUrl(), dir.path));
  ASSERT_TRUE(signIn(q, again));
  EXPECT_EQ(again.uid(), c.uid());
}

TEST_F(CloudClientTest, UnreadableAccountFileIsKeptAside) {
  auto server = startServer();
  { std::ofstream(dir.path / "cloud_account.json") << "{not json"; }
  // The damaged file must not block the sign-in, and its content has to remain under the new name
  // instead of being overwritten.
  services::CloudClient c(q, clientOptions(server->baseUrl(), dir.path));
  ASSERT_TRUE(signIn(q, c));
  EXPECT_TRUE(fs::exists(dir.path / "cloud_account.json.unreadable"));
}

TEST_F(CloudClientTest, ReadsWritesAndOrderedQueries) {
  auto server = startServer(/*ghosts=*/20);
  services::CloudClient c(q, clientOptions(server->baseUrl(), dir.path));
  ASSERT_TRUE(signIn(q, c));
  const std::string uid = c.uid();
  auto list = c.root().child("users").child("activeChara0");
  // The large timeStamp makes this the newest record, which the query below relies on when it
  // expects the uid at the back.
  const Json record = {{"nickname", "taro"},      {"activeChara", "0"}, {"activeWeapon", "1"},
                       {"realActiveWeapon", "1"}, {"timeStamp", 9e12}};
  list.child(uid).set(record);

  std::optional<Json> read;
  // A separate flag is needed because an empty optional is itself a valid answer, meaning that the
  // node doesn't exist.
  bool readDone = false;
  // Writes are fire-and-forget; a read issued once it is answered sees it.
  settle(q);
  list.child(uid).once([&](std::optional<Json> v) {
    read = v;
    readDone = true;
  });
  ASSERT_TRUE(pump(q, [&] { return readDone; }));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["nickname"], "taro");

  std::optional<std::vector<platform::CloudChild>> children;
  // The error callback also fills `children`, with an empty list, so a failure is reported at once
  // and doesn't run into the pump's deadline.
  list.lastByField("timeStamp", 3, [&](std::vector<platform::CloudChild> ch) { children = ch; },
                   [&](const std::string& e) { ADD_FAILURE() << e; children.emplace(); });
  ASSERT_TRUE(pump(q, [&] { return children.has_value(); }));
  ASSERT_LE(children->size(), 3u);
  ASSERT_FALSE(children->empty());
  EXPECT_EQ(children->back().key, uid);  // newest last

  // A missing node reads as none; keys with separators stay one segment and reach nothing.
  for (const std::string key : {"nobody", "../configs", "a/b", "%2e%2e"}) {
    bool done = false;
    // Starts with a value so that the empty result below can only have come from the callback.
    std::optional<Json> v = Json("unset");
    c.root().child("allTime").child(key).once([&](std::optional<Json> got) {
      v = got;
      done = true;
    });
    ASSERT_TRUE(pump(q, [&] { return done; })) << key;
    EXPECT_FALSE(v.has_value()) << key;
  }
}

TEST_F(CloudClientTest, AnalyticsArriveInOneBatch) {
  auto server = startServer();
  services::CloudClient c(q, clientOptions(server->baseUrl(), dir.path));
  c.logEvent("before_sign_in", Json::object());  // kept until there is an account
  ASSERT_TRUE(signIn(q, c));
  c.setAnalyticsUserId(c.uid());
  c.setUserProperty("language", "ja");
  c.logEvent("sign_in", {{"playCount", 3}});
  c.logEvent("show_help", nullptr);
  // logEvent() reports nothing back, so the store itself is polled. Three events are due: the one
  // logged before sign-in and the two after it; the user property isn't counted as an event.
  EXPECT_TRUE(pump(q, [&] { return server->store().analyticsEventCount(c.uid()) == 3; }));
  EXPECT_EQ(server->store().userProperty(c.uid(), "language").value_or(""), "ja");
}

// Binding to port 0 lets the kernel choose a free port, and getsockname() reads back which one.
// The socket never listens and is closed before the number is returned, so a connection to it is
// refused quickly instead of timing out.
int refusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // nothing listens there any more
  return ntohs(a.sin_port);
}

// Every operation completes with a failure, and nothing is saved as an account.
void expectEverythingFails(runtime::CompletionQueue& q, services::CloudClient& c, const fs::path& dir) {
  EXPECT_FALSE(signIn(q, c));
  EXPECT_FALSE(c.isSignedIn());
  EXPECT_EQ(c.uid(), "");
  // A file left here would make the next start trust an account no server ever granted.
  EXPECT_FALSE(fs::exists(dir / "cloud_account.json"));
  // Counts the three calls that have a callback: token, read and query. The query adds one from
  // either callback, so an unexpected success fails the test without stalling it. set() has no
  // callback and stays out of the count.
  int ends = 0;
  c.getIdToken(true, [&](bool ok, const std::string&) { EXPECT_FALSE(ok); ++ends; });
  c.root().child("configs").once([&](std::optional<Json> v) { EXPECT_FALSE(v); ++ends; });
  c.root().child("users").child("activeChara0").lastByField(
      "timeStamp", 10, [&](std::vector<platform::CloudChild>) { ADD_FAILURE(); ++ends; },
      [&](const std::string&) { ++ends; });
  c.root().child("allTime").child("x").set(Json::object());  // dropped quietly
  EXPECT_TRUE(pump(q, [&] { return ends == 3; }));
}

TEST_F(CloudClientTest, DownServerFailsEveryOperation) {
  services::CloudClient c(q, clientOptions("http://127.0.0.1:" + std::to_string(refusedPort()), dir.path));
  expectEverythingFails(q, c, dir.path);
  std::optional<platform::WebResponse> web;
  // A plain web request fails differently from a sign-in: the callback still gets a response, with
  // `ok` false.
  c.webGet(c.timeServiceUrl(), {}, [&](const platform::WebResponse& r) { web = r; });
  ASSERT_TRUE(pump(q, [&] { return web.has_value(); }));
  EXPECT_FALSE(web->ok);
}

// A server that answers anything but the API.
using HostileServer = teststub::StubHttpServer;
using Req = teststub::Request;
using Res = teststub::Response;

TEST_F(CloudClientTest, GarbageAndSlowServersFailEveryOperation) {
  using Answer = std::function<void(Gate&, const Req&, Res&)>;
  // Each entry breaks a different layer: the JSON syntax, the field types, the length of a value,
  // the HTTP status and the response time. All get the gate, though only the slow one waits on it.
  const std::pair<const char*, Answer> servers[] = {
      {"garbage", [](Gate&, const Req&, Res& res) {
         // The length is passed because the first byte is a NUL, where a plain C string would end
         // and leave an empty body.
         teststub::setContent(res, std::string("\x00\xff{[", 4), "application/json");
       }},
      {"wrong shapes", [](Gate&, const Req&, Res& res) {
         teststub::setContent(res, R"({"uid": 7, "idToken": ["x"], "refreshToken": "a b"})", "application/json");
       }},
      {"huge uid", [](Gate&, const Req&, Res& res) {
         // Valid JSON with the right types, so only the length of the uid can get it refused.
         teststub::setContent(res, Json{{"uid", std::string(100000, 'u')}, {"idToken", "t"}, {"refreshToken", "r"}}.dump(),
                         "application/json");
       }},
      {"error status", [](Gate&, const Req&, Res& res) {
         // The body parses, so it is the status that has to make the call fail.
         res.status = 500;
         teststub::setContent(res, R"({"error":"internal"})", "application/json");
       }},
      {"slow", [](Gate& held, const Req&, Res& res) {
         held.wait();  // past every timeout of the client
         teststub::setContent(res, "{}", "application/json");
       }},
  };
  for (const auto& [name, answer] : servers) {
    SCOPED_TRACE(name);
    // Destruction runs backwards from here: the client goes first, then the gate opens, then the
    // server stops, and the gate itself goes last. Its handler threads can therefore use the gate
    // until they are done.
    Gate held;
    HostileServer hostile([&](const Req& req, Res& res) { answer(held, req, res); });
    Gate::OpenOnExit letGo(held);  // before the server stops
    // A fresh directory per case keeps one case's account file from deciding the next.
    TempDir d;
    // 300 ms keeps the slow case short and stays far below the ten seconds a held answer may take.
    services::CloudClient c(q, clientOptions(hostile.url(), d.path, /*timeoutMs=*/300));
    expectEverythingFails(q, c, d.path);
  }
}

TEST_F(CloudClientTest, SignedInClientSurvivesGarbageAnswers) {
  // Sign-in works, every other answer is nonsense.
  std::atomic<bool> auth{true};
  // The list answer mixes a bare number, a numeric key and an empty key with one proper child, so
  // the client has to drop entries one by one and not reject the whole list. Reads of other nodes
  // get HTML.
  HostileServer hostile([&](const Req& req, Res& res) {
    if (req.path.starts_with("/v1/auth/") && auth)
      teststub::setContent(res, R"({"uid":"u1","idToken":"t1","refreshToken":"r1","expiresIn":3600})", "application/json");
    else if (req.path.find("activeChara") != std::string::npos)
      teststub::setContent(res, R"([1, {"key": 5}, {"key": "", "value": 1}, {"key": "ok", "value": {"a": 1}}])", "application/json");
    else
      teststub::setContent(res, "<html>", "text/html");
  });
  services::CloudClient c(q, clientOptions(hostile.url(), dir.path));
  ASSERT_TRUE(signIn(q, c));
  std::optional<std::vector<platform::CloudChild>> children;
  c.root().child("users").child("activeChara0").lastByField(
      "timeStamp", 10, [&](std::vector<platform::CloudChild> ch) { children = ch; },
      [&](const std::string&) { children.emplace(); });
  // Set in the callback because the expected result, no value, can't be told from no answer.
  bool read = false;
  c.root().child("configs").once([&](std::optional<Json> v) {
    EXPECT_FALSE(v);
    read = true;
  });
  ASSERT_TRUE(pump(q, [&] { return children.has_value() && read; }));
  ASSERT_EQ(children->size(), 1u);  // only the well-formed child
  EXPECT_EQ(children->front().key, "ok");
}

TEST_F(CloudClientTest, CancelledAndDestroyedClientsDeliverNothing) {
  auto server = startServer();
  bool delivered = false;
  {
    services::CloudClient c(q, clientOptions(server->baseUrl(), dir.path));
    ASSERT_TRUE(signIn(q, c));
    c.root().child("configs").once([&](std::optional<Json>) { delivered = true; });
    // The request may already be with the server, so cancelling has to suppress the callback as
    // well. settle() then lets a late answer arrive before the check.
    c.cancelPending();
    settle(q);
    EXPECT_FALSE(delivered);
    c.root().child("configs").once([&](std::optional<Json>) { delivered = true; });
  }  // gone with a read in flight
  // The answer may be posted after its client is gone; draining it must neither reach the callback
  // nor touch the dead client.
  settle(q);
  EXPECT_FALSE(delivered);
}

TEST_F(CloudClientTest, WaitingClientAnswersOnTheNextDrain) {
  // Scripted headless runs rely on this: the virtual clock sees each answer one frame later.
  auto server = startServer();
  auto o = clientOptions(server->baseUrl(), dir.path);
  o.waitForAnswers = true;
  services::CloudClient c(q, o);
  ASSERT_TRUE(c.initialize());
  // The cap of ten turns a sign-in that never answers into a failed step count instead of an
  // endless loop.
  int steps = 0;
  std::optional<bool> signedIn;
  c.signInAnonymously([&](bool ok) { signedIn = ok; });
  EXPECT_FALSE(signedIn);  // never inside the call
  while (!signedIn && steps < 10) q.drain(), ++steps;
  EXPECT_EQ(steps, 1);
  ASSERT_TRUE(signedIn.value_or(false));
  // Holds a value beforehand, so finding it empty after a single drain proves that the callback
  // ran in that drain.
  std::optional<Json> configs = Json("unset");
  c.root().child("configs").once([&](std::optional<Json> v) { configs = v; });
  q.drain();
  EXPECT_FALSE(configs);  // read in one frame: none configured
}

TEST(CloudFactory, EmbeddedCloudStartsOnLoopback) {
  runtime::CompletionQueue q;
  TempDir dir;
  services::CloudOptions o;
  o.completions = &q;
  o.dataDir = dir.path.string();
  o.embeddedStore = "sqlite::memory:";
  auto cloud = services::makeCloud(o);
  ASSERT_TRUE(cloud);
  // Only the prefix is compared, since the port is picked at run time.
  EXPECT_TRUE(cloud->baseUrl().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(signIn(q, *cloud));

  // A shared server that cannot be reached leaves the client offline, not broken.
  services::CloudOptions remote = o;
  // The copy still names an embedded store, so the failing initialize() also shows that a given
  // server URL takes precedence over it.
  remote.serverUrl = "not a url";
  auto offline = services::makeCloud(remote);
  ASSERT_TRUE(offline);
  EXPECT_FALSE(offline->initialize());
}

}  // namespace
