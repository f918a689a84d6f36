/*
 * Turns each HTTP request into one answer. handle runs route, maps what it throws to 503 or 500,
 * and adds the CORS headers last so that error answers carry them too. route settles preflights
 * and site files first, then asks the limiter, then searches a table of plain functions. The send
 * helpers set status, type and compression flag together, so a route ends with one call to them.
 */
#include "server/api.h"

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "server/compression.h"
#include "src/game/duel/wire.h"
#include "server/duel.h"
#include "server/limits.h"
#include "server/nickname.h"
#include "server/store.h"
#include "server/tokens.h"

namespace server {

std::int64_t Api::nowMs() const {
  if (opt.clockMs) return opt.clockMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Api::log(const std::string& m) const {
  if (opt.log) opt.log(m);
  else std::cerr << "zanmora-server: " << m << std::endl;
}

std::optional<std::string> Api::bearerUid(const http::Request& req) const {
  std::string_view h = req.header("Authorization");
  // The scheme is matched exactly, with a capital B and one space, and substr(7) skips those seven
  // characters. verify is given seconds, hence the division.
  if (h.rfind("Bearer ", 0) != 0) return std::nullopt;
  return signer.verify(std::string(h.substr(7)), nowMs() / 1000);
}

bool Api::requireUser(const http::Request& req, http::Response& res, std::string& uid) const {
  if (!req.hasHeader("Authorization")) {
    sendError(res, 401, "unauthorized", "sign in first: Authorization: Bearer <idToken>");
    return false;
  }
  auto u = bearerUid(req);
  if (!u) {
    sendError(res, 401, "invalid_token", "the ID token is invalid or has expired");
    return false;
  }
  uid = *u;
  return true;
}

bool Api::admit(const http::Request& req, http::Response& res) {
  // A bad token is no error here: bearerUid yields nullopt and the limiter sees only the peer. The
  // 401 comes from requireUser.
  if (limiter.request(req.peer, bearerUid(req), nowMs())) return true;
  res.headers.emplace_back("Retry-After", "1");
  sendError(res, 429, "rate_limited", "too many requests; slow down");
  return false;
}

void Api::expireIdleAccounts() {
  if (opt.idleAccountExpiryS <= 0) return;
  const std::int64_t now = nowMs();
  std::int64_t last = lastAccountSweepMs->load();
  // Sweeps start at least 60000 ms apart. When several sign-ups read the same old time, the
  // exchange lets one through and the others return. The initial value is half the lowest int64,
  // so the subtraction does not overflow and the first call sweeps.
  if (now - last < 60000 || !lastAccountSweepMs->compare_exchange_strong(last, now)) return;
  const std::int64_t n = store.expireIdleAccounts(now - opt.idleAccountExpiryS * 1000);
  if (n > 0) log("expired " + std::to_string(n) + " accounts that never wrote a record");
}

std::vector<std::string> Api::bannedWords() const {
  auto cfg = store.get("", "configs");
  return bannedWordsFor(cfg ? &*cfg : nullptr);
}

// A route may fail after it began filling the answer, so the file and coding are dropped here.
// Headers already added stay, which is why admit can add Retry-After before calling this.
void sendError(http::Response& res, int status, std::string_view code, std::string_view message) {
  res.status = status;
  res.contentType = "application/json";
  res.file.reset();
  res.contentEncoding.clear();
  res.compressible = false;
  res.body = nlohmann::json{{"error", code}, {"message", message}}.dump();
}

void sendJson(http::Response& res, std::string text) {
  res.status = 200;
  res.contentType = "application/json";
  res.body = std::move(text);
  res.compressible = true;
}

void sendKeptJson(const http::Request& req, http::Response& res, const KeptAnswer& answer) {
  res.status = 200;
  res.contentType = "application/json";
  res.compressible = false;
  if (answer.json().size() >= http::kCompressFrom) {
    // Added even when the plain text goes out, because the choice depends on the request header
    // and a shared cache must not give one peer's coding to another.
    res.headers.emplace_back("Vary", "Accept-Encoding");
    const std::string_view coding = http::chooseEncoding(req.header("Accept-Encoding"));
    if (const std::string* packed = coding.empty() ? nullptr : answer.packed(coding)) {
      res.body = *packed;
      res.contentEncoding = coding;
      return;
    }
  }
  res.body = answer.json();
}

namespace {

struct Route {
  std::string_view method, path;
  bool prefix;  // the rest of the path goes to the route
  RouteFn fn;
};

const Route kRoutes[] = {
    {"POST", "/v1/auth/anonymous", false, signInAnonymous},
    {"POST", "/v1/auth/token", false, refreshIdToken},
    {"GET", "/app/date", false, serverDate},
    {"GET", "/houseAd/", true, houseAdFile},
    {"POST", "/v1/analytics", false, logAnalytics},
    {"GET", "/v1/db/", true, dbGet},
    {"PUT", "/v1/db/", true, dbPut},
    {"DELETE", "/v1/db/", true, dbDelete},
};

// A GET route added to kRoutes under another prefix must be covered here too, or the static site,
// when enabled, takes its path before the table is searched.
bool isApiPath(std::string_view p) {
  return p.rfind("/v1/", 0) == 0 || p.rfind("/app/", 0) == 0 || p.rfind("/houseAd/", 0) == 0;
}

bool originAllowed(const std::string& allowed, std::string_view origin) {
  return !allowed.empty() && !origin.empty() && (allowed == "*" || origin == allowed);
}

}  // namespace

std::size_t ApiHandler::bodyLimit(const http::Request& head) const {
  // Takes the larger limit, so a small analytics setting cannot push this path below the general
  // one.
  if (head.path == "/v1/analytics") return std::max(api_.opt.maxAnalyticsBodyBytes, api_.opt.maxBodyBytes);
  return api_.opt.maxBodyBytes;
}

http::WebSocketHandler* ApiHandler::webSocket(const http::Request& head, http::WebSocketLimits& limits) {
  if (head.path != "/v1/duel" || !api_.duel) return nullptr;
  // Opening a socket counts as a request; a refused one is answered as plain HTTP (429).
  if (!api_.limiter.request(head.peer, std::nullopt, api_.nowMs())) return nullptr;
  // JSON messages such as the hello with its token share this limit with the binary inputs, hence
  // the floor of 1024 bytes.
  limits.maxMessageBytes = std::max<std::size_t>(1024, ::duel::wire::kMaxMessageBytes);
  limits.idleTimeoutMs = api_.duel->options().socketIdleTimeoutMs;
  return api_.duel;
}

void ApiHandler::handle(http::Request& req, http::Response& res) {
  try {
    route(req, res);
  } catch (const StoreError& e) {
    api_.log(std::string("store: ") + e.what());
    sendError(res, 503, "unavailable", "the store is unavailable; try again");
  } catch (const std::exception& e) {
    api_.log(std::string("internal: ") + e.what());
    sendError(res, 500, "internal", "internal error");
  }
  addCors(req, res);
}

void ApiHandler::route(http::Request& req, http::Response& res) {
  // The table has no HEAD entries, so HEAD is matched as GET. req.method itself is unchanged, and
  // a route can still tell them apart.
  const std::string_view method = req.method == "HEAD" ? std::string_view("GET") : req.method;
  if (req.method == "OPTIONS" && !api_.opt.allowOrigin.empty()) {
    if (!originAllowed(api_.opt.allowOrigin, req.header("Origin")))
      return sendError(res, 403, "origin_not_allowed", "this origin may not call the API");
    res.status = 204;
    res.contentType.clear();
    res.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, PUT, POST, DELETE, OPTIONS");
    res.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.headers.emplace_back("Access-Control-Max-Age", "600");
    return;
  }
  // The site's files touch no store and are what every player's first visit loads at once.
  if (!api_.opt.webDir.empty() && method == "GET" && !isApiPath(req.path)) return staticSite(api_, req, res);
  if (!api_.admit(req, res)) return;
  // A line break never names a route (the old router's patterns stopped at one).
  if (req.path.find_first_of("\r\n") == std::string::npos) {
    for (const auto& r : kRoutes) {
      if (r.method != method) continue;
      // For "/v1/db/configs" the prefix "/v1/db/" matches and the route gets "configs"; an exact
      // match gets an empty rest. A known path with the wrong method falls through to the 404.
      if (r.prefix ? req.path.rfind(r.path, 0) == 0 : req.path == r.path)
        return r.fn(api_, req, res, r.prefix ? req.path.substr(r.path.size()) : std::string());
    }
  }
  sendError(res, 404, "not_found", "no such endpoint");
}

void ApiHandler::addCors(const http::Request& req, http::Response& res) const {
  std::string_view origin = req.header("Origin");
  if (!originAllowed(api_.opt.allowOrigin, origin)) return;
  res.headers.emplace_back("Access-Control-Allow-Origin", api_.opt.allowOrigin == "*" ? "*" : std::string(origin));
  // With a named origin the answer's headers depend on who asks, so caches are told; "*" is the
  // same text for every origin.
  if (api_.opt.allowOrigin != "*") res.headers.emplace_back("Vary", "Origin");
  res.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
}

}  // namespace server
