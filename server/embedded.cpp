#include "server/embedded.h"

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "server/ghosts.h"
#include "server/nickname.h"
#include "server/rules.h"
#include "server/store.h"
#include "server/tokens.h"

namespace server {
namespace {

using nlohmann::json;

constexpr size_t kMaxEventsPerBatch = 100;
constexpr size_t kMaxParams = 25;
constexpr size_t kMaxHouseAdBytes = 8 * 1024 * 1024;

const char* kJson = "application/json";

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", code}, {"message", message}}.dump(), kJson);
}

const char* defaultCode(int status) {
  switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 403: return "permission_denied";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 413: return "payload_too_large";
    case 414: return "uri_too_long";
    case 429: return "rate_limited";
    case 503: return "unavailable";
    default: return status >= 500 ? "internal" : "error";
  }
}

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isEventName(const std::string& s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s)
    if (!nameChar(c)) return false;
  return true;
}

// A bare file name, as the game accepts one: no separator, no control character, so a parent
// step could only be the whole name, and hidden files (which also covers "." and "..") are
// never house ads.
bool isBareFileName(const std::string& s) {
  if (s.empty() || s.size() > 200 || s[0] == '.') return false;
  for (unsigned char c : s)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string contentTypeFor(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "json") return kJson;
  return "application/octet-stream";
}

// Per-process token buckets. Several processes each apply their own limit, so a client
// behind a balancer may get up to N times the rate; the bound still holds per process.
class RateLimiter {
 public:
  explicit RateLimiter(RateLimit r) : r_(r) {}
  bool allow(const std::string& key, double nowS) {
    if (r_.perSecond <= 0) return true;
    std::lock_guard lock(mu_);
    if (buckets_.size() > 100000) prune(nowS);
    auto [it, fresh] = buckets_.try_emplace(key, Bucket{r_.burst, nowS});
    Bucket& b = it->second;
    if (!fresh) {
      b.tokens = std::min(r_.burst, b.tokens + (nowS - b.at) * r_.perSecond);
      b.at = nowS;
    }
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
  }

 private:
  struct Bucket {
    double tokens, at;
  };
  void prune(double nowS) {
    // Buckets that have refilled completely carry no information.
    for (auto it = buckets_.begin(); it != buckets_.end();)
      it = (nowS - it->second.at) * r_.perSecond + it->second.tokens >= r_.burst ? buckets_.erase(it)
                                                                                 : std::next(it);
  }
  RateLimit r_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace

struct EmbeddedServer::Impl {
  ServerOptions opt;
  std::unique_ptr<Store> store;
  std::unique_ptr<TokenSigner> signer;
  std::unique_ptr<RateLimiter> limiter;
  httplib::Server http;
  std::thread thread;
  int port = 0;
  int listenFd = -1;
  bool started = false;
  std::mutex waitMu;
  std::condition_variable waitCv;
  bool stopped = false;

  std::int64_t nowMs() const {
    if (opt.clockMs) return opt.clockMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void log(const std::string& m) const {
    if (opt.log) opt.log(m);
    else std::cerr << "zanmora-server: " << m << std::endl;
  }

  std::optional<std::string> bearerUid(const httplib::Request& req) const {
    auto h = req.get_header_value("Authorization");
    if (h.rfind("Bearer ", 0) != 0) return std::nullopt;
    return signer->verify(h.substr(7), nowMs() / 1000);
  }

  // The current word list: the operator's configs value when present, else the built-in one.
  std::vector<std::string> bannedWords() {
    auto cfg = store->get("", "configs");
    return bannedWordsFor(cfg ? &*cfg : nullptr);
  }

  bool requireUser(const httplib::Request& req, httplib::Response& res, std::string& uid) {
    if (!req.has_header("Authorization")) {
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

  // httplib bounds every body by the larger analytics limit; the rest are held to the smaller.
  bool tooLarge(const httplib::Request& req, httplib::Response& res) const {
    if (req.body.size() <= opt.maxBodyBytes) return false;
    sendError(res, 413, "payload_too_large", "the request body is too large");
    return true;
  }

  void signInAnonymous(httplib::Response& res) {
    std::string uid = randomToken(21).substr(0, 28);
    std::string refresh = randomToken(32);
    store->createAccount(uid, sha256Hex(refresh), nowMs());
    res.set_content(tokenAnswer(uid, refresh).dump(), kJson);
  }

  json tokenAnswer(const std::string& uid, const std::string& refresh) {
    std::int64_t now = nowMs() / 1000;
    return {{"uid", uid},
            {"idToken", signer->sign(uid, now, now + opt.tokenLifetimeS)},
            {"refreshToken", refresh},
            {"expiresIn", opt.tokenLifetimeS}};
  }

  void routes() {
    http.set_payload_max_length(std::max(opt.maxBodyBytes, opt.maxAnalyticsBodyBytes));
    http.set_keep_alive_timeout(2);
    http.set_tcp_nodelay(true);  // answers go out whole; no 40 ms wait on delayed ACKs
    // A client reuses its connection for many requests; rotating now and then lets connections
    // queued beyond the thread count get a turn.
    http.set_keep_alive_max_count(200);
    http.set_read_timeout(5);
    http.set_write_timeout(5);
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, which would let another process
    // bind the same port and take part of our connections.
    http.set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listenFd = sock;
    });
    int threads = opt.threads > 0 ? opt.threads : 32;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };

    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      auto uid = bearerUid(req);
      std::string key = uid ? "u:" + *uid : "a:" + req.remote_addr;
      if (!limiter->allow(key, static_cast<double>(nowMs()) / 1000.0)) {
        res.set_header("Retry-After", "1");
        sendError(res, 429, "rate_limited", "too many requests; slow down");
        return httplib::Server::HandlerResponse::Handled;
      }
      // httplib refuses a POST that carries no length before any handler runs; a sign-in
      // has no body, so `curl -X POST …/v1/auth/anonymous` is answered here.
      if (req.method == "POST" && req.path == "/v1/auth/anonymous" && !req.has_header("Content-Length") &&
          !req.has_header("Transfer-Encoding")) {
        signInAnonymous(res);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) {
        std::string message = res.status == 413   ? "the request body is too large"
                              : res.status == 404 ? "no such endpoint"
                              : res.status == 400 ? "malformed request (a body needs a Content-Length)"
                                                  : "the request was refused";
        sendError(res, res.status, defaultCode(res.status), message);
      }
    });
    http.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
      try {
        std::rethrow_exception(ep);
      } catch (const StoreError& e) {
        log(std::string("store: ") + e.what());
        sendError(res, 503, "unavailable", "the store is unavailable; try again");
      } catch (const std::exception& e) {
        log(std::string("internal: ") + e.what());
        sendError(res, 500, "internal", "internal error");
      } catch (...) {
        sendError(res, 500, "internal", "internal error");
      }
    });

    http.Post("/v1/auth/anonymous", [this](const httplib::Request& req, httplib::Response& res) {
      if (tooLarge(req, res)) return;
      signInAnonymous(res);
    });

    http.Post("/v1/auth/token", [this](const httplib::Request& req, httplib::Response& res) {
      if (tooLarge(req, res)) return;
      auto body = json::parse(req.body, nullptr, false);
      std::string refresh;
      if (body.is_object()) {
        for (const char* k : {"refreshToken", "refresh_token"})
          if (body.contains(k) && body[k].is_string()) refresh = body[k].get<std::string>();
      }
      if (refresh.empty() || refresh.size() > 256)
        return sendError(res, 400, "bad_request", "expected {\"refreshToken\": \"…\"}");
      auto uid = store->accountByRefreshHash(sha256Hex(refresh));
      if (!uid) return sendError(res, 401, "invalid_refresh_token", "unknown refresh token");
      res.set_content(tokenAnswer(*uid, refresh).dump(), kJson);
    });

    http.Get("/app/date", [this](const httplib::Request& req, httplib::Response& res) {
      std::string uid;
      if (!requireUser(req, res, uid)) return;
      res.set_content(json{{"timestamp", nowMs()}}.dump(), kJson);
    });

    http.Get(R"(/houseAd/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      if (!isBareFileName(name)) return sendError(res, 400, "bad_name", "house-ad files are bare names");
      if (opt.houseAdsDir.empty()) return sendError(res, 404, "not_found", "no such file");
      std::string path = opt.houseAdsDir + "/" + name;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return sendError(res, 404, "not_found", "no such file");
      if (static_cast<size_t>(st.st_size) > kMaxHouseAdBytes)
        return sendError(res, 404, "not_found", "no such file");
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      if (!in) return sendError(res, 404, "not_found", "no such file");
      res.set_content(ss.str(), contentTypeFor(name).c_str());
    });

    http.Post("/v1/analytics", [this](const httplib::Request& req, httplib::Response& res) {
      std::string uid;
      if (!requireUser(req, res, uid)) return;
      auto body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) return sendError(res, 400, "bad_request", "expected a JSON object");
      std::vector<AnalyticsEvent> events;
      std::vector<std::pair<std::string, std::string>> props;
      for (const auto& [k, _] : body.items())
        if (k != "events" && k != "userProperties")
          return sendError(res, 400, "bad_request", "unexpected field '" + k.substr(0, 40) + "'");
      if (body.contains("events")) {
        const auto& ev = body["events"];
        if (!ev.is_array() || ev.size() > kMaxEventsPerBatch)
          return sendError(res, 400, "bad_request", "events must be an array of at most 100");
        for (const auto& e : ev) {
          if (!e.is_object() || !e.contains("name") || !e["name"].is_string() ||
              !isEventName(e["name"].get<std::string>()))
            return sendError(res, 400, "bad_request", "each event needs a name of [A-Za-z0-9_]{1,40}");
          // Checked in place: copying a deeply nested value would recurse once per level.
          static const json kNoParams = json::object();
          const json& params = e.contains("params") ? e["params"] : kNoParams;
          if (!params.is_object() || params.size() > kMaxParams)
            return sendError(res, 400, "bad_request", "params must be an object of at most 25");
          for (const auto& [pk, pv] : params.items()) {
            bool scalar = pv.is_number() || pv.is_boolean() ||
                          (pv.is_string() && pv.get_ref<const std::string&>().size() <= 256);
            if (!isEventName(pk) || !scalar)
              return sendError(res, 400, "bad_request", "bad parameter '" + pk.substr(0, 40) + "'");
          }
          events.push_back({e["name"].get<std::string>(), params.dump()});
        }
      }
      if (body.contains("userProperties")) {
        const auto& up = body["userProperties"];
        if (!up.is_object() || up.size() > kMaxParams)
          return sendError(res, 400, "bad_request", "userProperties must be an object of at most 25");
        for (const auto& [pk, pv] : up.items()) {
          if (!isEventName(pk) || !pv.is_string() || pv.get_ref<const std::string&>().size() > 256)
            return sendError(res, 400, "bad_request", "bad user property '" + pk.substr(0, 40) + "'");
          props.emplace_back(pk, pv.get<std::string>());
        }
      }
      store->appendAnalytics(uid, events, props, nowMs(), opt.analyticsKeepPerUser);
      res.set_content(json{{"accepted", events.size()}}.dump(), kJson);
    });

    http.Get(R"(/v1/db/(.*))", [this](const httplib::Request& req, httplib::Response& res) { dbGet(req, res); });
    http.Put(R"(/v1/db/(.*))", [this](const httplib::Request& req, httplib::Response& res) { dbPut(req, res); });
    http.Delete(R"(/v1/db/(.*))",
                [this](const httplib::Request& req, httplib::Response& res) { dbDelete(req, res); });
  }

  std::optional<NodePath> path(const httplib::Request& req, httplib::Response& res) {
    auto p = parseDbPath(req.matches[1]);
    if (!p) sendError(res, 403, "permission_denied", "this path is not part of the database");
    return p;
  }

  // The query as sent: httplib's own parser splits a value at a second '=' and keeps the
  // first of repeated keys, so "limitToLast=5 OR 1=1" would pass as a number.
  static bool rawQuery(const httplib::Request& req, std::map<std::string, std::string>& out) {
    auto q = req.target.find('?');
    if (q == std::string::npos) return true;
    std::string query = req.target.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t amp = query.find('&', start);
      std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      if (!pair.empty()) {
        auto eq = pair.find('=');
        std::string k = httplib::detail::decode_url(pair.substr(0, eq), true);
        std::string v = eq == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(eq + 1), true);
        if (!out.emplace(k, v).second) return false;
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    return true;
  }

  static std::string unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
  }

  void dbGet(const httplib::Request& req, httplib::Response& res) {
    std::string uid;
    if (!requireUser(req, res, uid)) return;
    auto p = path(req, res);
    if (!p) return;
    bool list = p->kind == NodeKind::UserList || p->kind == NodeKind::AllTimeList ||
                p->kind == NodeKind::TodayList;
    std::map<std::string, std::string> query;
    if (!rawQuery(req, query)) return sendError(res, 400, "bad_query", "a query parameter is repeated");
    const bool ordered = query.count("orderBy") > 0, limited = query.count("limitToLast") > 0;
    if (!list) {
      if (ordered || limited)
        return sendError(res, 400, "bad_query", "only lists can be ordered");
      auto v = store->get(p->parent, p->key);
      res.set_content(v ? *v : "null", kJson);
      return;
    }
    if (!ordered || !limited)
      return sendError(res, 400, "bad_query", "lists are read with orderBy=FIELD&limitToLast=N");
    auto field = orderFieldFromName(unquote(query["orderBy"]));
    if (!field || !orderableBy(p->kind, *field))
      return sendError(res, 400, "bad_query", "this list cannot be ordered by that field");
    const std::string limitText = query["limitToLast"];
    int limit = 0;
    if (limitText.empty() || limitText.size() > 4 ||
        limitText.find_first_not_of("0123456789") != std::string::npos ||
        (limit = std::stoi(limitText)) < 1 || limit > kMaxQueryLimit)
      return sendError(res, 400, "bad_query", "limitToLast must be 1..1000");
    auto rows = store->lastByField(p->parent, *field, limit);
    std::string out = "[";
    out.reserve(rows.size() * 160 + 2);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i) out += ',';
      out += "{\"key\":";
      out += json(rows[i].key).dump();
      out += ",\"value\":";
      out += rows[i].value;
      out += '}';
    }
    out += ']';
    res.set_content(std::move(out), kJson);
  }

  bool ownRecord(const NodePath& p, const std::string& uid, httplib::Response& res) {
    bool record = p.kind == NodeKind::UserRecord || p.kind == NodeKind::AllTimeRecord ||
                  p.kind == NodeKind::TodayRecord;
    if (!record) {
      sendError(res, 403, "permission_denied",
                p.kind == NodeKind::Configs ? "configs is read-only" : "lists cannot be written whole");
      return false;
    }
    if (p.key != uid) {
      sendError(res, 403, "permission_denied", "a player writes only its own records");
      return false;
    }
    return true;
  }

  void dbPut(const httplib::Request& req, httplib::Response& res) {
    if (tooLarge(req, res)) return;
    std::string uid;
    if (!requireUser(req, res, uid)) return;
    auto p = path(req, res);
    if (!p || !ownRecord(*p, uid, res)) return;
    auto body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return sendError(res, 400, "bad_json", "the body is not JSON");
    OrderValues order;
    if (auto why = validateRecord(*p, body, bannedWords(), order))
      return sendError(res, 400, "invalid_record", *why);
    std::string text = body.dump();
    store->put(p->parent, p->key, text, order, nowMs());
    res.set_content(text, kJson);
  }

  void dbDelete(const httplib::Request& req, httplib::Response& res) {
    std::string uid;
    if (!requireUser(req, res, uid)) return;
    auto p = path(req, res);
    if (!p || !ownRecord(*p, uid, res)) return;
    store->remove(p->parent, p->key);
    res.set_content("null", kJson);
  }
};

EmbeddedServer::EmbeddedServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
}

EmbeddedServer::~EmbeddedServer() { stop(); }

bool EmbeddedServer::start(std::string* error) {
  Impl& s = *impl_;
  if (s.started) return true;
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  try {
    if (!s.opt.dataDir.empty()) {
      std::error_code ec;
      if (std::filesystem::create_directories(s.opt.dataDir, ec))
        ::chmod(s.opt.dataDir.c_str(), 0700);  // the token secret lives here
      struct stat st {};
      if (::stat(s.opt.dataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("cannot use data directory " + s.opt.dataDir);
    }
    s.store = openStore(s.opt.store, s.opt.dataDir);
    s.store->migrate();
    s.signer = std::make_unique<TokenSigner>(loadOrCreateSecret(s.opt.dataDir));
    s.limiter = std::make_unique<RateLimiter>(s.opt.rate);
    if (s.opt.ghostsWhenEmpty > 0 && playerListsEmpty(*s.store))
      seedGhosts(*s.store, s.opt.ghostsWhenEmpty, s.nowMs(), s.bannedWords());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  s.routes();
  if (s.opt.port == 0) s.port = s.http.bind_to_any_port(s.opt.host);
  else s.port = s.http.bind_to_port(s.opt.host, s.opt.port) ? s.opt.port : -1;
  if (s.port <= 0) return fail("cannot listen on " + s.opt.host + ":" + std::to_string(s.opt.port));
  // httplib listens with a backlog of 5; a crowd of clients reconnecting at once would see
  // dropped connection attempts and one-second retries. Linux lets us raise it in place.
  if (s.listenFd >= 0) ::listen(s.listenFd, SOMAXCONN);
  s.started = true;
  s.stopped = false;
  s.thread = std::thread([&s] { s.http.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so do not return before it does.
  while (!s.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void EmbeddedServer::stop() {
  Impl& s = *impl_;
  if (!s.started) return;
  s.http.stop();
  if (s.thread.joinable()) s.thread.join();
  s.started = false;
  {
    std::lock_guard lock(s.waitMu);
    s.stopped = true;
  }
  s.waitCv.notify_all();
}

void EmbeddedServer::wait() {
  Impl& s = *impl_;
  std::unique_lock lock(s.waitMu);
  s.waitCv.wait(lock, [&] { return s.stopped || !s.started; });
}

bool EmbeddedServer::running() const { return impl_->started; }
int EmbeddedServer::port() const { return impl_->port; }
std::string EmbeddedServer::baseUrl() const {
  return "http://" + impl_->opt.host + ":" + std::to_string(impl_->port);
}
Store& EmbeddedServer::store() { return *impl_->store; }

}  // namespace server
