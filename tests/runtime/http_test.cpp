#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "../support/stub_http_server.h"
#include "helpers.h"
#include "runtime/http.h"

using namespace runtime;

namespace {

// A small HTTP server on a loopback port, for the length of one test.
struct Loopback : ::testing::Test {
  std::unique_ptr<teststub::StubHttpServer> server;
  int port = 0;
  std::atomic<bool> release{false};
  CompletionQueue queue;

  void SetUp() override {
    server = std::make_unique<teststub::StubHttpServer>([this](const teststub::Request& req, teststub::Response& res) {
      if (req.method == "GET" && req.path == "/echo") {
        res.headers.emplace_back("X-Seen-Auth", std::string(req.header("Authorization")));
        res.body = "hello";
      } else if (req.method == "PUT" && req.path == "/db/users/u1") {
        res.status = 201;
        res.body = req.body;
        res.contentType = "application/json";
      } else if (req.method == "GET" && req.path == "/slow") {
        for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    release = true;
    server.reset();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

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
  slow.timeoutMs = 200;
  HttpResponse r = fetch(client, slow);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.timedOut);
  EXPECT_NE(r.error.find("timed out"), std::string::npos);

  // A port that nobody listens on: bound for a moment to learn a free number, then closed.
  int closed = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
  EXPECT_FALSE(r.timedOut);
  EXPECT_FALSE(r.error.empty());

  HttpRequest big;
  big.url = url("/big");
  big.maxResponseBytes = 1000;
  r = fetch(client, big);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.body.empty());

  for (const auto& bad : {HttpRequest{"GET", "file:///etc/passwd", {}, "", 1000, 1000, 1000},
                          HttpRequest{"GET", url("/echo"), {{"X-A", "1\r\nX-Injected: 2"}}, "", 1000, 1000, 1000}}) {
    r = fetch(client, bad);
    EXPECT_FALSE(r.ok) << bad.url;
  }
}

TEST_F(Loopback, CancelAndShutdownEndCleanly) {
  HttpClient client(queue, 1);
  HttpRequest slow;
  slow.url = url("/slow");
  HttpResponse first, second;
  int answers = 0;
  auto inFlight = client.request(slow, [&](HttpResponse r) { first = std::move(r); ++answers; });
  auto queued = client.request(slow, [&](HttpResponse r) { second = std::move(r); ++answers; });
  client.cancel(queued);
  rtest::pumpUntil(queue, [&] { return client.inFlight() == 1; });
  client.cancel(inFlight);
  ASSERT_TRUE(rtest::pumpUntil(queue, [&] { return answers == 2; }));
  EXPECT_EQ(first.error, "cancelled");
  EXPECT_EQ(second.error, "cancelled");

  // Shutting down with a transfer in flight returns promptly and posts nothing afterwards.
  client.request(slow, [&](HttpResponse) { ++answers; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  client.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  queue.drain();
  EXPECT_EQ(answers, 2);
}
