// WebSocketClient natively: Boost.Beast on a thread of the socket's own; events go to the main
// thread through the completion queue.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/completion_queue.h"
#include "runtime/websocket.h"

namespace runtime {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {
bool loopbackHost(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1" || host == "[::1]";
}
}  // namespace

// State shared by the main thread and the socket's thread. Pending handlers hold a shared pointer
// to it, so it outlives the operations they wait for. The stream, out and writing are used by
// handlers running on io; mu guards the flags and tickets both threads need, and events are called
// on the main thread.
struct WebSocketClient::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(CompletionQueue& q) : completions(q), ws(net::make_strand(io)) {}

  CompletionQueue& completions;
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws;
  tcp::resolver resolver{io};
  std::thread thread;
  beast::flat_buffer buf;
  std::deque<std::pair<std::string, bool>> out;
  bool writing = false;
  std::string host, port, target;
  bool loopback = false;
  int connectTimeoutMs = 5000;

  // Main thread only.
  WebSocketEvents events;
  bool openCalled = false;
  // Shared with the socket's thread.
  std::mutex mu;
  bool closed = false;       // close() or the end: no more events
  bool finished = false;     // the close event is posted
  std::atomic<bool> isOpen{false};
  CompletionQueue::Ticket hold = 0;   // held until the next message
  CompletionQueue::Ticket opening = 0;
  int undelivered = 0;       // messages posted but not yet handed to the game
  std::atomic<std::uint64_t> sent{0}, received{0};

  // Posts an event; the hold (or the open's ticket) ends with it.
  void deliver(std::function<void(Impl&)> fn, bool message) {
    CompletionQueue::Ticket t = 0;
    {
      std::lock_guard lock(mu);
      if (closed) return;
      if (message) ++undelivered;
      t = hold ? hold : opening;
      if (hold) hold = 0;
      else opening = 0;
    }
    completions.post(
        [w = std::weak_ptr<Impl>(shared_from_this()), fn = std::move(fn), message] {
          // The queued call holds only a weak pointer, so an event left in the queue does not keep
          // a destroyed client's state alive.
          auto self = w.lock();
          if (!self) return;
          {
            std::lock_guard lock(self->mu);
            // Counted down even when the event is then dropped, so that undelivered keeps matching
            // what is still queued.
            if (message) --self->undelivered;
            // Checked a second time because close() may have come between posting and running.
            if (self->closed) return;
          }
          // Runs without the lock, since a handler may call close() or holdForMessage(), which
          // take mu themselves.
          fn(*self);
        },
        t);
  }

  // The single way a connection ends by itself. A failing read and a failing write can both arrive
  // here; finished lets the first one through, so onClose is posted once.
  void fail(const std::string& why) {
    {
      std::lock_guard lock(mu);
      if (finished) return;
      finished = true;
    }
    isOpen = false;
    deliver([why](Impl& s) {
      auto cb = std::move(s.events.onClose);
      s.closed = true;
      if (cb) cb(why);
    }, false);
    // The event may have been dropped by close(); the tickets must not hold the clock then.
    std::lock_guard lock(mu);
    for (auto* t : {&hold, &opening}) {
      if (*t) completions.end(*t);
      *t = 0;
    }
  }

  // Chains resolve, connect and handshake, each step starting the next from its handler; an error
  // at any of them goes to fail(). It only queues work, which runs once the thread calls io.run().
  void start() {
    resolver.async_resolve(host, port, [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
      if (ec) return self->fail("cannot find " + self->host);
      beast::get_lowest_layer(self->ws).expires_after(std::chrono::milliseconds(self->connectTimeoutMs));
      beast::get_lowest_layer(self->ws).async_connect(r, [self](beast::error_code ec, const tcp::endpoint&) {
        if (ec) return self->fail("cannot connect: " + ec.message());
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws).socket().set_option(tcp::no_delay(true), ignored);
        // The TCP stream's own timer is switched off before the WebSocket timeouts take over; left
        // running, it would cut the open connection when the connect time ran out.
        beast::get_lowest_layer(self->ws).expires_never();
        websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::client);
        t.handshake_timeout = std::chrono::milliseconds(self->connectTimeoutMs);
        t.idle_timeout = std::chrono::seconds(20);
        // Pings go out on a quiet connection, so a peer that answers them is not dropped by the 20
        // s idle limit.
        t.keep_alive_pings = true;
        self->ws.set_option(t);
        // A message larger than 64 KiB makes the read fail, which ends the connection through
        // fail().
        self->ws.read_message_max(64 * 1024);
        self->ws.async_handshake(self->host + ":" + self->port, self->target, [self](beast::error_code ec) {
          if (ec) return self->fail("the handshake failed: " + ec.message());
          self->isOpen = true;
          self->deliver([](Impl& s) {
            if (s.events.onOpen) s.events.onOpen();
          }, false);
          self->read();
          if (!self->out.empty() && !self->writing) self->writeNext();
        });
      });
    });
  }

  // Keeps one read pending at a time: the message is copied out and the buffer emptied before the
  // next read starts.
  void read() {
    ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec)
        return self->fail(ec == websocket::error::closed
                              ? "closed by the server: " + std::string(self->ws.reason().reason.c_str())
                              : "connection lost: " + ec.message());
      self->received += n;
      std::string data = beast::buffers_to_string(self->buf.data());
      self->buf.consume(self->buf.size());
      const bool binary = self->ws.got_binary();
      self->deliver([d = std::move(data), binary](Impl& s) mutable {
        if (s.events.onMessage) s.events.onMessage(std::move(d), binary);
      }, true);
      self->read();
    });
  }

  // Sends the front of out and calls itself until the queue is empty, because the stream allows
  // one write at a time. The entry is removed only in the handler, as the write refers to its
  // bytes; adding to the back of a deque does not move them.
  void writeNext() {
    if (out.empty() || !isOpen) {
      writing = false;
      return;
    }
    writing = true;
    ws.binary(out.front().second);
    ws.async_write(net::buffer(out.front().first), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->sent += n;
      self->out.pop_front();
      if (ec) {
        self->writing = false;
        return self->fail("connection lost: " + ec.message());
      }
      self->writeNext();
    });
  }

  // Used by close() and the destructor, and may run twice. Setting closed first drops later
  // events, including the onClose that the aborted read would cause. The tickets are ended here
  // because no event will do it any more.
  void stop() {
    {
      std::lock_guard lock(mu);
      closed = true;
      for (auto* t : {&hold, &opening}) {
        if (*t) completions.end(*t);
        *t = 0;
      }
    }
    if (thread.joinable()) {
      // The stream may be touched only on its strand, so the closing itself is posted there.
      net::post(ws.get_executor(), [self = shared_from_this()] {
        if (self->isOpen) {
          self->isOpen = false;
          // A peer that does not answer the close frame at once is cut off.
          auto cut = std::make_shared<net::steady_timer>(self->io, std::chrono::milliseconds(250));
          cut->async_wait([self, cut](beast::error_code) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws).socket().close(ignored);
          });
          // Either the peer's answer or the 250 ms timer closes the socket, whichever is first.
          // Cancelling the timer also runs its handler, which then closes again and ignores the
          // error.
          self->ws.async_close(websocket::close_code::normal, [self, cut](beast::error_code) {
            cut->cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws).socket().close(ignored);
          });
        } else {
          beast::error_code ignored;
          // Still resolving or connecting: there is no WebSocket to close politely, so the pending
          // operations are made to fail instead.
          self->resolver.cancel();
          beast::get_lowest_layer(self->ws).socket().close(ignored);
        }
      });
    }
  }
};

WebSocketClient::WebSocketClient(CompletionQueue& completions) : impl_(std::make_shared<Impl>(completions)) {}

WebSocketClient::~WebSocketClient() {
  impl_->stop();
  // Blocks the caller until io.run() has no work left, which is why stop() comes first.
  if (impl_->thread.joinable()) impl_->thread.join();
  // What was posted after the socket's thread ended still holds the state: run it out.
  impl_->io.restart();
  // The restart() before it clears the stopped state left by run(); without that, poll() would
  // return at once. Handlers kept in io own the state that contains io, so they must run for it to
  // be freed.
  impl_->io.poll();
}

void WebSocketClient::open(const std::string& url, WebSocketEvents events, int connectTimeoutMs) {
  Impl& s = *impl_;
  if (s.openCalled) return;
  s.openCalled = true;
  s.events = std::move(events);
  s.connectTimeoutMs = connectTimeoutMs;
  std::string rest;
  // Any other scheme leaves rest empty and is refused below through onClose.
  if (url.rfind("ws://", 0) == 0) rest = url.substr(5);
  const auto slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  s.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    s.host = hostPort.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    // For "[::1]:9000" the bracket is at 4, so the host is "::1" and the port starts at 6. Plain
    // "[::1]" has size 5, which fails the test and gives port 80.
    s.port = close != std::string::npos && close + 2 <= hostPort.size() ? hostPort.substr(close + 2) : "80";
  } else {
    const auto colon = hostPort.rfind(':');
    s.host = hostPort.substr(0, colon);
    s.port = colon == std::string::npos ? "80" : hostPort.substr(colon + 1);
  }
  if (s.port.empty()) s.port = "80";
  s.loopback = loopbackHost(s.host);
  if (rest.empty() || s.host.empty()) {
    s.thread = std::thread([] {});
    return s.fail(url.rfind("wss://", 0) == 0 ? "secure sockets are not supported here" : "not a ws:// address");
  }
  // Taken before start(), so the first event finds it. It lasts a second longer than the connect
  // timeout.
  if (s.loopback) s.opening = s.completions.begin(connectTimeoutMs + 1000);
  s.start();
  // Started after start() has queued the resolve, as run() returns at once when it finds no work.
  s.thread = std::thread([self = impl_] {
    // An exception leaving a thread's function would terminate the program.
    try {
      self->io.run();
    } catch (const std::exception&) {
    }
  });
}

void WebSocketClient::send(std::string data, bool binary) {
  if (!impl_->isOpen) return;
  net::post(impl_->ws.get_executor(), [self = impl_, d = std::move(data), binary]() mutable {
    // Asked again on the strand, since the connection may have ended after the check on the main
    // thread.
    if (!self->isOpen) return;
    self->out.emplace_back(std::move(d), binary);
    if (!self->writing) self->writeNext();
  });
}

void WebSocketClient::close() { impl_->stop(); }

void WebSocketClient::holdForMessage(int timeoutMs) {
  Impl& s = *impl_;
  if (!s.loopback) return;
  std::lock_guard lock(s.mu);
  // A hold that ran out stops holding; a new one may start.
  if (s.hold && !s.completions.isOutstanding(s.hold)) s.hold = 0;
  // With a message still undelivered there is nothing to wait for. The ticket is also taken under
  // the lock, so a message cannot slip in between this check and the hold.
  if (s.closed || s.finished || s.hold || s.undelivered > 0) return;
  s.hold = s.completions.begin(timeoutMs);
}

std::uint64_t WebSocketClient::bytesSent() const { return impl_->sent; }
std::uint64_t WebSocketClient::bytesReceived() const { return impl_->received; }

}  // namespace runtime
