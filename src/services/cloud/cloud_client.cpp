#include "services/cloud/cloud_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/completion_queue.h"
#include "runtime/http.h"
#include "runtime/log.h"
#include "runtime/regular_file.h"
#include "schema/names.h"

namespace services {

using platform::Json;

namespace {

constexpr const char* kAccountFile = "cloud_account.json";
constexpr size_t kMaxDbAnswer = 4u << 20;
constexpr size_t kMaxFileAnswer = 8u << 20;
constexpr size_t kMaxPendingEvents = 500;
constexpr size_t kEventsPerBatch = 100;
constexpr size_t kMaxIdLength = 128;
constexpr size_t kMaxTokenLength = 4096;

Json parseJson(const std::string& body) {
  Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  return j;  // discarded on garbage
}

bool isAccountId(const Json& j) {
  if (!j.is_string()) return false;
  const auto& s = j.get_ref<const std::string&>();
  return !s.empty() && s.size() <= kMaxIdLength &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

bool isToken(const Json& j) {
  if (!j.is_string()) return false;
  const auto& s = j.get_ref<const std::string&>();
  return !s.empty() && s.size() <= kMaxTokenLength &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

// Only this answer means the saved account is gone: a 4xx from a proxy or a gateway during a
// deploy says nothing about it.
bool refusedForGood(const runtime::HttpResponse& r) {
  if (r.status != 400 && r.status != 401 && r.status != 403) return false;
  const Json j = parseJson(r.body);
  return j.is_object() && j.value("error", Json()) == "invalid_refresh_token";
}

std::string escapeQuery(const std::string& s) { return schema::percentEncode(s); }

std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace


CloudClient::CloudClient(runtime::CompletionQueue& completions, CloudClientOptions options)
    : completions_(completions),
      options_(std::move(options)),
      answers_(options_.waitForAnswers ? std::make_unique<runtime::CompletionQueue>() : nullptr),
      http_(std::make_unique<runtime::HttpClient>(answers_ ? *answers_ : completions, 4)),
      alive_(std::make_shared<int>(0)) {
  options_.baseUrl = trimSlash(options_.baseUrl);
  if (options_.accountKey.empty()) options_.accountKey = options_.baseUrl;
}

CloudClient::~CloudClient() {
  alive_.reset();
  http_->shutdown();
}

std::filesystem::path CloudClient::accountFile() const { return options_.dataDir / kAccountFile; }

bool CloudClient::initialize() {
  if (options_.baseUrl.empty()) {
    runtime::logWarn("cloud: no server address; playing offline");
    return false;
  }
  if (!options_.baseUrl.starts_with("http://") && !options_.baseUrl.starts_with("https://")) {
    runtime::logWarn("cloud: the server address must start with http:// or https://");
    return false;
  }
  initialized_ = true;
  return true;
}

void CloudClient::post(std::function<void()> fn) {
  std::weak_ptr<int> alive = alive_;
  const uint64_t gen = generation_;
  completions_.post([this, alive, gen, fn = std::move(fn)] {
    if (alive.expired() || gen != generation_) return;
    fn();
  });
}

void CloudClient::send(runtime::HttpRequest request, Handler handler) {
  request.timeoutMs = options_.timeoutMs;
  request.connectTimeoutMs = options_.connectTimeoutMs;
  if (request.maxResponseBytes > kMaxFileAnswer) request.maxResponseBytes = kMaxFileAnswer;
  std::weak_ptr<int> alive = alive_;
  const uint64_t gen = generation_;
  if (!answers_) {
    http_->request(std::move(request),
                   [this, alive, gen, handler = std::move(handler)](runtime::HttpResponse r) {
                     if (alive.expired() || gen != generation_) return;
                     handler(r);
                   });
    return;
  }
  // Wait for the answer here, then hand it to the game through the main queue.
  auto answered = std::make_shared<bool>(false);
  http_->request(std::move(request), [this, alive, gen, answered, handler = std::move(handler)](
                                         runtime::HttpResponse r) {
    *answered = true;
    if (alive.expired() || gen != generation_) return;
    post([handler, r = std::move(r)] { handler(r); });
  });
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(options_.timeoutMs + options_.connectTimeoutMs + 2000);
  while (!*answered && std::chrono::steady_clock::now() < deadline) {
    if (answers_->drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// ---------------------------------------------------------------- accounts

bool CloudClient::loadAccount() {
  const auto path = accountFile();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  std::string bytes, why;
  if (!runtime::readRegularFile(path, bytes, &why))
    runtime::logWarn("cloud: the saved account file " + why);
  const Json j = parseJson(bytes);
  const Json* entry = nullptr;
  if (j.is_object() && j.contains("accounts") && j["accounts"].is_object()) {
    auto it = j["accounts"].find(options_.accountKey);
    if (it != j["accounts"].end()) entry = &*it;
  } else {
    // Unreadable: keep it aside rather than overwrite an account we cannot read.
    auto aside = path;
    aside += ".unreadable";
    std::filesystem::rename(path, aside, ec);
    runtime::logWarn("cloud: the saved account file could not be read; kept aside");
    return false;
  }
  if (!entry || !entry->is_object()) return false;
  const Json uid = entry->value("uid", Json());
  const Json refresh = entry->value("refreshToken", Json());
  if (!isAccountId(uid) || !isToken(refresh)) return false;
  uid_ = uid.get<std::string>();
  refreshToken_ = refresh.get<std::string>();
  return true;
}

Json CloudClient::readAccountFile() const {
  std::string bytes;
  if (!runtime::readRegularFile(accountFile(), bytes, nullptr)) return Json::object();
  Json j = parseJson(bytes);
  return j.is_object() ? j : Json::object();
}

void CloudClient::saveAccount() {
  Json all = readAccountFile();
  if (!all.contains("accounts") || !all["accounts"].is_object()) all["accounts"] = Json::object();
  all["accounts"][options_.accountKey] = {{"uid", uid_}, {"refreshToken", refreshToken_}};
  writeAccountFile(all);
}

void CloudClient::retireAccount() {
  if (uid_.empty() || refreshToken_.empty()) return;
  Json all = readAccountFile();
  if (!all.contains("previous") || !all["previous"].is_array()) all["previous"] = Json::array();
  Json& previous = all["previous"];
  previous.push_back({{"server", options_.accountKey}, {"uid", uid_}, {"refreshToken", refreshToken_}});
  while (previous.size() > 20) previous.erase(previous.begin());
  if (writeAccountFile(all)) runtime::logWarn("cloud: the refused account " + uid_ + " is kept in " + accountFile().string());
}

bool CloudClient::writeAccountFile(const Json& all) {
  const auto path = accountFile();
  std::error_code ec;
  std::filesystem::create_directories(options_.dataDir, ec);
  const std::string text = all.dump(2);

  // The refresh token is a credential: owner-only file, replaced atomically.
  auto tmp = path;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    runtime::logWarn(std::string("cloud: cannot save the account: ") + std::strerror(errno));
    return false;
  }
  ::fchmod(fd, 0600);
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    runtime::logWarn("cloud: cannot save the account (write failed)");
    return false;
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    runtime::logWarn("cloud: cannot save the account: " + ec.message());
    return false;
  }
  return true;
}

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
    if (!uid.is_null() && (!isAccountId(uid) || uid.get<std::string>() != uid_)) return false;
    const Json refresh = answer.value("refreshToken", Json());
    if (isToken(refresh) && refresh.get<std::string>() != refreshToken_) {
      refreshToken_ = refresh.get<std::string>();
      saveAccount();
    }
  }
  idToken_ = id.get<std::string>();
  double expiresIn = 3600;
  const Json exp = answer.value("expiresIn", Json());
  if (exp.is_number()) expiresIn = exp.get<double>();
  else if (exp.is_string()) expiresIn = std::atof(exp.get<std::string>().c_str());
  if (!(expiresIn > 0)) expiresIn = 60;
  expiresIn = std::min(expiresIn, 86400.0);
  // Renew a little early so a request never leaves with a token about to lapse.
  const double margin = std::min(60.0, expiresIn / 4);
  idTokenExpiry_ = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<int64_t>((expiresIn - margin) * 1000));
  return true;
}

void CloudClient::signInAnonymously(platform::CloudSignInDone done) {
  if (!initialized_ || signingIn_ || signedIn_) {
    const bool already = signedIn_;
    post([done, already] { done(already); });
    return;
  }
  signingIn_ = true;
  auto finish = [this, done](bool ok) {
    signingIn_ = false;
    signedIn_ = ok;
    if (ok) {
      runtime::logInfo("cloud: signed in");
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
    post([this, done] { done(true, idToken_); });
    return;
  }
  refreshIdToken([this, done](bool ok) { done(ok, ok ? idToken_ : std::string()); });
}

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

// ---------------------------------------------------------------- database

std::string CloudClient::dbTarget(const std::vector<std::string>& path) const {
  std::string t = "/v1/db";
  for (const auto& seg : path) t += "/" + schema::percentEncode(seg);
  return t;
}

namespace {
bool validPath(const std::vector<std::string>& path) {
  return !path.empty() && std::none_of(path.begin(), path.end(), [](const std::string& s) { return s.empty(); });
}
std::string describe(const runtime::HttpResponse& r) {
  if (!r.ok) return r.error.empty() ? "no answer" : r.error;
  const Json j = Json::parse(r.body, nullptr, false);
  std::string msg = "status " + std::to_string(r.status);
  if (j.is_object() && j.contains("error") && j["error"].is_string())
    msg += " (" + j["error"].get<std::string>().substr(0, 64) + ")";
  return msg;
}
}  // namespace

void CloudClient::dbSet(const std::vector<std::string>& path, const Json& value) {
  if (!validPath(path)) return;
  queueWrite("PUT", dbTarget(path), value.dump());
}

void CloudClient::dbRemove(const std::vector<std::string>& path) {
  if (!validPath(path)) return;
  queueWrite("DELETE", dbTarget(path), std::string());
}

void CloudClient::queueWrite(std::string method, std::string target, std::string body) {
  if (!signedIn_) {
    runtime::logInfo("cloud: write dropped: not signed in");
    return;
  }
  writes_.push_back({std::move(method), std::move(target), std::move(body)});
  ++writesQueued_;
  if (!writeInFlight_) nextWrite();
}

void CloudClient::nextWrite() {
  if (writes_.empty()) {
    writeInFlight_ = false;
    return;
  }
  writeInFlight_ = true;
  Write w = std::move(writes_.front());
  writes_.pop_front();
  const bool removal = w.method == "DELETE";
  sendAuthed(w.method, w.target, std::move(w.body), [this, removal](const runtime::HttpResponse& r) {
    if (!r.ok || (r.status / 100 != 2 && !(removal && r.status == 404)))
      runtime::logInfo(std::string("cloud: ") + (removal ? "removal" : "write") + " refused: " + describe(r));
    ++writesAnswered_;
    while (!readsWaiting_.empty() && readsWaiting_.front().first <= writesAnswered_) {
      auto read = std::move(readsWaiting_.front().second);
      readsWaiting_.pop_front();
      read();
    }
    nextWrite();
  });
}

void CloudClient::afterQueuedWrites(std::function<void()> read) {
  if (writesAnswered_ >= writesQueued_) {
    read();
    return;
  }
  readsWaiting_.emplace_back(writesQueued_, std::move(read));
}

void CloudClient::dbOnce(const std::vector<std::string>& path, platform::CloudReadDone done) {
  if (!validPath(path)) {
    post([done] { done(std::nullopt); });
    return;
  }
  afterQueuedWrites([this, path, done] { sendAuthed("GET", dbTarget(path), std::string(), [done](const runtime::HttpResponse& r) {
    if (!r.ok || r.status != 200) {
      if (r.status != 404) runtime::logInfo("cloud: read failed: " + describe(r));
      done(std::nullopt);
      return;
    }
    Json j = parseJson(r.body);
    if (j.is_discarded() || j.is_null()) {
      if (j.is_discarded()) runtime::logInfo("cloud: read answered garbage");
      done(std::nullopt);
      return;
    }
    done(std::move(j));
  }); });
}

void CloudClient::dbLastByField(const std::vector<std::string>& path, const std::string& field,
                                int limit, platform::CloudQueryDone done,
                                platform::CloudQueryError error) {
  if (!validPath(path) || field.empty() || limit <= 0) {
    post([error] { error("bad query"); });
    return;
  }
  const std::string target = dbTarget(path) + "?orderBy=" + escapeQuery(field) +
                             "&limitToLast=" + std::to_string(limit);
  afterQueuedWrites([this, target, done, error, limit] { sendAuthed("GET", target, std::string(), [done, error, limit](const runtime::HttpResponse& r) {
    if (!r.ok || r.status != 200) {
      error(describe(r));
      return;
    }
    const Json j = parseJson(r.body);
    if (!j.is_array()) {
      error("the answer is not a list");
      return;
    }
    std::vector<platform::CloudChild> children;
    children.reserve(j.size());
    for (const Json& item : j) {
      if (!item.is_object()) continue;
      auto key = item.find("key");
      auto value = item.find("value");
      if (key == item.end() || !key->is_string() || key->get_ref<const std::string&>().empty() ||
          value == item.end())
        continue;
      children.push_back({key->get<std::string>(), *value});
    }
    if (children.size() > static_cast<size_t>(limit))
      children.erase(children.begin(), children.end() - limit);
    done(std::move(children));
  }); });
}

// ---------------------------------------------------------------- analytics

void CloudClient::setAnalyticsUserId(const std::string& uid) {
  analyticsUserId_ = uid;
  scheduleAnalyticsFlush();
}

void CloudClient::setUserProperty(const std::string& name, const std::string& value) {
  if (name.empty()) return;
  pendingProperties_[name] = value;
  scheduleAnalyticsFlush();
}

void CloudClient::logEvent(const std::string& name, const Json& params) {
  if (name.empty()) return;
  Json e = {{"name", name}};
  if (params.is_object()) e["params"] = params;
  if (pendingEvents_.size() >= kMaxPendingEvents) pendingEvents_.erase(pendingEvents_.begin());
  pendingEvents_.push_back(std::move(e));
  scheduleAnalyticsFlush();
}

void CloudClient::scheduleAnalyticsFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  // Everything logged until the next frame leaves in one batch.
  post([this] {
    flushScheduled_ = false;
    flushAnalytics();
  });
}

void CloudClient::flushAnalytics() {
  if (!signedIn_ || (pendingEvents_.empty() && pendingProperties_.empty())) return;
  // The server files events under the signed-in account; the analytics user id is that uid.
  Json events = std::move(pendingEvents_);
  Json properties = std::move(pendingProperties_);
  pendingEvents_ = Json::array();
  pendingProperties_ = Json::object();
  size_t at = 0;
  do {
    Json batch = Json::array();
    for (; at < events.size() && batch.size() < kEventsPerBatch; ++at) batch.push_back(std::move(events[at]));
    Json body = {{"events", std::move(batch)}};
    if (!properties.empty()) body["userProperties"] = std::move(properties);
    properties = Json::object();
    sendAuthed("POST", "/v1/analytics", body.dump(), [](const runtime::HttpResponse& r) {
      // Analytics are best effort: a lost batch is not worth a retry storm.
      if (!r.ok || r.status / 100 != 2) runtime::logInfo("cloud: analytics not accepted: " + describe(r));
    });
  } while (at < events.size());
}

// ---------------------------------------------------------------- web reads

std::string CloudClient::timeServiceUrl() const {
  return schema::timeServiceUrl(options_.baseUrl);
}

std::string CloudClient::houseAdUrl(const std::string& fileName) const {
  return schema::houseAdUrl(options_.baseUrl, fileName);
}

void CloudClient::webGet(const std::string& url, const platform::WebHeaders& headers,
                         platform::WebDone done) {
  runtime::HttpRequest req;
  req.url = url;
  req.headers = headers;
  req.maxResponseBytes = kMaxFileAnswer;
  send(std::move(req), [done](const runtime::HttpResponse& r) {
    platform::WebResponse w;
    w.ok = r.ok;
    w.status = r.status;
    w.body = r.body;
    done(w);
  });
}

void CloudClient::cancelPending() {
  ++generation_;
  refreshWaiters_.clear();
  flushScheduled_ = false;
  writes_.clear();
  writeInFlight_ = false;
  readsWaiting_.clear();
  writesAnswered_ = writesQueued_;
}

}  // namespace services
