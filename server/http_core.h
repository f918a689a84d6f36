#pragma once
// The HTTP/1.1 core: a fixed pool of I/O threads over one event loop (Boost.Beast on Asio).
// Every connection is bounded: an idle timeout, one deadline for a request's whole header and
// body, limits on header size and count, on body size and on connections per address. Requests
// on one connection are answered in order. Routes see plain structs, never the library.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server::http {

struct Limits {
  int threads = 2;                 // I/O threads; a shared cloud uses about the core count
  int idleTimeoutMs = 10000;       // an open connection with no request under way
  int requestTimeoutMs = 10000;    // from a request's first byte to its last, not restarted
  int writeTimeoutMs = 10000;      // each part of an answer the peer must take
  std::size_t maxHeaderBytes = 16 * 1024;  // request line and every header together
  std::size_t maxHeaders = 100;
  std::size_t maxBodyBytes = 64 * 1024;    // the most any route takes; routes narrow it
  int maxConnectionsPerAddress = 256;
  int maxConnections = 20000;      // lowered to what the descriptor limit allows
};

struct Request {
  std::string_view method;  // as sent ("GET", "PUT", …)
  std::string_view target;  // as sent, query included
  std::string path;         // percent-decoded, without the query
  std::string_view query;   // raw text after '?', "" when none
  std::string body;
  std::string peer;         // the peer's address ("127.0.0.1", "::1")
  // A header's value, "" when absent.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  const void* fields = nullptr;  // the parser's header fields
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool compressible = false;    // a generated answer the core may compress for the peer
  std::string contentEncoding;  // set when the body is already encoded (a precompressed file)
  struct File {
    std::string path;
    std::uint64_t offset = 0, length = 0;
  };
  std::optional<File> file;     // streamed from disk in place of the body
  bool close = false;           // end the connection after this answer
};

// A WebSocket the core keeps open for a route, as plain calls. Thread-safe: send and close may
// be called from any thread; they run on the socket's own I/O thread.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queued in order; dropped once the socket closes or when the peer lets too much pile up
  // (then the socket closes).
  virtual void send(std::string data, bool binary) = 0;
  virtual void close(int code, std::string reason) = 0;
  virtual const std::string& peer() const = 0;
};

// The route behind a WebSocket. Calls for one socket come one at a time, on its I/O thread;
// onClose comes exactly once for every socket that was opened.
class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  virtual void onOpen(const std::shared_ptr<WebSocket>& ws) = 0;
  virtual void onMessage(const std::shared_ptr<WebSocket>& ws, std::string_view data, bool binary) = 0;
  virtual void onClose(const std::shared_ptr<WebSocket>& ws) = 0;
};

struct WebSocketLimits {
  std::size_t maxMessageBytes = 1024;
  std::size_t maxQueuedBytes = 256 * 1024;  // unsent answers past this close the socket
  int handshakeTimeoutMs = 5000;
  int idleTimeoutMs = 20000;  // with nothing heard (pings are sent at half of it)
};

class Handler {
 public:
  virtual ~Handler() = default;
  // The route that takes an upgrade to a WebSocket at this request, or null to answer it as
  // plain HTTP. Runs on an I/O thread.
  virtual WebSocketHandler* webSocket(const Request& head, WebSocketLimits& limits) {
    (void)head;
    (void)limits;
    return nullptr;
  }
  // The largest body this request may carry, decided from its header alone.
  virtual std::size_t bodyLimit(const Request& head) const = 0;
  // Fills the answer. Runs on an I/O thread; may block briefly on the store.
  virtual void handle(Request& req, Response& res) = 0;
};

// "{"error":CODE,"message":MESSAGE}" for texts that need no escaping.
std::string errorJson(std::string_view code, std::string_view message);

// Percent-decoding; `plusIsSpace` for query values.
std::string decodeUrl(std::string_view s, bool plusIsSpace);

class Server {
 public:
  Server(Handler& handler, Limits limits);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Binds host:port (0 picks a free port) and starts the I/O threads. Throws std::runtime_error.
  void start(const std::string& host, int port);
  void stop();
  int port() const;
  std::size_t openConnections() const;

  struct Impl;  // shared with the connections

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace server::http
