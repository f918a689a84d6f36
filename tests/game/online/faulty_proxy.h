#pragma once
// A gateway between the game and the real server, for the tests of the cloud going away.
#include <atomic>
#include <chrono>
#include <string>

#include "runtime/completion_queue.h"
#include "runtime/http.h"
#include "tests/support/stub_http_server.h"

namespace zt {

// Stands between the client and the real server as a gateway would: it can answer the token
// renewal with a plain refusal of its own, or be down for everything.
class FaultyProxy {
 public:
  std::atomic<int> refuseRenewals{0};
  std::atomic<bool> down{false};
  std::atomic<int> winsBoardReads{0};

  explicit FaultyProxy(int upstreamPort) : upstream_(upstreamPort) {}
  std::string url() const { return http_.url(); }

 private:
  void pass(const teststub::Request& req, teststub::Response& res) {
    if (down) {
      res.status = 503;
      teststub::setContent(res, "<html>Service Unavailable</html>", "text/html");
      return;
    }
    if (req.path == "/v1/auth/token" && refuseRenewals > 0) {
      --refuseRenewals;
      res.status = 401;
      teststub::setContent(res, "<html>Unauthorized</html>", "text/html");
      return;
    }
    if (req.target.starts_with("/v1/db/allTime?orderBy=wins&")) ++winsBoardReads;
    runtime::HttpRequest fwd;
    fwd.method = std::string(req.method);
    fwd.url = "http://127.0.0.1:" + std::to_string(upstream_) + std::string(req.target);
    fwd.body = req.body;
    for (const char* h : {"Authorization", "Content-Type"})
      if (req.hasHeader(h)) fwd.headers.emplace_back(h, std::string(req.header(h)));
    runtime::CompletionQueue answers;
    runtime::HttpClient client(answers, 1);
    runtime::HttpResponse got;
    bool done = false;
    client.request(fwd, [&](runtime::HttpResponse r) {
      got = std::move(r);
      done = true;
    });
    while (!done) {
      if (answers.drain() == 0) answers.waitPosted(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }
    if (!got.ok) {
      res.status = 502;
      return;
    }
    res.status = got.status;
    teststub::setContent(res, got.body, got.header("Content-Type"));
  }

  int upstream_;
  teststub::StubHttpServer http_{[this](const teststub::Request& req, teststub::Response& res) { pass(req, res); }};
};

}  // namespace zt
