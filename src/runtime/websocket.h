#pragma once
// A WebSocket client (ws:// only). Natively the socket runs on a thread of its own (Boost.Beast);
// in the browser it is the page's WebSocket. Either way every event arrives on the main thread
// through the completion queue, like the answers of the HTTP client.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace runtime {

class CompletionQueue;

struct WebSocketEvents {
  std::function<void()> onOpen;
  std::function<void(std::string data, bool binary)> onMessage;
  // Exactly once after open() (also when the connection never opened), unless close() or the
  // client's end came first.
  std::function<void(std::string why)> onClose;
};

class WebSocketClient {
 public:
  explicit WebSocketClient(CompletionQueue& completions);
  ~WebSocketClient();  // closes; no events afterwards
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // ws://HOST[:PORT]/PATH. A second open() is ignored.
  void open(const std::string& url, WebSocketEvents events, int connectTimeoutMs = 5000);
  // Queued in order; dropped unless open.
  void send(std::string data, bool binary);
  // Closes without a further event.
  void close();
  // A host on a virtual clock holds game time until the next message arrives (or the socket
  // closes), for at most timeoutMs of real time: a scripted run then sees its peer at the same
  // frame however busy the machine is. Only loopback sockets hold; elsewhere this does nothing.
  void holdForMessage(int timeoutMs);
  // Bytes of payload sent and received, for the duel's figures.
  std::uint64_t bytesSent() const;
  std::uint64_t bytesReceived() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// "ws://…" for "http://…" and "wss://…" for "https://…", with PATH in place of any path.
std::string webSocketUrl(const std::string& httpBase, const std::string& path);

}  // namespace runtime
