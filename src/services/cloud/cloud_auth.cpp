/*
 * Signs the client in and sends requests that carry its ID token. signInAnonymously trades the
 * saved refresh token for an ID token, or creates an account if none is saved or the server
 * refused it for good. Token answers go through acceptTokens, which stores the tokens and the time
 * to renew. From then on getIdToken and sendAuthed use the stored token and call refreshIdToken
 * when it runs out, when the caller forces it or when the server answers 401.
 */
#include "services/cloud/cloud_client.h"

#include <cstdlib>

#include "runtime/http.h"
#include "runtime/log.h"
#include "services/cloud/cloud_detail.h"

namespace services {

using platform::Json;
using namespace cloud_detail;

// Sign-in, token renewal and requests that carry the ID token.

namespace {

constexpr size_t kMaxDbAnswer = 4u << 20;

// Only this answer means the saved account is gone: a 4xx from a proxy or a gateway during a
// deploy says nothing about it.
bool refusedForGood(const runtime::HttpResponse& r) {
  if (r.status != 400 && r.status != 401 && r.status != 403) return false;
  const Json j = parseJson(r.body);
  return j.is_object() && j.value("error", Json()) == "invalid_refresh_token";
}

}  // namespace

// With requireAccount the answer must bring a uid and a refresh token; without it, the ones
// already held stay valid. All checks come before the first assignment, so a false return leaves
// every member as it was.
bool CloudClient::acceptTokens(const Json& answer, bool requireAccount) {
  if (!answer.is_object()) return false;
  const Json id = answer.value("idToken", Json());
  if (!isToken(id)) return false;
  if (requireAccount) {
    const Json uid = answer.value("uid", Json());
    const Json refresh = answer.value("refreshToken", Json());
    if (!isAccountId(uid) || !isToken(refresh)) return false;
    uid_ = uid.get<std::string>();
    refreshToken_ = refresh.get<std::string>();
  } else {
    // A renewal may name the account and rotate the refresh token.
    const Json uid = answer.value("uid", Json());
    // A renewal may leave the uid out, but one that names a different account is rejected.
    if (!uid.is_null() && (!isAccountId(uid) || uid.get<std::string>() != uid_)) return false;
    const Json refresh = answer.value("refreshToken", Json());
    if (isToken(refresh) && refresh.get<std::string>() != refreshToken_) {
      refreshToken_ = refresh.get<std::string>();
      // Saved at once, so the next start signs in with the new token and not with the one it
      // replaced.
      saveAccount();
    }
  }
  idToken_ = id.get<std::string>();
  double expiresIn = 3600;
  const Json exp = answer.value("expiresIn", Json());
  if (exp.is_number()) expiresIn = exp.get<double>();
  else if (exp.is_string()) expiresIn = std::atof(exp.get<std::string>().c_str());
  // Written as a negation so that NaN is caught too. Text that atof can't read gives 0 and also
  // ends up as 60 seconds.
  if (!(expiresIn > 0)) expiresIn = 60;
  // The cap also keeps the conversion to int64_t below in range for a huge or infinite value.
  expiresIn = std::min(expiresIn, 86400.0);
  // Renew a little early so a request never leaves with a token about to lapse.
  const double margin = std::min(60.0, expiresIn / 4);
  idTokenExpiry_ = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<int64_t>((expiresIn - margin) * 1000));
  return true;
}

void CloudClient::signInAnonymously(platform::CloudSignInDone done) {
  if (!initialized_ || signingIn_ || signedIn_) {
    // A call while a sign-in is still running is answered with false, a call after a successful
    // one with true; neither sends a request.
    const bool already = signedIn_;
    post([done, already] { done(already); });
    return;
  }
  signingIn_ = true;
  // signingIn_ stays true until this runs, so each path below has to end in it, or later sign-ins
  // would be turned away.
  auto finish = [this, done](bool ok) {
    signingIn_ = false;
    signedIn_ = ok;
    if (ok) {
      runtime::logInfo("cloud: signed in");
      // Analytics logged before sign-in are still queued, because flushAnalytics returns early
      // while signedIn_ is false.
      if (!pendingEvents_.empty() || !pendingProperties_.empty()) scheduleAnalyticsFlush();
    }
    done(ok);
  };
  if (!loadAccount()) {
    createAnonymousAccount(finish);
    return;
  }
  runtime::HttpRequest req;
  req.method = "POST";
  req.url = options_.baseUrl + "/v1/auth/token";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = Json{{"refreshToken", refreshToken_}}.dump();
  req.maxResponseBytes = 64 * 1024;
  send(std::move(req), [this, finish](const runtime::HttpResponse& r) {
    if (r.ok && r.status == 200 && acceptTokens(parseJson(r.body), false)) {
      finish(true);
      return;
    }
    if (r.ok && refusedForGood(r)) {
      // Our server says plainly that it no longer knows this token: start a new account, and
      // keep the old credentials aside.
      runtime::logWarn("cloud: the saved account was refused for good; creating a new one");
      // Has to come first: creating the account overwrites uid_ and refreshToken_, and then the
      // entry in the file.
      retireAccount();
      createAnonymousAccount(finish);
      return;
    }
    // Anything else (a gateway in the way, a server restarting, no network) keeps the account
    // for the next try.
    runtime::logWarn("cloud: sign-in failed: " + (r.ok ? "status " + std::to_string(r.status) : r.error));
    finish(false);
  });
}

void CloudClient::createAnonymousAccount(platform::CloudSignInDone done) {
  runtime::HttpRequest req;
  req.method = "POST";
  req.url = options_.baseUrl + "/v1/auth/anonymous";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = "{}";
  req.maxResponseBytes = 64 * 1024;
  send(std::move(req), [this, done](const runtime::HttpResponse& r) {
    const std::string keepUid = uid_, keepRefresh = refreshToken_;
    if (r.ok && r.status == 200 && acceptTokens(parseJson(r.body), true)) {
      // acceptTokens doesn't write the file when it takes a new account, so that happens here,
      // before done runs.
      saveAccount();
      done(true);
      return;
    }
    uid_ = keepUid;
    refreshToken_ = keepRefresh;
    runtime::logWarn("cloud: sign-in failed: " +
                     (r.ok ? "status " + std::to_string(r.status) : r.error));
    done(false);
  });
}

void CloudClient::refreshIdToken(std::function<void(bool ok)> done) {
  refreshWaiters_.push_back(std::move(done));
  if (refreshWaiters_.size() > 1) return;  // one renewal serves everyone waiting
  runtime::HttpRequest req;
  req.method = "POST";
  req.url = options_.baseUrl + "/v1/auth/token";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = Json{{"refreshToken", refreshToken_}}.dump();
  req.maxResponseBytes = 64 * 1024;
  send(std::move(req), [this](const runtime::HttpResponse& r) {
    const bool ok = r.ok && r.status == 200 && acceptTokens(parseJson(r.body), false);
    if (!ok) runtime::logWarn("cloud: token renewal failed");
    // The queue is emptied before the callbacks run: a waiter that asks for another renewal then
    // starts a new queue and its own request. An entry left behind would make the size check above
    // hold back the next request.
    auto waiters = std::move(refreshWaiters_);
    refreshWaiters_.clear();
    for (auto& w : waiters) w(ok);
  });
}

void CloudClient::getIdToken(bool forceRefresh, platform::CloudTokenDone done) {
  if (!signedIn_) {
    post([done] { done(false, std::string()); });
    return;
  }
  if (!forceRefresh && std::chrono::steady_clock::now() < idTokenExpiry_) {
    // idToken_ is read when the posted call runs, so a renewal in between hands out the newer
    // token.
    post([this, done] { done(true, idToken_); });
    return;
  }
  refreshIdToken([this, done](bool ok) { done(ok, ok ? idToken_ : std::string()); });
}

// Renews at most once per request, either beforehand when the token has run out or after a 401.
// The repeat passes renewed as true, which skips both checks, so a second 401 goes to the handler
// instead of looping.
void CloudClient::sendAuthed(const std::string& method, const std::string& target,
                             std::string body, Handler handler, bool renewed) {
  if (!signedIn_) {
    runtime::HttpResponse r;
    r.error = "not signed in";
    post([handler, r] { handler(r); });
    return;
  }
  if (!renewed && std::chrono::steady_clock::now() >= idTokenExpiry_) {
    refreshIdToken([this, method, target, body = std::move(body), handler](bool ok) mutable {
      if (!ok) {
        runtime::HttpResponse r;
        r.error = "token renewal failed";
        handler(r);
        return;
      }
      sendAuthed(method, target, std::move(body), handler, true);
    });
    return;
  }
  runtime::HttpRequest req;
  req.method = method;
  req.url = options_.baseUrl + target;
  req.headers = {{"Authorization", "Bearer " + idToken_}};
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  // Copied, not moved, because the callback below captures body to send it again after a 401.
  req.body = body;
  req.maxResponseBytes = kMaxDbAnswer;
  send(std::move(req), [this, method, target, body, handler, renewed](const runtime::HttpResponse& r) {
    if (r.ok && r.status == 401 && !renewed) {
      refreshIdToken([this, method, target, body, handler](bool ok) mutable {
        if (!ok) {
          runtime::HttpResponse failed;
          failed.error = "token renewal failed";
          handler(failed);
          return;
        }
        sendAuthed(method, target, std::move(body), handler, true);
      });
      return;
    }
    handler(r);
  });
}

}  // namespace services
