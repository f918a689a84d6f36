#pragma once
// A blocking WebSocket client for the duel rooms' tests and benchmarks (Boost.Beast), with a
// receive timeout so a missing answer fails the test instead of hanging it.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace servertest {

class WsClient {
 public:
  explicit WsClient(int port, double timeoutS = 10) : ws_(io_) {
    namespace net = boost::asio;
    net::ip::tcp::endpoint ep(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    ws_.next_layer().connect(ep);
    ws_.next_layer().set_option(net::ip::tcp::no_delay(true));
    timeval tv{static_cast<time_t>(timeoutS), static_cast<suseconds_t>((timeoutS - static_cast<long>(timeoutS)) * 1e6)};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/v1/duel");
  }
  void text(const nlohmann::json& j) { send(j.dump(), false); }
  void send(const std::string& data, bool binary) {
    boost::beast::error_code ec;
    ws_.binary(binary);
    ws_.write(boost::asio::buffer(data), ec);
  }
  // The next message, or none when the socket closed or nothing came in time.
  std::optional<std::string> read(bool* binary = nullptr) {
    boost::beast::flat_buffer b;
    boost::beast::error_code ec;
    ws_.read(b, ec);
    if (ec) {
      closed_ = true;
      return std::nullopt;
    }
    if (binary) *binary = ws_.got_binary();
    return boost::beast::buffers_to_string(b.data());
  }
  // The next text message as JSON (null when none).
  nlohmann::json json() {
    bool bin = false;
    for (;;) {
      auto m = read(&bin);
      if (!m) return nullptr;
      if (!bin) return nlohmann::json::parse(*m, nullptr, false);
    }
  }
  bool closed() const { return closed_; }
  int closeCode() const { return static_cast<int>(ws_.reason().code); }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  bool closed_ = false;
};

}  // namespace servertest
