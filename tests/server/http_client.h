#pragma once
// A small blocking HTTP/1.1 client for the server's tests and benchmarks: one kept-alive
// connection, raw answers (no decoding), a timeout on every send and receive.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace servertest {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const;
};

class HttpClient {
 public:
  explicit HttpClient(const std::string& baseUrl);  // "http://127.0.0.1:PORT"
  HttpClient(const std::string& host, int port);
  ~HttpClient();
  void setTimeout(double seconds) { timeoutS_ = seconds; }

  // nullopt when no answer came (refused, reset, timed out).
  std::optional<HttpResult> request(const std::string& method, const std::string& target,
                                    const Headers& headers = {}, const std::string& body = "",
                                    const std::string& contentType = "");
  std::optional<HttpResult> Get(const std::string& t, const Headers& h = {}) { return request("GET", t, h); }
  std::optional<HttpResult> Delete(const std::string& t, const Headers& h = {}) { return request("DELETE", t, h); }
  std::optional<HttpResult> Post(const std::string& t, const std::string& body, const std::string& type) {
    return request("POST", t, {}, body, type);
  }
  std::optional<HttpResult> Post(const std::string& t, const Headers& h, const std::string& body,
                                 const std::string& type) {
    return request("POST", t, h, body, type);
  }
  std::optional<HttpResult> Put(const std::string& t, const Headers& h, const std::string& body,
                                const std::string& type) {
    return request("PUT", t, h, body, type);
  }

 private:
  bool connect();
  struct Conn;
  std::string host_;
  int port_ = 0;
  double timeoutS_ = 10;
  std::unique_ptr<Conn> conn_;
};

}  // namespace servertest
