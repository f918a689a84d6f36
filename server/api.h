#pragma once
// The cloud's routes over the HTTP core, one file per area: auth, database, time, house ads,
// analytics and the static site. Each route is a plain function of the shared context, the
// request and the answer. Every API request meets the limiter in `Api::admit` first.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/answer_cache.h"
#include "server/embedded.h"
#include "server/http_core.h"

namespace server {

class Store;
class TokenSigner;
class Limiter;
namespace duel {
class Hub;
}

struct Api {
  const ServerOptions& opt;
  Store& store;
  const TokenSigner& signer;
  Limiter& limiter;
  std::string webRoot;  // opt.webDir with every link resolved; "" serves no site
  duel::Hub* duel = nullptr;  // the online duel's rooms, behind /v1/duel

  std::int64_t nowMs() const;
  void log(const std::string& m) const;

  // The account of a valid bearer token.
  std::optional<std::string> bearerUid(const http::Request& req) const;
  // Answers 401 and returns false unless the request carries a valid ID token.
  bool requireUser(const http::Request& req, http::Response& res, std::string& uid) const;
  // The limiter's verdict for one request, from who asks: the account when its token verifies,
  // and the peer's address. Answers 429 and returns false when refused.
  bool admit(const http::Request& req, http::Response& res);
  // Accounts only grow through sign-ups, so sign-ups also clear the idle ones now and then.
  void expireIdleAccounts();
  std::shared_ptr<std::atomic<std::int64_t>> lastAccountSweepMs =
      std::make_shared<std::atomic<std::int64_t>>(std::numeric_limits<std::int64_t>::min() / 2);
  // Ordered list reads, kept while the store's nodes stay as they were.
  std::shared_ptr<AnswerCache> lists = std::make_shared<AnswerCache>();
  // The current word list: the operator's configs value when present, else the built-in one.
  std::vector<std::string> bannedWords() const;
};

void sendError(http::Response& res, int status, std::string_view code, std::string_view message);
void sendJson(http::Response& res, std::string text);
// A kept answer, in the coding the peer takes when that pays (as the core would pack it).
void sendKeptJson(const http::Request& req, http::Response& res, const KeptAnswer& answer);

// One route: the path after its prefix is `rest`.
using RouteFn = void (*)(Api&, const http::Request&, http::Response&, const std::string& rest);

void signInAnonymous(Api&, const http::Request&, http::Response&, const std::string&);
void refreshIdToken(Api&, const http::Request&, http::Response&, const std::string&);
void serverDate(Api&, const http::Request&, http::Response&, const std::string&);
void houseAdFile(Api&, const http::Request&, http::Response&, const std::string& name);
void logAnalytics(Api&, const http::Request&, http::Response&, const std::string&);
void dbGet(Api&, const http::Request&, http::Response&, const std::string& path);
void dbPut(Api&, const http::Request&, http::Response&, const std::string& path);
void dbDelete(Api&, const http::Request&, http::Response&, const std::string& path);

// The browser site from opt.webDir (GET and HEAD of any path outside the API).
void staticSite(Api&, const http::Request&, http::Response&);

// Fills res to stream the file at `path` of `size` bytes, honouring one byte range at most when
// `allowRange`: several ranges or one past the end are refused with 416.
void serveFile(const http::Request& req, http::Response& res, const std::string& path, std::uint64_t size,
               bool allowRange);

// Dispatches requests to the routes above.
class ApiHandler final : public http::Handler {
 public:
  explicit ApiHandler(Api& api) : api_(api) {}
  std::size_t bodyLimit(const http::Request& head) const override;
  http::WebSocketHandler* webSocket(const http::Request& head, http::WebSocketLimits& limits) override;
  void handle(http::Request& req, http::Response& res) override;

 private:
  void route(http::Request& req, http::Response& res);
  void addCors(const http::Request& req, http::Response& res) const;
  Api& api_;
};

}  // namespace server
