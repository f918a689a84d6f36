/*
 * Decides whether a request, a sign-up or a batch of analytics events may go ahead, by charging
 * token buckets kept in process memory, Postgres or Redis. Limiter picks the bucket names, costs
 * and rates; a store refills the bucket for the time passed, caps it at the burst and charges it
 * if enough is left. That arithmetic is the same in the C++, SQL and Lua forms, so a change to one
 * belongs in the others too. A store reports failure by throwing, and Limiter then lets the caller
 * through.
 */
#include "server/limits.h"

#include <arpa/inet.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "server/sql.h"
#include "server/store.h"

namespace server {
namespace {

// Time stamps are in milliseconds, so 5 per second becomes 0.005 tokens per millisecond.
double perMs(const RateLimit& r) { return r.perSecond / 1000.0; }

// How long an untouched bucket takes to fill up again; after that it carries nothing.
std::int64_t refillMs(const RateLimit& r) {
  // Rounded up so that a bucket is not taken for full too early: a burst of 10 at 3 per second
  // gives 3334 ms.
  return r.perSecond > 0 ? static_cast<std::int64_t>(std::ceil(r.burst / r.perSecond * 1000.0)) : 0;
}

// The mutex is held for the whole take, so refill and charge are one step for the threads of this
// process.
class MemoryBuckets final : public BucketStore {
 public:
  bool take(const std::string& key, double cost, const RateLimit& r, std::int64_t nowMs) override {
    std::lock_guard lock(mu_);
    // Pruning walks the whole map under the lock, hence the high threshold. It comes before the
    // lookup, since erasing afterwards could remove the entry in use.
    if (buckets_.size() > 200000) prune(nowMs);
    // A key not seen before starts with a full burst; an existing entry is left as it is.
    auto [it, fresh] = buckets_.try_emplace(key, Bucket{r.burst, nowMs, refillMs(r)});
    Bucket& b = it->second;
    // When the clock steps back, neither the tokens nor the time stamp move, so no span is
    // credited twice.
    if (!fresh && nowMs > b.at) {
      b.tokens = std::min(r.burst, b.tokens + static_cast<double>(nowMs - b.at) * perMs(r));
      b.at = nowMs;
    }
    // A refusal costs nothing and keeps the refill. A cost above the burst is never granted,
    // however long the caller waits.
    if (b.tokens < cost) return false;
    b.tokens -= cost;
    return true;
  }

 private:
  struct Bucket {
    double tokens;
    // The time from empty to full, whatever the level at the last take, so prune may keep a bucket
    // longer than needed but does not drop one that is still filling.
    std::int64_t at, fullAfterMs;
  };
  void prune(std::int64_t nowMs) {
    for (auto it = buckets_.begin(); it != buckets_.end();)
      it = nowMs - it->second.at >= it->second.fullAfterMs ? buckets_.erase(it) : std::next(it);
  }
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// A small pool, so a request never waits for another's round trip to the shared store.
template <class Conn>
class Pool {
 public:
  using Open = std::function<std::unique_ptr<Conn>()>;
  explicit Pool(Open open) : open_(std::move(open)) {}
  template <class F>
  auto with(F&& f) {
    // The connection belongs to this call alone while f runs, and the lock is released before any
    // network work starts.
    std::unique_ptr<Conn> c;
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        c = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    // The number of connections in use has no cap here; only the idle ones kept afterwards are
    // limited.
    if (!c) c = open_();
    // The result is stored, so f must return a value; callers with nothing to report return 0.
    auto result = f(*c);  // a connection that threw is dropped with the exception
    std::lock_guard lock(mu_);
    // Past 32 idle connections, this one is closed when c goes out of scope, after the lock has
    // been released.
    if (idle_.size() < 32) idle_.push_back(std::move(c));
    return result;
  }

 private:
  Open open_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

// The row carries the outcome of its last take in the granted column, because RETURNING reports
// the new row and could not tell afterwards whether the cost was paid. Each SET expression reads
// the old row, which is why the refill formula is repeated. With burst 10, cost 1 and 0.002 tokens
// per ms, a row with 4 tokens at 1000 ms taken at 2000 ms refills to 6, stores 5 and grants.
class PostgresBuckets final : public BucketStore {
 public:
  explicit PostgresBuckets(std::string url)
      : pool_([url] { return sql::openPostgres(url); }) {}

  bool take(const std::string& key, double cost, const RateLimit& r, std::int64_t nowMs) override {
    // The order matches $1 to $5: bucket, burst, cost, now, tokens per millisecond.
    return run(kTake, {key, r.burst, cost, nowMs, perMs(r)}, nowMs);
  }

  // The two buckets are charged independently: if one refuses, the other has still paid, and the
  // answer is false.
  bool takeBoth(const Take& first, const Take& second, std::int64_t nowMs) override {
    // Both upserts in one statement: one round trip per request instead of two.
    static const std::string kBoth = "WITH t0 AS (" + renumber(kTake, 0) + "), t1 AS (" + renumber(kTake, 5) +
                                     ") SELECT (SELECT granted FROM t0) AND (SELECT granted FROM t1)";
    return run(kBoth,
               {first.bucket, first.rate.burst, first.cost, nowMs, perMs(first.rate), second.bucket,
                second.rate.burst, second.cost, nowMs, perMs(second.rate)},
               nowMs);
  }

 private:
  // One statement: the row lock of the upsert makes refill-and-take atomic across servers.
  static constexpr const char* kTake =
      "INSERT INTO rate_buckets(bucket, tokens, at_ms, granted) "
      "VALUES($1, CASE WHEN CAST($2 AS DOUBLE PRECISION) >= CAST($3 AS DOUBLE PRECISION) "
      "THEN CAST($2 AS DOUBLE PRECISION) - CAST($3 AS DOUBLE PRECISION) ELSE CAST($2 AS DOUBLE PRECISION) END, "
      "CAST($4 AS BIGINT), "
      "CAST($2 AS DOUBLE PRECISION) >= CAST($3 AS DOUBLE PRECISION)) "
      "ON CONFLICT(bucket) DO UPDATE SET "
      "tokens = CASE WHEN LEAST(CAST($2 AS DOUBLE PRECISION), rate_buckets.tokens + "
      "GREATEST(0, CAST($4 AS BIGINT) - rate_buckets.at_ms) * CAST($5 AS DOUBLE PRECISION)) >= "
      "CAST($3 AS DOUBLE PRECISION) THEN LEAST(CAST($2 AS DOUBLE PRECISION), rate_buckets.tokens + "
      "GREATEST(0, CAST($4 AS BIGINT) - rate_buckets.at_ms) * CAST($5 AS DOUBLE PRECISION)) - "
      "CAST($3 AS DOUBLE PRECISION) ELSE LEAST(CAST($2 AS DOUBLE PRECISION), rate_buckets.tokens + "
      "GREATEST(0, CAST($4 AS BIGINT) - rate_buckets.at_ms) * CAST($5 AS DOUBLE PRECISION)) END, "
      "granted = LEAST(CAST($2 AS DOUBLE PRECISION), rate_buckets.tokens + "
      "GREATEST(0, CAST($4 AS BIGINT) - rate_buckets.at_ms) * CAST($5 AS DOUBLE PRECISION)) >= "
      "CAST($3 AS DOUBLE PRECISION), "
      "at_ms = GREATEST(rate_buckets.at_ms, CAST($4 AS BIGINT)) "
      "RETURNING granted";

  // The statement with its parameters shifted by `by` ($1 becomes $(1 + by)).
  static std::string renumber(const std::string& text, int by) {
    // Shifted by 5, "$4" becomes "$9", so the second upsert reads the second group of five
    // parameters.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '$' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
        size_t j = i + 1;
        int n = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) n = n * 10 + (text[j++] - '0');
        out += '$' + std::to_string(n + by);
        // Stops on the last digit, because the loop's own increment steps past it.
        i = j - 1;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  bool run(const std::string& sql, const std::vector<sql::Value>& params, std::int64_t nowMs) {
    try {
      bool granted = pool_.with([&](sql::Connection& c) {
        auto rows = c.query(sql, params);
        // The boolean arrives as the text "t"; a missing row or a null counts as refused.
        return !rows.empty() && rows[0][0] && *rows[0][0] == "t";
      });
      if (nowMs - lastPruneMs_ > 60000) {
        // Set before the DELETE, so a failing clean-up is not repeated by each request that
        // follows.
        lastPruneMs_ = nowMs;
        // Buckets idle for a day are full again under any limit we set.
        pool_.with([&](sql::Connection& c) {
          c.query("DELETE FROM rate_buckets WHERE at_ms < $1", {nowMs - 86400000});
          return 0;
        });
      }
      return granted;
    } catch (const StoreError& e) {
      throw std::runtime_error(e.what());
    }
  }

  Pool<sql::Connection> pool_;
  // Atomic because requests on several threads read and set it without a lock.
  std::atomic<std::int64_t> lastPruneMs_{0};
};

// Owns the connection, including one that failed to connect: hiredis can return a context that
// holds only an error, and it must be freed too.
struct RedisContext {
  redisContext* c = nullptr;
  ~RedisContext() {
    if (c) redisFree(c);
  }
};

// Frees the reply on each way out, also when an exception is thrown while its error text is being
// read.
struct RedisReply {
  redisReply* r;
  ~RedisReply() {
    if (r) freeReplyObject(r);
  }
};

// The defaults stand for whatever the URL leaves out.
struct RedisTarget {
  std::string host = "127.0.0.1", password;
  int port = 6379, db = 0;
};

// Cuts the URL from the outside in: scheme, credentials, database, then host and port. After the
// scheme, "[::1]:6380/2" gives host ::1, port 6380 and database 2.
RedisTarget parseRedisUrl(const std::string& url) {
  const std::string scheme = "redis://";
  if (url.rfind(scheme, 0) != 0) throw std::runtime_error("a Redis URL starts with redis://");
  RedisTarget t;
  std::string rest = url.substr(scheme.size());
  // The last '@' ends the credentials, so a password may contain '@' itself. They are removed
  // before the search for '/', so it may contain that as well.
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string auth = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // A user name before the first colon is dropped; without a colon the whole text is the
    // password.
    auto colon = auth.find(':');
    t.password = colon == std::string::npos ? auth : auth.substr(colon + 1);
  }
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    std::string db = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    if (!db.empty()) {
      // Two digits at most, which also keeps stoi from overflowing.
      if (db.size() > 2 || db.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("the Redis database must be a number");
      t.db = std::stoi(db);
    }
  }
  std::string port;
  // An IPv6 address has colons of its own, so the brackets show where it ends and the port begins.
  if (!rest.empty() && rest.front() == '[') {  // [v6 address]:port
    auto close = rest.find(']');
    if (close == std::string::npos) throw std::runtime_error("bad host in the Redis URL");
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') throw std::runtime_error("bad host in the Redis URL");
      port = rest.substr(close + 2);
      if (port.empty()) throw std::runtime_error("bad port in the Redis URL");
    }
    rest = rest.substr(1, close - 1);
  } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    if (port.empty()) throw std::runtime_error("bad port in the Redis URL");
  }
  if (!port.empty()) {
    // Length and digits are tested first, so stoi sees at most 99999 and cannot throw.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 ||
        std::stoi(port) > 65535)
      throw std::runtime_error("bad port in the Redis URL");
    t.port = std::stoi(port);
  }
  if (!rest.empty()) t.host = rest;
  return t;
}

// Refill and take in one script, so it runs atomically inside Redis; the key expires once the
// bucket would be full again, so idle buckets cost nothing.
const char kRedisTake[] = R"(
local b = redis.call('HMGET', KEYS[1], 't', 'at')
local burst, cost, now, perMs = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4])
local tokens, at = tonumber(b[1]), tonumber(b[2])
if tokens == nil or at == nil then tokens = burst; at = now end
if now > at then tokens = math.min(burst, tokens + (now - at) * perMs); at = now end
local ok = 0
if tokens >= cost then tokens = tokens - cost; ok = 1 end
redis.call('HSET', KEYS[1], 't', string.format('%.17g', tokens), 'at', string.format('%d', at))
redis.call('PEXPIRE', KEYS[1], ARGV[5])
return ok
)";

// The same for two buckets in one call (KEYS[1], KEYS[2]; ARGV in fives), both charged.
const char kRedisTakeBoth[] = R"(
local all = 1
for i = 1, 2 do
  local o = (i - 1) * 5
  local b = redis.call('HMGET', KEYS[i], 't', 'at')
  local burst, cost, now, perMs = tonumber(ARGV[o + 1]), tonumber(ARGV[o + 2]), tonumber(ARGV[o + 3]), tonumber(ARGV[o + 4])
  local tokens, at = tonumber(b[1]), tonumber(b[2])
  if tokens == nil or at == nil then tokens = burst; at = now end
  if now > at then tokens = math.min(burst, tokens + (now - at) * perMs); at = now end
  if tokens >= cost then tokens = tokens - cost else all = 0 end
  redis.call('HSET', KEYS[i], 't', string.format('%.17g', tokens), 'at', string.format('%d', at))
  redis.call('PEXPIRE', KEYS[i], ARGV[o + 5])
end
return all
)";

class RedisBuckets final : public BucketStore {
 public:
  // The pool's opener reads target_ through this, so target_ has to be declared, and thereby
  // initialised, before pool_. The connection opened here stays idle for the first request.
  explicit RedisBuckets(const std::string& url)
      : target_(parseRedisUrl(url)), pool_([this] { return connect(); }) {
    // Fail at start-up, not on the first request.
    pool_.with([](RedisContext&) { return 0; });
  }

  bool take(const std::string& key, double cost, const RateLimit& r, std::int64_t nowMs) override {
    return eval(kRedisTake, {{key, cost, r}}, nowMs);
  }

  bool takeBoth(const Take& first, const Take& second, std::int64_t nowMs) override {
    return eval(kRedisTakeBoth, {first, second}, nowMs);
  }

 private:
  // 17 significant digits bring a double back unchanged. One token per hour is about 0.00000028
  // per millisecond, which std::to_string would write as 0.000000.
  static std::string number(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
  }

  bool eval(const char* script, std::initializer_list<Take> takes, std::int64_t nowMs) {
    // EVAL takes the script, the number of keys, the keys and then the arguments. All keys must
    // come before the first group of five, which the scripts read as burst, cost, now, rate per
    // millisecond and expiry.
    std::vector<std::string> args = {"EVAL", script, std::to_string(takes.size())};
    for (const Take& t : takes) args.push_back("zanmora:rate:" + t.bucket);
    for (const Take& t : takes) {
      args.push_back(number(t.rate.burst));
      args.push_back(number(t.cost));
      args.push_back(std::to_string(nowMs));
      args.push_back(number(perMs(t.rate)));
      // At least one second, since PEXPIRE with 0 would delete the key at once.
      args.push_back(std::to_string(std::max<std::int64_t>(1000, refillMs(t.rate))));
    }
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
      // These pointers reach into args, which must not change until the command has been sent.
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    return pool_.with([&](RedisContext& ctx) {
      RedisReply reply{static_cast<redisReply*>(
          redisCommandArgv(ctx.c, static_cast<int>(argv.size()), argv.data(), lens.data()))};
      // A null reply means the connection itself failed. Throwing also keeps it out of the pool,
      // so the next call does not pick it up again.
      if (!reply.r) throw std::runtime_error(std::string("Redis: ") + (ctx.c->errstr[0] ? ctx.c->errstr : "no answer"));
      if (reply.r->type == REDIS_REPLY_ERROR) throw std::runtime_error("Redis: " + std::string(reply.r->str, reply.r->len));
      return reply.r->type == REDIS_REPLY_INTEGER && reply.r->integer == 1;
    });
  }

  std::unique_ptr<RedisContext> connect() {
    auto ctx = std::make_unique<RedisContext>();
    // One second bounds the connect and, through redisSetTimeout, each later read or write, so a
    // silent Redis holds an I/O thread only briefly.
    timeval tv{1, 0};
    ctx->c = redisConnectWithTimeout(target_.host.c_str(), target_.port, tv);
    if (!ctx->c || ctx->c->err)
      throw std::runtime_error("cannot connect to Redis at " + target_.host + ":" + std::to_string(target_.port) +
                               (ctx->c ? std::string(": ") + ctx->c->errstr : ""));
    redisSetTimeout(ctx->c, tv);
    auto command = [&](std::vector<std::string> args) {
      std::vector<const char*> argv;
      std::vector<size_t> lens;
      for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
      }
      RedisReply reply{static_cast<redisReply*>(
          redisCommandArgv(ctx->c, static_cast<int>(argv.size()), argv.data(), lens.data()))};
      // The password is never part of the message.
      if (!reply.r || reply.r->type == REDIS_REPLY_ERROR)
        throw std::runtime_error("Redis refused " + args[0] +
                                 (reply.r ? ": " + std::string(reply.r->str, reply.r->len) : ""));
    };
    // AUTH comes first because a server with a password refuses SELECT before it.
    if (!target_.password.empty()) command({"AUTH", target_.password});
    // A new connection starts on database 0, so only another one needs selecting.
    if (target_.db != 0) command({"SELECT", std::to_string(target_.db)});
    return ctx;
  }

  RedisTarget target_;
  Pool<RedisContext> pool_;
};

}  // namespace

std::unique_ptr<BucketStore> memoryBuckets() { return std::make_unique<MemoryBuckets>(); }
// Connects to nothing yet: the pool opens its first connection on the first take, unlike the Redis
// store, which throws here if it cannot connect.
std::unique_ptr<BucketStore> postgresBuckets(const std::string& url) {
  return std::make_unique<PostgresBuckets>(url);
}
std::unique_ptr<BucketStore> redisBuckets(const std::string& url) { return std::make_unique<RedisBuckets>(url); }

// Gives the name under which an address is counted. An IPv6 network usually hands a customer a
// whole /64, so counting single addresses would give one client countless buckets: ::1 becomes
// "::/64".
std::string addressBucket(const std::string& address) {
  in6_addr a6{};
  if (::inet_pton(AF_INET6, address.c_str(), &a6) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char text[INET6_ADDRSTRLEN];
    if (std::memcmp(a6.s6_addr, kMapped, 12) == 0) {
      ::inet_ntop(AF_INET, a6.s6_addr + 12, text, sizeof text);
      return text;
    }
    // Clears the lower 64 bits, the part a host picks within its network.
    std::memset(a6.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &a6, text, sizeof text);
    return std::string(text) + "/64";
  }
  // Plain IPv4, and text that is no IPv6 address, is used unchanged.
  return address;
}

Limiter::Limiter(Limits limits, std::unique_ptr<BucketStore> buckets, std::function<void(const std::string&)> log)
    : limits_(limits), buckets_(std::move(buckets)), log_(std::move(log)) {}

bool Limiter::take(const std::string& bucket, double cost, const RateLimit& rate, std::int64_t nowMs) {
  // A rate of zero or less means unlimited, and the store is not asked.
  if (rate.perSecond <= 0) return true;
  try {
    return buckets_->take(bucket, cost, rate, nowMs);
  } catch (const std::exception& e) {
    passed(e, nowMs);
    return true;
  }
}

// Limits guard the store; they do not stop the game when their own store is away.
void Limiter::passed(const std::exception& e, std::int64_t nowMs) {
  std::int64_t last = lastFailureLogMs_.load();
  // One message a minute at most: after one at 100000 ms, a failure at 130000 stays silent and one
  // at 160000 is logged. The exchange lets one thread win when several fail together.
  if (log_ && nowMs - last >= 60000 && lastFailureLogMs_.compare_exchange_strong(last, nowMs))
    log_(std::string("limits: ") + e.what() + " (requests pass unlimited meanwhile)");
}

bool Limiter::request(const std::string& address, const std::optional<std::string>& uid, std::int64_t nowMs) {
  // The per-client rate is the main switch: at zero or less, sign-ups and analytics pass unlimited
  // too.
  if (limits_.perClient.perSecond <= 0) return true;
  const std::string addr = addressBucket(address);
  // The prefixes keep the buckets apart, so a caller without a uid pays into two separate ones for
  // the same address. With a uid, the client bucket follows the user across addresses.
  const std::string byAddress = "a:" + addr, byClient = uid ? "u:" + *uid : "c:" + addr;
  if (limits_.perAddress.perSecond <= 0) return take(byClient, 1, limits_.perClient, nowMs);
  try {
    return buckets_->takeBoth({byAddress, 1, limits_.perAddress}, {byClient, 1, limits_.perClient}, nowMs);
  } catch (const std::exception& e) {
    passed(e, nowMs);
    return true;
  }
}

bool Limiter::signUp(const std::string& address, std::int64_t nowMs) {
  if (limits_.perClient.perSecond <= 0) return true;
  return take("s:" + addressBucket(address), 1, limits_.signUpsPerAddress, nowMs);
}

bool Limiter::analytics(const std::string& address, std::size_t events, std::int64_t nowMs) {
  // An empty batch would cost nothing, so it skips the store.
  if (limits_.perClient.perSecond <= 0 || events == 0) return true;
  // Each event costs one token and the batch is charged whole: 50 events against 40 tokens are
  // refused and take none.
  return take("e:" + addressBucket(address), static_cast<double>(events), limits_.analyticsPerAddress, nowMs);
}

}  // namespace server
