#pragma once
// A gateway between the game and the real server, for the tests of the cloud going away.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace zt {

// Stands between the client and the real server as a gateway would: it can answer the token
// renewal with a plain refusal of its own, or be down for everything.
class FaultyProxy {
 public:
  std::atomic<int> refuseRenewals{0};
  std::atomic<bool> down{false};
  std::atomic<int> winsBoardReads{0};

  explicit FaultyProxy(int upstreamPort) : upstream_(upstreamPort) {
    auto pass = [this](const httplib::Request& req, httplib::Response& res) {
      if (down) {
        res.status = 503;
        res.set_content("<html>Service Unavailable</html>", "text/html");
        return;
      }
      if (req.path == "/v1/auth/token" && refuseRenewals > 0) {
        --refuseRenewals;
        res.status = 401;
        res.set_content("<html>Unauthorized</html>", "text/html");
        return;
      }
      if (req.target.starts_with("/v1/db/allTime?orderBy=wins&")) ++winsBoardReads;
      httplib::Client c("127.0.0.1", upstream_);
      httplib::Request fwd;
      fwd.method = req.method;
      fwd.path = req.target;
      fwd.body = req.body;
      for (const char* h : {"Authorization", "Content-Type"})
        if (req.has_header(h)) fwd.set_header(h, req.get_header_value(h));
      httplib::Response got;
      httplib::Error error;
      if (!c.send(fwd, got, error)) {
        res.status = 502;
        return;
      }
      res.status = got.status;
      res.set_content(got.body, got.get_header_value("Content-Type").c_str());
    };
    http_.Get(".*", pass);
    http_.Post(".*", pass);
    http_.Put(".*", pass);
    http_.Delete(".*", pass);
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FaultyProxy() {
    http_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int upstream_;
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace zt
