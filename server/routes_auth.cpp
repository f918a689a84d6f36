// Anonymous accounts: a sign-up gives an account and its refresh token; the refresh token gives
// fresh ID tokens.
#include <nlohmann/json.hpp>

#include "server/api.h"
#include "server/limits.h"
#include "server/store.h"
#include "server/tokens.h"

namespace server {
namespace {

using nlohmann::json;

// nowMs is in milliseconds while the token times are in seconds, hence the division: 1500 ms
// becomes 1. expiresIn repeats the lifetime used for signing, so the two must change together.
std::string tokenAnswer(Api& api, const std::string& uid, const std::string& refresh) {
  std::int64_t now = api.nowMs() / 1000;
  return json{{"uid", uid},
              {"idToken", api.signer.sign(uid, now, now + api.opt.tokenLifetimeS)},
              {"refreshToken", refresh},
              {"expiresIn", api.opt.tokenLifetimeS}}
      .dump();
}

}  // namespace

// The limiter comes first, so a refused sign-up creates no tokens and no account.
void signInAnonymous(Api& api, const http::Request& req, http::Response& res, const std::string&) {
  if (!api.limiter.signUp(req.peer, api.nowMs())) {
    res.headers.emplace_back("Retry-After", "60");
    return sendError(res, 429, "rate_limited", "too many new accounts from this address; try again later");
  }
  api.expireIdleAccounts();
  std::string uid = randomToken(21).substr(0, 28);
  std::string refresh = randomToken(32);
  // The store gets the SHA-256 of the refresh token, and the plain token goes out in the answer.
  // refreshIdToken hashes the same way to find the account, so changing one side alone would lock
  // out existing accounts.
  api.store.createAccount(uid, sha256Hex(refresh), api.nowMs());
  sendJson(res, tokenAnswer(api, uid, refresh));
}

void refreshIdToken(Api& api, const http::Request& req, http::Response& res, const std::string&) {
  auto body = json::parse(req.body, nullptr, false);
  std::string refresh;
  if (body.is_object()) {
    // Either spelling is taken; if both hold strings, refresh_token wins because it is read last.
    for (const char* k : {"refreshToken", "refresh_token"})
      if (body.contains(k) && body[k].is_string()) refresh = body[k].get<std::string>();
  }
  if (refresh.empty() || refresh.size() > 256)
    return sendError(res, 400, "bad_request", "expected {\"refreshToken\": \"…\"}");
  auto uid = api.store.accountByRefreshHash(sha256Hex(refresh));
  if (!uid) return sendError(res, 401, "invalid_refresh_token", "unknown refresh token");
  // The same refresh token goes back, so it is not replaced on use.
  sendJson(res, tokenAnswer(api, *uid, refresh));
}

}  // namespace server
