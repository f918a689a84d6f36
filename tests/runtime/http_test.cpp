/*
 * Drives HttpClient over real loopback sockets and checks what it reports for answers, timeouts,
 * refusals, oversized bodies, cancels, shutdown and stale connections. The stub server's handler
 * runs off the test thread and shares `release` and `arrived` with it under slowMutex, while
 * client callbacks run on the test thread as the queue is drained. A second server, written on raw
 * sockets, counts the requests it reads, which shows whether the client sent one twice.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/stub_http_server.h"
#include "helpers.h"
#include "runtime/http.h"

using namespace runtime;

namespace {

// A small HTTP server on a loopback port, for the length of one test.
struct Loopback : ::testing::Test {
  std::unique_ptr<teststub::StubHttpServer> server;
  int port = 0;
  CompletionQueue queue;
  // /slow answers only once released (or after 3 s); `arrived` counts the requests it holds.
  std::mutex slowMutex;
  // Serves two waits, slowArrived for a higher count and the held handlers for `release`, hence
  // notify_all on both sides.
  std::condition_variable slowChanged;
  bool release = false;
  // Never goes down, so a later wait has to name the running total: slowArrived(2) after
  // slowArrived(1) waits for one more request.
  int arrived = 0;

  void SetUp() override {
    server = std::make_unique<teststub::StubHttpServer>([this](const teststub::Request& req, teststub::Response& res) {
      if (req.method == "GET" && req.path == "/echo") {
        // Sends the received header back, so the test can see what went over the wire.
        res.headers.emplace_back("X-Seen-Auth", std::string(req.header("Authorization")));
        res.body = "hello";
      } else if (req.method == "PUT" && req.path == "/db/users/u1") {
        res.status = 201;
        res.body = req.body;
        res.contentType = "application/json";
      } else if (req.method == "GET" && req.path == "/slow") {
        std::unique_lock<std::mutex> lock(slowMutex);
        ++arrived;
        slowChanged.notify_all();
        // The wait gives up the mutex, so the test thread can read `arrived` while this request is
        // held.
        slowChanged.wait_for(lock, std::chrono::seconds(3), [&] { return release; });
        res.body = "late";
      } else if (req.method == "GET" && req.path == "/big") {
        res.body = std::string(4096, 'z');
      } else {
        res.status = 404;
      }
    });
    port = server->port();
  }
  void TearDown() override {
    {
      // Handlers still held in /slow are let go before the server is destroyed. Setting the flag
      // under the mutex keeps a handler that has just checked it from missing the notify.
      std::lock_guard<std::mutex> lock(slowMutex);
      release = true;
    }
    slowChanged.notify_all();
    // Reset by hand: the server is the first member and would otherwise be destroyed last, after
    // the mutex and condition variable its handler uses.
    server.reset();
  }
  // Waits until the server holds n requests for /slow: each of them is in flight.
  bool slowArrived(int n) {
    std::unique_lock<std::mutex> lock(slowMutex);
    return slowChanged.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= n; });
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // The client must have been built on the fixture's queue, since that is the one pumped here.
  // Eight seconds outlast both the 3 s hold of /slow and the 3 s timeout of the refused request.
  HttpResponse fetch(HttpClient& client, HttpRequest req) {
    HttpResponse got;
    bool done = false;
    client.request(std::move(req), [&](HttpResponse r) {
      got = std::move(r);
      done = true;
    });
    EXPECT_TRUE(rtest::pumpUntil(queue, [&] { return done; }, 8000));
    return got;
  }
};

}  // namespace

TEST_F(Loopback, RequestsCarryMethodHeadersAndBody) {
  HttpClient client(queue);
  HttpRequest get;
  get.url = url("/echo");
  get.headers = {{"Authorization", "Bearer abc"}};
  HttpResponse r = fetch(client, get);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  // Asked for in lower case although the server wrote X-Seen-Auth: header lookup ignores case.
  EXPECT_EQ(r.header("x-seen-auth"), "Bearer abc");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");

  HttpRequest put;
  put.method = "PUT";
  put.url = url("/db/users/u1");
  put.body = R"({"nickname":"a"})";
  put.headers = {{"Content-Type", "application/json"}};
  r = fetch(client, put);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, put.body);

  HttpRequest missing;
  missing.url = url("/nothing");
  r = fetch(client, missing);
  EXPECT_TRUE(r.ok) << "an error status is still an answer";
  EXPECT_EQ(r.status, 404);
}

TEST_F(Loopback, FailuresAreReportedNotHidden) {
  HttpClient client(queue);
  HttpRequest slow;
  slow.url = url("/slow");
  // Far below the 3 s hold, so the client gives up while the server is still silent.
  slow.timeoutMs = 200;
  HttpResponse r = fetch(client, slow);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.timedOut);
  EXPECT_NE(r.error.find("timed out"), std::string::npos);

  // A port that nobody listens on: bound for a moment to learn a free number, then closed.
  int closed = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which makes bind pick a free one; getsockname then reports it in
    // network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    closed = ntohs(a.sin_port);
    ::close(fd);
  }
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closed) + "/";
  refused.timeoutMs = 3000;
  r = fetch(client, refused);
  EXPECT_FALSE(r.ok);
  // A refused connection must be told apart from a timeout, although both leave `ok` false.
  EXPECT_FALSE(r.timedOut);
  EXPECT_FALSE(r.error.empty());

  HttpRequest big;
  big.url = url("/big");
  // The body has 4096 bytes, so it passes the limit, and the part already received must not be
  // handed over.
  big.maxResponseBytes = 1000;
  r = fetch(client, big);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.body.empty());

  // One URL is not HTTP; the other request has a line break in a header value, which would start a
  // second header on the wire. Both still get an answer through the callback.
  for (const auto& bad : {HttpRequest{"GET", "file:///etc/passwd", {}, "", 1000, 1000, 1000},
                          HttpRequest{"GET", url("/echo"), {{"X-A", "1\r\nX-Injected: 2"}}, "", 1000, 1000, 1000}}) {
    r = fetch(client, bad);
    EXPECT_FALSE(r.ok) << bad.url;
  }
}

TEST_F(Loopback, CancelAndShutdownEndCleanly) {
  // With one worker the second request has to wait behind the first, so one cancel meets a queued
  // request and the other a running one.
  HttpClient client(queue, 1);
  HttpRequest slow;
  slow.url = url("/slow");
  HttpResponse first, second;
  int answers = 0;
  auto inFlight = client.request(slow, [&](HttpResponse r) { first = std::move(r); ++answers; });
  auto queued = client.request(slow, [&](HttpResponse r) { second = std::move(r); ++answers; });
  client.cancel(queued);
  // Without this wait the first request might be cancelled before it reaches the server.
  ASSERT_TRUE(slowArrived(1));
  EXPECT_EQ(client.inFlight(), 1u);
  client.cancel(inFlight);
  ASSERT_TRUE(rtest::pumpUntil(queue, [&] { return answers == 2; }));
  EXPECT_EQ(first.error, "cancelled");
  EXPECT_EQ(second.error, "cancelled");

  // Shutting down with a transfer in flight returns promptly and posts nothing afterwards.
  client.request(slow, [&](HttpResponse) { ++answers; });
  // The queued request was cancelled before it was sent, so the count goes from 1 to 2 with this
  // one.
  ASSERT_TRUE(slowArrived(2));
  const auto t0 = std::chrono::steady_clock::now();
  client.shutdown();
  // Two seconds are less than the 3 s hold, so shutdown has to break off the transfer and cannot
  // wait for its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  queue.drain();
  EXPECT_EQ(answers, 2);
}

namespace {

// A keep-alive server that answers only the first request of each connection: a later one is
// read and then the connection is closed, as a server does when its idle timeout strikes just
// as a request arrives.
class OneAnswerPerConnection {
 public:
  std::atomic<int> received{0};
  OneAnswerPerConnection() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Started last, once the socket listens and the port is known.
    accept_ = std::thread([this] {
      while (true) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // The way out of the loop: the destructor's shutdown makes the blocked accept fail.
        if (c < 0) return;
        conns_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  // The accept thread is joined first because it adds to conns_; after that the list can be walked
  // without a lock. A connection thread may still be waiting for a second request, so the client
  // has to be destroyed before the server, as the declaration order in the test ensures.
  ~OneAnswerPerConnection() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_.join();
    for (auto& t : conns_) t.join();
  }
  int port = 0;

 private:
  // One request: the head, then as many body bytes as Content-Length says.
  static bool readRequest(int c) {
    std::string in;
    char buf[4096];
    // npos until the head is complete, then the full length of the request. A head of 100 bytes
    // with Content-Length 13 gives 100 + 4 + 13 = 117.
    size_t need = std::string::npos;
    while (need == std::string::npos || in.size() < need) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
      const size_t head = in.find("\r\n\r\n");
      if (need == std::string::npos && head != std::string::npos) {
        size_t body = 0;
        const size_t cl = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line end. A match beyond
        // the head would be body text and is ignored.
        if (cl != std::string::npos && cl < head) body = std::stoul(in.substr(cl + 16));
        need = head + 4 + body;
      }
    }
    return true;
  }
  void serve(int c) {
    if (readRequest(c)) {
      // Counted before the answer is sent, so the total is up to date once the client has its
      // answer.
      ++received;
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
      ::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
      if (readRequest(c)) ++received;  // read, perhaps acted on, never answered
    }
    ::close(c);
  }
  int fd_ = -1;
  std::thread accept_;
  std::vector<std::thread> conns_;
};

}  // namespace

TEST(HttpRepeat, OnlyRequestsSafeToRepeatAreSentAgainOnAStaleConnection) {
  // For GET, the first request makes 1; the second is read on the old connection (2), which
  // closes, and is read again and answered on a new one (3 = 1 + 2). POST ends at 2 and still
  // succeeds, so it must have gone straight to a new connection: the old one would have closed
  // without an answer.
  const struct {
    const char* method;
    int received;  // by the server, for the second request
  } cases[] = {{"GET", 2}, {"PUT", 2}, {"DELETE", 2}, {"POST", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    OneAnswerPerConnection server;
    CompletionQueue queue;
    HttpClient client(queue, 1);  // one worker: the second request finds the kept-alive connection
    auto fetch = [&](const std::string& method) {
      HttpRequest req;
      req.method = method;
      req.url = "http://127.0.0.1:" + std::to_string(server.port) + "/v1/analytics";
      if (method != "GET") req.body = R"({"events":[]})";
      HttpResponse got;
      bool done = false;
      client.request(std::move(req), [&](HttpResponse r) {
        got = std::move(r);
        done = true;
      });
      EXPECT_TRUE(rtest::pumpUntil(queue, [&] { return done; }, 8000));
      return got;
    };
    ASSERT_TRUE(fetch("GET").ok);
    ASSERT_EQ(server.received, 1);
    const HttpResponse second = fetch(c.method);
    EXPECT_TRUE(second.ok) << second.error;
    EXPECT_EQ(server.received, 1 + c.received);
  }
}
