// The cloud's duel rooms over the runtime's WebSocket client, at /v1/duel of the same server.
#include "runtime/websocket.h"
#include "services/cloud/cloud_client.h"

namespace services {

namespace {
// Adapts the runtime's WebSocket client to the game's DuelSocket: open hands over the three
// callbacks, and the other methods pass straight through to ws_.
class Socket final : public platform::DuelSocket {
 public:
  explicit Socket(runtime::CompletionQueue& q) : ws_(q) {}
  void open(const std::string& url, Events e) {
    runtime::WebSocketEvents w;
    w.onOpen = std::move(e.onOpen);
    w.onMessage = std::move(e.onMessage);
    w.onClose = [cb = std::move(e.onClose)](std::string why) {
      // Calling an empty std::function throws, so a caller that gave no onClose is skipped here.
      if (cb) cb(why);
    };
    ws_.open(url, std::move(w));
  }
  void send(std::string data, bool binary) override { ws_.send(std::move(data), binary); }
  void close() override { ws_.close(); }
  void holdForMessage(int timeoutMs) override { ws_.holdForMessage(timeoutMs); }
  std::uint64_t bytesSent() const override { return ws_.bytesSent(); }
  std::uint64_t bytesReceived() const override { return ws_.bytesReceived(); }

 private:
  runtime::WebSocketClient ws_;
};
}  // namespace

std::unique_ptr<platform::DuelSocket> CloudClient::openDuelSocket(platform::DuelSocket::Events events) {
  // Sign-in is not checked here, only a successful initialize; without one the caller gets null.
  // The client keeps no pointer to the socket, so cancelPending does not close it.
  if (!initialized_ || options_.baseUrl.empty()) return nullptr;
  auto s = std::make_unique<Socket>(completions_);
  s->open(runtime::webSocketUrl(options_.baseUrl, "/v1/duel"), std::move(events));
  return s;
}

}  // namespace services
