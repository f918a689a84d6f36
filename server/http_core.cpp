/*
 * Serves HTTP/1.1 and WebSockets with Boost.Beast on one event loop per thread. An accepted socket
 * is counted against the total and its address, given to the next loop in turn and wrapped in a
 * session, which reads a request, hands it to the handler, writes the answer and starts again on a
 * kept connection. An upgrade request moves the socket and its place in the count to a WebSocket
 * session. Sessions stay alive through the shared pointers in their pending operations, and their
 * state is touched on their own loop, without locks; the connection counts are shared between
 * threads.
 */
#include "server/http_core.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <chrono>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "server/compression.h"

namespace server::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Fields = bhttp::fields;

namespace {

// What a refused or failed connection may still read from its peer before it closes, so the
// peer sees our answer rather than a reset.
constexpr std::size_t kDrainBytes = 256 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// The error code put in the JSON body of answers made by fail().
const char* reason(int status) {
  switch (status) {
    case 400: return "bad_request";
    case 408: return "request_timeout";
    case 413: return "payload_too_large";
    case 429: return "too_many_connections";
    case 431: return "headers_too_large";
    case 500: return "internal";
    case 503: return "unavailable";
    default: return "error";
  }
}

// A byte range of a file, streamed in pieces: an answer never holds a file whole in memory.
struct FileRangeBody {
  // write() opens the file and sets the range; length must equal the Content-Length it announces.
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0, length = 0;
  };
  static std::uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class F>
    writer(bhttp::header<isRequest, F>&, value_type& b) : body_(b) {}
    void init(beast::error_code& ec) {
      remain_ = body_.length;
      body_.file.seek(body_.offset, ec);
    }
    // Beast calls this until the flag in the pair says no more follows. A range of 70000 bytes
    // comes out as 32768, 32768 and 4464, the last with false. The buffer is reused, so a piece is
    // valid until the next call.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      if (remain_ == 0) {
        ec = {};
        return boost::none;
      }
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf_, remain_));
      std::size_t n = body_.file.read(buf_, want, ec);
      if (ec) return boost::none;
      if (n == 0) {  // the file shrank under us
        // The announced length can no longer be met, so the write fails and the connection closes
        // instead of leaving the peer waiting.
        ec = bhttp::error::short_read;
        return boost::none;
      }
      remain_ -= n;
      return {{net::const_buffer(buf_, n), remain_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remain_ = 0;
    char buf_[32 * 1024];
  };
};

}  // namespace

// Both texts are inserted unescaped, so they must hold no quotes, backslashes or control
// characters. The callers here pass fixed strings.
std::string errorJson(std::string_view code, std::string_view message) {
  std::string s = "{\"error\":\"";
  s += code;
  s += "\",\"message\":\"";
  s += message;
  s += "\"}";
  return s;
}

// "%2F" becomes 2 * 16 + 15 = 47, a slash. A percent sign without two hex digits after it is
// copied as it stands, so "50%" and "%zz" come through unchanged. The result can hold any byte,
// zero included.
std::string decodeUrl(std::string_view s, bool plusIsSpace) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The name matches in any case. An absent header and an empty one both give an empty view;
// hasHeader() tells them apart. The view points into the parsed message and lasts no longer than
// it.
std::string_view Request::header(std::string_view name) const {
  if (!fields) return {};
  const auto& f = *static_cast<const Fields*>(fields);
  auto it = f.find(beast::string_view(name.data(), name.size()));
  return it == f.end() ? std::string_view{} : sv(it->value());
}

bool Request::hasHeader(std::string_view name) const {
  if (!fields) return false;
  const auto& f = *static_cast<const Fields*>(fields);
  return f.find(beast::string_view(name.data(), name.size())) != f.end();
}

// perAddress is guarded by mu. The open count changes under mu too, and is atomic so that it can
// be read without the lock. After start() the accept chain runs on the first loop alone, so
// nextLoop needs no lock.
struct Server::Impl {
  Handler& handler;
  Limits limits;
  // One event loop per thread, each owning its connections: no hand-off between threads on the
  // way from a socket to its route and back.
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::size_t nextLoop = 0;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::unordered_map<std::string, int> perAddress;
  std::atomic<std::size_t> open{0};
  std::atomic<bool> stopping{false};
  int port = 0;

  Impl(Handler& h, Limits l) : handler(h), limits(l) {}

  // Counts a new connection; the status to refuse it with, or 0.
  int admit(const std::string& peer) {
    std::lock_guard lock(mu);
    // The lookup inserts a zero for a new address, which is taken out again below when the server
    // is full, so refused peers do not fill the map.
    int& n = perAddress[peer];
    if (open.load() >= static_cast<std::size_t>(limits.maxConnections)) {
      if (n == 0) perAddress.erase(peer);
      return 503;
    }
    // A refusal counts nothing, so a refused session must not call release().
    if (n >= limits.maxConnectionsPerAddress) return 429;
    ++n;
    ++open;
    return 0;
  }
  // Pairs with one admit() that returned 0. Entries that reach zero are erased, which keeps the
  // map to addresses now connected.
  void release(const std::string& peer) {
    std::lock_guard lock(mu);
    auto it = perAddress.find(peer);
    if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
    --open;
  }

  void accept();
};

namespace {

namespace websocket = boost::beast::websocket;

// A socket upgraded from an HTTP request. It keeps its address's connection count until it
// closes, like the request it came from.
class WsSession final : public WebSocket, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Server::Impl& s, beast::tcp_stream&& stream, std::string peer, WebSocketHandler& h, WebSocketLimits l)
      : s_(s), ws_(std::move(stream)), peer_(std::move(peer)), h_(h), limits_(l) {}
  // Takes over the release that the HTTP session skipped when it handed the socket on.
  ~WsSession() override { s_.release(peer_); }

  void start(bhttp::request<bhttp::string_body> req) {
    // The WebSocket stream runs its own timeouts from here; a deadline left on the TCP stream
    // would interfere with them.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::milliseconds(limits_.handshakeTimeoutMs);
    t.idle_timeout = std::chrono::milliseconds(limits_.idleTimeoutMs);
    // With pings on, a quiet peer is pinged halfway through the idle timeout, after about 10 s of
    // 20, and is dropped if nothing comes back by the end.
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(limits_.maxMessageBytes);
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Reading starts after onOpen returns, so no message reaches the handler before it. When the
      // handshake fails neither onOpen nor onClose is called.
      self->open_ = true;
      self->h_.onOpen(self);
      self->read();
    });
  }

  // May be called from any thread: the work is posted to the socket's own loop, where the queue
  // and flags live. A message sent before the socket opens or after closing began is dropped
  // silently.
  void send(std::string data, bool binary) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), d = std::move(data), binary]() mutable {
      if (self->closing_ || !self->open_) return;
      self->queued_ += d.size();
      // The count includes the message now being written. With a limit of 1000 bytes and 900
      // waiting, another 200 makes 1100: the new message is not queued and the socket closes.
      if (self->queued_ > self->limits_.maxQueuedBytes) return self->closeNow(websocket::close_code::policy_error, "too slow");
      self->queue_.emplace_back(std::move(d), binary);
      if (!self->writing_) self->writeNext();
    });
  }

  void close(int code, std::string reason) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), code, r = std::move(reason)] {
      self->closeNow(static_cast<websocket::close_code>(code), r);
    });
  }

  const std::string& peer() const override { return peer_; }

 private:
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      const auto data = self->buf_.cdata();
      // The view points into the read buffer, which is emptied as soon as the handler returns, so
      // a handler must copy what it keeps. The next read waits for the handler, which also holds
      // up the other connections on this loop.
      self->h_.onMessage(self, std::string_view(static_cast<const char*>(data.data()), data.size()),
                         self->ws_.got_binary());
      self->buf_.consume(self->buf_.size());
      self->read();
    });
  }

  // Beast allows one write at a time, so the next begins when the last completes; writing_ marks
  // that a chain is running. The front message stays in the queue until then because the write
  // reads from its memory, and appending to a deque does not move it.
  void writeNext() {
    if (queue_.empty()) {
      writing_ = false;
      // A close asked for during a write was held back for this moment.
      if (closing_ && !closeSent_) sendClose();
      return;
    }
    writing_ = true;
    ws_.binary(queue_.front().second);
    ws_.async_write(net::buffer(queue_.front().first), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queued_ -= self->queue_.front().first.size();
      self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        return self->finish();
      }
      self->writeNext();
    });
  }

  // Answers already queued go out before the close frame.
  void closeNow(websocket::close_code code, std::string_view reason) {
    if (closing_ || !open_) return;
    closing_ = true;
    // A close frame carries at most 125 bytes, two of them the code, so the reason is cut to 120
    // bytes.
    closeReason_ = websocket::close_reason(code, beast::string_view(reason.data(), std::min<std::size_t>(reason.size(), 120)));
    if (!writing_) sendClose();
  }
  void sendClose() {
    closeSent_ = true;
    // Beast sends the close frame and waits for the peer's; the TCP socket is then closed whatever
    // the outcome.
    ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  void finish() {
    // Read and write errors can both lead here; the flag makes onClose run once, and open_ limits
    // it to sockets that had their onOpen.
    if (finished_) return;
    finished_ = true;
    closing_ = true;
    if (open_) h_.onClose(shared_from_this());
  }

  Server::Impl& s_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string peer_;
  WebSocketHandler& h_;
  WebSocketLimits limits_;
  beast::flat_buffer buf_;
  std::deque<std::pair<std::string, bool>> queue_;
  std::size_t queued_ = 0;
  bool open_ = false, writing_ = false, closing_ = false, closeSent_ = false, finished_ = false;
  websocket::close_reason closeReason_;
};

// One HTTP connection and the requests that follow each other on it. Callbacks hold a shared
// pointer to it, so it lives while an operation is pending; when none is left the destructor
// closes the socket and gives back the count.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The buffer's maximum covers the headers, the body and some slack. Filling it is reported as
  // buffer_overflow, which onReadError answers with 413.
  Session(Server::Impl& s, tcp::socket&& socket, std::string peer, int refuse)
      : s_(s), stream_(std::move(socket)), timer_(stream_.get_executor()), peer_(std::move(peer)),
        refuse_(refuse), buffer_(s.limits.maxHeaderBytes + s.limits.maxBodyBytes + 64 * 1024) {}
  ~Session() {
    // A refused connection was never counted, and an upgraded one is released by its WebSocket
    // session.
    if (!refuse_ && !handedOff_) s_.release(peer_);
  }

  void run() {
    // The accept callback runs on the first loop, while this socket may belong to another.
    // Dispatching moves the session there before it starts any operation.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->refuse_) {
        self->fail(self->refuse_, self->refuse_ == 429 ? "too many connections from this address"
                                                       : "the server is full; try again");
      } else {
        self->awaitRequest();
      }
    });
  }

 private:
  // Waits for the next request's first byte without holding a buffer: idle connections cost
  // little more than their socket.
  void awaitRequest() {
    if (buffer_.size() > 0) return readHeader();  // a pipelined request is already here
    // The buffer is empty here, so shrinking frees it. One grown to 40000 bytes is released and
    // the connection takes the bufferless wait below; one of 4000 bytes is kept and read into
    // directly.
    if (buffer_.capacity() > 16 * 1024) buffer_.shrink_to_fit();
    if (buffer_.capacity() >= 1024) {
      // A kept connection reads straight into the buffer it already holds: one step less.
      stream_.expires_after(std::chrono::milliseconds(s_.limits.idleTimeoutMs));
      // Asking for no more than the capacity of an empty buffer avoids a new allocation.
      return stream_.async_read_some(buffer_.prepare(buffer_.capacity()),
                                     [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                       if (ec || self->s_.stopping) return self->close();
                                       self->buffer_.commit(n);
                                       self->readHeader();
                                     });
    }
    idleExpired_ = false;
    waiting_ = true;
    timer_.expires_after(std::chrono::milliseconds(s_.limits.idleTimeoutMs));
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A deadline that passes as the first byte arrives must not cut the request it began.
      if (ec || !self->waiting_) return;
      self->idleExpired_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
    // Waits until the socket is readable without reading. A peer that hangs up also makes it
    // readable; readHeader() then meets the end of the stream and closes.
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->waiting_ = false;
      self->timer_.cancel();
      if (ec || self->idleExpired_ || self->s_.stopping) return self->close();
      self->readHeader();
    });
  }

  void readHeader() {
    // A Beast parser handles a single message, so each request gets a fresh one. This ends the
    // life of the views in the previous req_.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(s_.limits.maxHeaderBytes));
    parser_->body_limit(s_.limits.maxBodyBytes);
    // One deadline for the whole request: trickling bytes does not extend it.
    stream_.expires_after(std::chrono::milliseconds(s_.limits.requestTimeoutMs));
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               self->onHeader(ec);
                             });
  }

  // Oversized or malformed requests get an answer. Timeouts, hang-ups and socket errors just
  // close, as the peer is gone or has stopped talking.
  void onReadError(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return fail(431, "the request headers are too large");
    if (ec == bhttp::error::body_limit || ec == bhttp::error::buffer_overflow)
      return fail(413, "the request body is too large");
    if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec.category() == net::error::get_system_category() || ec == net::error::eof ||
        ec == net::error::operation_aborted)
      return close();
    fail(400, "malformed request");
  }

  // Runs before the body is read, so a request can be refused on its headers alone. With a limit
  // of 16384, a Content-Length of 20000 gets 413 at once; a chunked body has no length to check
  // and is stopped by the parser's body limit while it is read.
  void onHeader(beast::error_code ec) {
    if (ec) return onReadError(ec);
    const auto& head = parser_->get();
    if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > s_.limits.maxHeaders)
      return fail(431, "too many request headers");
    if (!fillRequest()) return fail(400, "malformed request target");
    // The handler can lower the cap for a route but not raise it above the server's.
    std::size_t limit = std::min(s_.handler.bodyLimit(req_), s_.limits.maxBodyBytes);
    if (auto len = parser_->content_length(); len && *len > limit)
      return fail(413, "the request body is too large");
    parser_->body_limit(limit);
    if (parser_->is_done()) return process();
    // Such a client holds its body back until told to go on, so this is sent after the checks
    // above have passed. The text is static because the write outlives this call, and the minus
    // one leaves out its closing zero byte.
    if (beast::iequals(head[bhttp::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      return net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec) return self->close();
                                self->readBody();
                              });
    }
    readBody();
  }

  void readBody() {
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->onReadError(ec);
      self->process();
    });
  }

  // Splits the target before decoding, so an encoded "%3F" stays in the path. "/a%20b?x=%31" gives
  // the path "/a b" and the query "x=%31", still encoded. Method, target, query and fields point
  // into parser_ and last until the next request is read.
  bool fillRequest() {
    const auto& head = parser_->get();
    req_ = Request{};
    req_.method = sv(head.method_string());
    req_.target = sv(head.target());
    req_.peer = peer_;
    req_.fields = &static_cast<const Fields&>(head);
    std::string_view t = req_.target;
    if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) {  // absolute form
      auto slash = t.find('/', t.find("//") + 2);
      t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    // Also turns away "*" and the host:port form, which have no path to route.
    if (t.empty() || t[0] != '/') return false;
    auto q = t.find('?');
    req_.path = decodeUrl(t.substr(0, q), false);
    req_.query = q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
    return true;
  }

  void process() {
    stream_.expires_never();
    auto& msg = parser_->get();
    if (websocket::is_upgrade(msg)) {
      WebSocketLimits wl;
      // A null result means no WebSocket is served there, and the request goes on as ordinary
      // HTTP.
      if (WebSocketHandler* h = s_.handler.webSocket(req_, wl)) {
        // From here the WebSocket session owns the socket and the count. stream_ has been moved
        // from, so this session must return without touching it again.
        handedOff_ = true;
        timer_.cancel();
        auto ws = std::make_shared<WsSession>(s_, std::move(stream_), peer_, *h, wl);
        return ws->start(parser_->release());
      }
    }
    req_.body = std::move(msg.body());
    Response res;
    try {
      s_.handler.handle(req_, res);
    } catch (const std::exception& e) {
      // A fresh response drops whatever the handler had filled in before it threw; the peer is not
      // told the cause.
      res = Response{};
      res.status = 500;
      res.body = errorJson("internal", "internal error");
    }
    // The connection is kept when the client wants it, the handler did not ask to close and the
    // server is not stopping.
    const bool keep = msg.keep_alive() && !res.close && !s_.stopping;
    const bool head = msg.method() == bhttp::verb::head;
    if (res.compressible && res.contentEncoding.empty() && res.body.size() >= kCompressFrom) {
      // Set even when the body ends up uncompressed, since the choice depended on that header and
      // caches must keep the variants apart. HEAD requests are packed too, so their Content-Length
      // matches what a GET would send.
      res.headers.emplace_back("Vary", "Accept-Encoding");
      const std::string_view coding = chooseEncoding(req_.header("Accept-Encoding"));
      if (!coding.empty()) {
        auto packed = coding == "gzip" ? gzipFast(res.body) : brotliFast(res.body);
        if (packed && packed->size() < res.body.size()) {
          res.body = std::move(*packed);
          res.contentEncoding = coding;
        }
      }
    }
    write(std::move(res), keep, head, msg.version());
  }

  template <class Message>
  void setHeaders(Message& m, Response& res, bool keep) {
    if (!res.contentType.empty()) m.set(bhttp::field::content_type, res.contentType);
    if (!res.contentEncoding.empty()) m.set(bhttp::field::content_encoding, res.contentEncoding);
    // insert adds a field where set would replace one, so a response can repeat a header name.
    for (auto& [k, v] : res.headers) m.insert(k, v);
    m.keep_alive(keep);
  }

  // Sends a file range, headers alone, or a body from memory. The message and serializer are
  // members because the asynchronous write refers to them until it completes.
  void write(Response res, bool keep, bool head, unsigned version) {
    keep_ = keep;
    if (res.file && !head) {
      fileRes_.emplace(static_cast<bhttp::status>(res.status), version);
      setHeaders(*fileRes_, res, keep);
      beast::error_code ec;
      auto& body = fileRes_->body();
      body.file.open(res.file->path.c_str(), beast::file_mode::scan, ec);
      if (ec) {
        fileRes_.reset();
        Response gone;
        gone.status = 404;
        gone.body = errorJson("not_found", "no such file");
        // The replacement has no file, so this cannot recurse a second time.
        return write(std::move(gone), keep, head, version);
      }
      body.offset = res.file->offset;
      body.length = res.file->length;
      fileRes_->content_length(res.file->length);
      fileSr_.emplace(*fileRes_);
      fileStarted_ = std::chrono::steady_clock::now();
      return writeFilePart();
    }
    res_.emplace(static_cast<bhttp::status>(res.status), version);
    setHeaders(*res_, res, keep);
    std::uint64_t length = res.file ? res.file->length : res.body.size();
    if (head) {
      // A HEAD answer announces the length of the body it leaves out.
      res_->content_length(length);
    } else {
      res_->body() = std::move(res.body);
      res_->prepare_payload();
    }
    stream_.expires_after(std::chrono::milliseconds(s_.limits.writeTimeoutMs));
    if (head) {
      headSr_.emplace(*res_);
      return bhttp::async_write_header(stream_, *headSr_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->headSr_.reset();
        self->afterWrite(ec);
      });
    }
    bhttp::async_write(stream_, *res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->afterWrite(ec);
    });
  }

  // A file goes out piece by piece, each piece under its own deadline and the whole under a
  // generous one, so a peer that stops reading frees the connection.
  void writeFilePart() {
    // Checked between pieces, so the whole transfer may run past two minutes by up to one piece's
    // deadline.
    if (std::chrono::steady_clock::now() - fileStarted_ > std::chrono::minutes(2)) return close();
    stream_.expires_after(std::chrono::milliseconds(s_.limits.writeTimeoutMs));
    bhttp::async_write_some(stream_, *fileSr_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!self->fileSr_->is_done()) return self->writeFilePart();
      self->fileSr_.reset();
      self->fileRes_.reset();
      self->afterWrite({});
    });
  }

  void afterWrite(beast::error_code ec) {
    // Frees the answer's body before the connection goes idle.
    res_.reset();
    if (ec) return close();
    if (!keep_) return shutdownAndDrain();
    stream_.expires_never();
    awaitRequest();
  }

  // Answers with a core error and ends the connection.
  void fail(int status, std::string_view message) {
    Response res;
    res.status = status;
    res.body = errorJson(reason(status), message);
    if (status == 429 || status == 503) res.headers.emplace_back("Retry-After", "1");
    // Always HTTP/1.1 and never kept: this may run before any request was parsed, and after a bad
    // one the start of the next is unknown.
    write(std::move(res), false, false, 11);
  }

  void shutdownAndDrain() {
    beast::error_code ec;
    // Closing a socket with unread input can send a reset that discards the answer on its way. So
    // the sending side is shut first and the input read away until the peer closes, the byte limit
    // is passed or the deadline set once below runs out.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    drain_ = std::make_unique<char[]>(4096);
    drained_ = 0;
    stream_.expires_after(kDrainTime);
    drain();
  }
  void drain() {
    stream_.async_read_some(net::buffer(drain_.get(), 4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainBytes) return self->close();
      self->drain();
    });
  }

  void close() {
    beast::error_code ec;
    timer_.cancel();
    // Closing cancels what is still pending; those callbacks then get an error.
    stream_.socket().close(ec);
  }

  Server::Impl& s_;
  beast::tcp_stream stream_;
  net::steady_timer timer_;
  std::string peer_;
  int refuse_;
  bool handedOff_ = false;  // the socket went on as a WebSocket
  bool idleExpired_ = false;
  bool waiting_ = false;  // for a fresh connection's first byte
  bool keep_ = false;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request req_;
  std::optional<bhttp::response<bhttp::string_body>> res_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> headSr_;
  std::optional<bhttp::response<FileRangeBody>> fileRes_;
  std::optional<bhttp::response_serializer<FileRangeBody>> fileSr_;
  std::chrono::steady_clock::time_point fileStarted_;
  std::unique_ptr<char[]> drain_;
  std::size_t drained_ = 0;
};

std::string peerOf(const tcp::socket& s) {
  beast::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "?";
  auto a = ep.address();
  // A socket listening on IPv6 reports IPv4 peers as "::ffff:a.b.c.d". They are turned back to
  // plain IPv4 so that a peer has one spelling in the per-address count. Peers whose address
  // cannot be read share "?".
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

}  // namespace

void Server::Impl::accept() {
  // Loops take turns: with three, connections go to 0, 1, 2, 0 and so on. The next accept starts
  // when this one has been handled, so one is outstanding at a time.
  net::io_context& loop = *loops[nextLoop++ % loops.size()];
  acceptor->async_accept(loop, [this](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      // Out of descriptors or memory: wait a moment rather than spin on the error.
      retry->expires_after(std::chrono::milliseconds(50));
      retry->async_wait([this](beast::error_code e) {
        if (!e && !stopping) accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // answers go out whole, no delayed-ACK wait
    std::string peer = peerOf(socket);
    int refuse = admit(peer);
    // A refused connection still gets a session, which sends the 429 or 503 and closes.
    std::make_shared<Session>(*this, std::move(socket), std::move(peer), refuse)->run();
    accept();
  });
}

Server::Server(Handler& handler, Limits limits) : impl_(std::make_unique<Impl>(handler, limits)) {}

Server::~Server() { stop(); }

void Server::start(const std::string& host, int port) {
  Impl& s = *impl_;
  s.limits.threads = std::max(1, s.limits.threads);
  // Every connection is a descriptor; leave room for the store and files.
  rlimit rl{};
  // With a descriptor limit of 1024 at most 960 connections are admitted; with 100, at most 50. A
  // lower configured maximum stands.
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    s.limits.maxConnections =
        static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(s.limits.maxConnections),
                                          rl.rlim_cur > 128 ? rl.rlim_cur - 64 : rl.rlim_cur / 2));
  for (int i = 0; i < s.limits.threads; ++i) {
    s.loops.push_back(std::make_unique<net::io_context>(1));
    // Without the guard run() would return as soon as a loop had no connection to serve.
    s.work.push_back(net::make_work_guard(*s.loops.back()));
  }
  s.retry.emplace(*s.loops[0]);
  beast::error_code ec;
  auto address = net::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) throw std::runtime_error("cannot listen on " + host + ": not an IP address");
  tcp::endpoint ep(address, static_cast<unsigned short>(port));
  s.acceptor.emplace(*s.loops[0]);
  s.acceptor->open(ep.protocol(), ec);
  // The first failing step leaves ec set and the rest are skipped, so the message names the real
  // cause. Address reuse lets a restarted server bind while old connections linger, and turning
  // v6_only off lets an IPv6 listener take IPv4 peers as well.
  if (!ec) s.acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec && address.is_v6()) s.acceptor->set_option(net::ip::v6_only(false), ec);
  if (!ec) s.acceptor->bind(ep, ec);
  if (!ec) s.acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    s.acceptor.reset();
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  }
  // Read back from the socket because port 0 lets the system choose.
  s.port = s.acceptor->local_endpoint().port();
  s.stopping = false;
  s.accept();
  for (auto& loop : s.loops)
    s.threads.emplace_back([l = loop.get()] {
      // An exception from a callback leaves run(), which may simply be called again; otherwise one
      // bad request would end the thread and every connection on it. A normal return means the
      // loop was stopped.
      for (;;) {
        try {
          l->run();
          return;
        } catch (const std::exception& e) {
          std::cerr << "zanmora-server: I/O thread: " << e.what() << std::endl;
        }
      }
    });
}

void Server::stop() {
  Impl& s = *impl_;
  // Makes a second call harmless, including the one from the destructor.
  if (s.loops.empty()) return;
  s.stopping = true;
  s.work.clear();
  // Stopped loops return from run() without waiting for open requests. The join must come before
  // anything is destroyed, so no callback is still running then, and for the same reason this
  // cannot be called from an I/O thread.
  for (auto& loop : s.loops) loop->stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  // Destroying the loops destroys every pending operation and with it every open connection.
  s.acceptor.reset();
  // The acceptor and timer belong to the first loop and must go before it.
  s.retry.reset();
  s.loops.clear();
}

int Server::port() const { return impl_->port; }
std::size_t Server::openConnections() const { return impl_->open.load(); }

}  // namespace server::http
