#pragma once
// Asynchronous HTTP(S) requests on worker threads; answers arrive on the main thread through
// the completion queue. The header stays free of the HTTP library's own headers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace runtime {

class CompletionQueue;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  int timeoutMs = 15000;           // whole transfer
  int connectTimeoutMs = 5000;
  size_t maxResponseBytes = 16u << 20;  // larger answers fail instead of filling memory
};

struct HttpResponse {
  bool ok = false;     // an HTTP answer arrived (any status)
  int status = 0;
  HttpHeaders headers;  // names lower-cased
  std::string body;
  std::string error;   // transport failure: refused, timeout, DNS, TLS, too large, cancelled
  bool timedOut = false;
  // First header of that name (case-insensitive), empty if none.
  std::string header(const std::string& name) const;
};

using HttpCallback = std::function<void(HttpResponse)>;

class HttpClient {
 public:
  using Id = uint64_t;

  HttpClient(CompletionQueue& completions, int workers = 2);
  ~HttpClient();  // shutdown()
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Queues a request; `done` runs on the main thread exactly once (unless the client shuts
  // down first). Only http and https URLs are fetched.
  Id request(HttpRequest req, HttpCallback done);
  // A queued request is dropped; one in flight is aborted. Its callback still runs, with
  // error "cancelled".
  void cancel(Id id);
  // Aborts transfers in flight, joins the workers; no callbacks are posted afterwards.
  void shutdown();
  size_t inFlight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace runtime
