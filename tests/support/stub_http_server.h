#pragma once
// A stand-in HTTP server on loopback for the client tests, on the cloud's own HTTP core: the
// test's function answers every request.
#include <functional>
#include <string>
#include <utility>

#include "server/http_core.h"

namespace teststub {

using server::http::Request;
using server::http::Response;

inline void setContent(Response& res, std::string body, std::string type) {
  res.body = std::move(body);
  res.contentType = std::move(type);
}

class StubHttpServer final : public server::http::Handler {
 public:
  using Answer = std::function<void(const Request&, Response&)>;
  // Answers plain text with 200 unless `answer` says otherwise; a few threads, so that an answer
  // held back on purpose does not hold up the others.
  explicit StubHttpServer(Answer answer) : answer_(std::move(answer)), http_(*this, limits()) {
    http_.start("127.0.0.1", 0);
  }
  ~StubHttpServer() override { http_.stop(); }
  int port() const { return http_.port(); }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }

  std::size_t bodyLimit(const Request&) const override { return kMaxBody; }
  void handle(Request& req, Response& res) override {
    res.contentType = "text/plain";
    answer_(req, res);
  }

 private:
  static constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
  static server::http::Limits limits() {
    server::http::Limits l;
    l.threads = 4;
    l.maxBodyBytes = kMaxBody;
    return l;
  }
  Answer answer_;
  server::http::Server http_;
};

}  // namespace teststub
