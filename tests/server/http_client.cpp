/*
 * Sends one blocking request at a time over a connection that is opened when first needed and kept
 * for the next request. request() builds the message, writes it, parses the answer and copies it
 * into an HttpResult; any failure drops the connection. conn_ is the state that decides the path:
 * null means connect first, set means try the kept socket and, if that fails, once more on a new
 * one.
 */
#include "http_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>

namespace servertest {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The buffer may hold bytes read past the end of one answer, so it lives and dies with its socket.
// The socket is declared after the io_context it needs.
struct HttpClient::Conn {
  net::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
};

std::string HttpResult::header(const std::string& name) const {
  // request() stores header names in lower case, so the name asked for is lowered too. A missing
  // header gives "", the same as an empty one.
  std::string k = name;
  for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = headers.find(k);
  return it == headers.end() ? "" : it->second;
}

HttpClient::HttpClient(const std::string& baseUrl) {
  std::string rest = baseUrl.substr(baseUrl.find("//") + 2);
  auto colon = rest.rfind(':');
  host_ = rest.substr(0, colon);
  port_ = std::stoi(rest.substr(colon + 1));
}

HttpClient::HttpClient(const std::string& host, int port) : host_(host), port_(port) {}

// Defined here because Conn is incomplete in the header and unique_ptr needs the whole type to
// delete it.
HttpClient::~HttpClient() = default;

bool HttpClient::connect() {
  conn_ = std::make_unique<Conn>();
  beast::error_code ec;
  // make_address takes a numeric address only and throws on a host name; a failed connect is
  // reported through ec.
  conn_->socket.connect(tcp::endpoint(net::ip::make_address(host_), static_cast<unsigned short>(port_)), ec);
  if (ec) {
    conn_.reset();
    return false;
  }
  conn_->socket.set_option(tcp::no_delay(true), ec);
  timeval tv{};
  // 2.5 seconds become 2 s and 500000 µs. The value is read only here, so setTimeout acts from the
  // next connect.
  tv.tv_sec = static_cast<time_t>(timeoutS_);
  tv.tv_usec = static_cast<suseconds_t>((timeoutS_ - static_cast<double>(tv.tv_sec)) * 1e6);
  ::setsockopt(conn_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(conn_->socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return true;
}

std::optional<HttpResult> HttpClient::request(const std::string& method, const std::string& target,
                                              const Headers& headers, const std::string& body,
                                              const std::string& contentType) {
  bhttp::request<bhttp::string_body> req(bhttp::string_to_verb(method), target, 11);
  // A method Beast has no verb for is sent as the text given.
  if (req.method() == bhttp::verb::unknown) req.method_string(method);
  req.set(bhttp::field::host, host_ + ":" + std::to_string(port_));
  // set replaces, so of two headers with one name the last stays, and a caller can override Host.
  for (const auto& [k, v] : headers) req.set(k, v);
  if (!contentType.empty()) req.set(bhttp::field::content_type, contentType);
  req.body() = body;
  // An empty POST or PUT still gets a Content-Length of 0.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  // A kept connection the server has closed meanwhile gets one fresh try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reused = conn_ != nullptr;
    if (!conn_ && !connect()) return std::nullopt;
    beast::error_code ec;
    bhttp::write(conn_->socket, req, ec);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    if (!ec) bhttp::read(conn_->socket, conn_->buffer, parser, ec);
    if (ec) {
      conn_.reset();
      // Only a reused connection earns the second try, and not for an oversized body, which would
      // be as large again.
      if (reused && ec != bhttp::error::body_limit) continue;
      return std::nullopt;
    }
    auto& res = parser.get();
    HttpResult out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) {
      std::string k(f.name_string());
      for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[k] = std::string(f.value());
    }
    out.body = std::move(res.body());
    // Dropped now, so the next request connects afresh instead of failing first on a closed
    // socket.
    if (!res.keep_alive()) conn_.reset();
    return out;
  }
  return std::nullopt;
}

}  // namespace servertest
