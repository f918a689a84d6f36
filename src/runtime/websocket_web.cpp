// WebSocketClient in the browser: the page's own WebSocket (emscripten/websocket.h). Its events
// come between frames on the main thread and go through the completion queue like the rest.
#include <emscripten/websocket.h>

#include <atomic>

#include "runtime/completion_queue.h"
#include "runtime/websocket.h"

namespace runtime {

// State of one browser socket. The callbacks record changes at once in isOpen and received, then
// queue the game's handler through post(). The closed flag silences whatever is still queued.
struct WebSocketClient::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(CompletionQueue& q) : completions(q) {}
  CompletionQueue& completions;
  EMSCRIPTEN_WEBSOCKET_T socket = 0;
  WebSocketEvents events;
  bool openCalled = false, isOpen = false, closed = false;
  std::uint64_t sent = 0, received = 0;
  // The browser's callbacks carry a plain pointer; they find the state through this holder,
  // which outlives the client until the socket is deleted.
  std::weak_ptr<Impl>* holder = nullptr;

  // Holds the state weakly and tests closed only when the call runs, so events queued before
  // close() or the destructor are dropped.
  void post(std::function<void(Impl&)> fn) {
    completions.post([w = weak_from_this(), fn = std::move(fn)] {
      auto self = w.lock();
      if (self && !self->closed) fn(*self);
    });
  }
  // Ends the connection for the game: sending stops at once and onClose follows through the queue.
  // The handler is moved out and closed set before it runs, so nothing is delivered after it. The
  // socket handle stays until release().
  void finish(std::string why) {
    isOpen = false;
    post([why = std::move(why)](Impl& s) {
      auto cb = std::move(s.events.onClose);
      s.closed = true;
      if (cb) cb(why);
    });
  }
  // The callbacks are detached before the socket is closed, since they carry the holder that is
  // deleted at the end. Both fields are cleared, so calling this again from the destructor after
  // close() does nothing.
  void release() {
    if (socket) {
      emscripten_websocket_set_onopen_callback(socket, nullptr, nullptr);
      emscripten_websocket_set_onmessage_callback(socket, nullptr, nullptr);
      emscripten_websocket_set_onerror_callback(socket, nullptr, nullptr);
      emscripten_websocket_set_onclose_callback(socket, nullptr, nullptr);
      emscripten_websocket_close(socket, 1000, "");
      emscripten_websocket_delete(socket);
      socket = 0;
    }
    delete holder;
    holder = nullptr;
  }
};

namespace {
// Gives null once the client's state is gone; callers must test the result before using it.
std::shared_ptr<WebSocketClient::Impl> from(void* user) {
  return user ? static_cast<std::weak_ptr<WebSocketClient::Impl>*>(user)->lock() : nullptr;
}
}  // namespace

WebSocketClient::WebSocketClient(CompletionQueue& completions) : impl_(std::make_shared<Impl>(completions)) {}

WebSocketClient::~WebSocketClient() {
  impl_->closed = true;
  impl_->release();
}

// The connect timeout is not used here, and the address goes to the browser without a check of its
// scheme.
void WebSocketClient::open(const std::string& url, WebSocketEvents events, int) {
  Impl& s = *impl_;
  if (s.openCalled) return;
  s.openCalled = true;
  s.events = std::move(events);
  if (!emscripten_websocket_is_supported()) return s.finish("this browser has no WebSockets");
  EmscriptenWebSocketCreateAttributes a;
  emscripten_websocket_init_create_attributes(&a);
  a.url = url.c_str();
  a.protocols = nullptr;
  a.createOnMainThread = EM_TRUE;
  s.socket = emscripten_websocket_new(&a);
  if (s.socket <= 0) {
    // An error code must not stay in socket, because release() and send() take any nonzero value
    // for a live handle.
    s.socket = 0;
    return s.finish("cannot open " + url);
  }
  // Allocated on its own so that its address stays valid for the callbacks; release() deletes it.
  s.holder = new std::weak_ptr<Impl>(impl_);
  emscripten_websocket_set_onopen_callback(s.socket, s.holder, [](int, const EmscriptenWebSocketOpenEvent*, void* u) -> EM_BOOL {
    if (auto self = from(u)) {
      // Set before onOpen reaches the game, so a send() between the two already goes out.
      self->isOpen = true;
      self->post([](Impl& s) {
        if (s.events.onOpen) s.events.onOpen();
      });
    }
    return EM_TRUE;
  });
  emscripten_websocket_set_onmessage_callback(s.socket, s.holder, [](int, const EmscriptenWebSocketMessageEvent* e, void* u) -> EM_BOOL {
    if (auto self = from(u)) {
      // Text arrives with its terminating zero counted.
      std::string data(reinterpret_cast<const char*>(e->data), e->isText && e->numBytes > 0 ? e->numBytes - 1 : e->numBytes);
      self->received += data.size();
      const bool binary = !e->isText;
      self->post([d = std::move(data), binary](Impl& s) mutable {
        if (s.events.onMessage) s.events.onMessage(std::move(d), binary);
      });
    }
    return EM_TRUE;
  });
  emscripten_websocket_set_onerror_callback(s.socket, s.holder, [](int, const EmscriptenWebSocketErrorEvent*, void*) -> EM_BOOL {
    return EM_TRUE;  // the close event follows
  });
  emscripten_websocket_set_onclose_callback(s.socket, s.holder, [](int, const EmscriptenWebSocketCloseEvent* e, void* u) -> EM_BOOL {
    // A clean close, with the closing handshake done, is reported as the server's; anything else,
    // including a connection that never opened, as lost.
    if (auto self = from(u)) self->finish(e && e->wasClean ? "closed by the server" : "connection lost");
    return EM_TRUE;
  });
}

void WebSocketClient::send(std::string data, bool binary) {
  Impl& s = *impl_;
  if (!s.isOpen || !s.socket) return;
  // Counts payload bytes when they are handed to the browser, not when they have left it.
  s.sent += data.size();
  if (binary) emscripten_websocket_send_binary(s.socket, data.data(), static_cast<uint32_t>(data.size()));
  else emscripten_websocket_send_utf8_text(s.socket, data.c_str());
}

void WebSocketClient::close() {
  // Set before release(), so events already in the queue are dropped and no onClose follows.
  impl_->closed = true;
  impl_->isOpen = false;
  impl_->release();
}

void WebSocketClient::holdForMessage(int) {}  // a browser never blocks its frame

std::uint64_t WebSocketClient::bytesSent() const { return impl_->sent; }
std::uint64_t WebSocketClient::bytesReceived() const { return impl_->received; }

}  // namespace runtime
