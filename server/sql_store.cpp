// One Store over either engine: the statements are shared, only the DDL of
// the migrations and the transaction opening differ.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/sql.h"
#include "server/store.h"

namespace server {

std::optional<OrderField> orderFieldFromName(const std::string& name) {
  if (name == "timeStamp") return OrderField::TimeStamp;
  if (name == "wins") return OrderField::Wins;
  if (name == "kills") return OrderField::Kills;
  if (name == "winsInHell") return OrderField::WinsInHell;
  return std::nullopt;
}

namespace {

using sql::Connection;
using sql::Dialect;
using sql::Value;

// Each migration: (SQLite DDL, PostgreSQL DDL). Never edit a shipped one; append.
struct Migration {
  const char* sqlite;
  const char* postgres;
};

const Migration kMigrations[] = {
    {R"(
CREATE TABLE nodes(
  parent TEXT NOT NULL, node_key TEXT NOT NULL, node_value TEXT NOT NULL,
  ord_timestamp REAL, ord_wins REAL, ord_kills REAL, ord_wins_in_hell REAL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY(parent, node_key));
CREATE INDEX nodes_by_timestamp ON nodes(parent, ord_timestamp, node_key);
CREATE INDEX nodes_by_wins ON nodes(parent, ord_wins, node_key);
CREATE INDEX nodes_by_kills ON nodes(parent, ord_kills, node_key);
CREATE INDEX nodes_by_wins_in_hell ON nodes(parent, ord_wins_in_hell, node_key);
CREATE TABLE accounts(uid TEXT PRIMARY KEY, refresh_hash TEXT NOT NULL UNIQUE, created_ms INTEGER NOT NULL);
CREATE TABLE analytics_events(id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL,
  at_ms INTEGER NOT NULL, name TEXT NOT NULL, params TEXT NOT NULL);
CREATE INDEX analytics_by_uid ON analytics_events(uid, id);
CREATE TABLE user_properties(uid TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,
  updated_ms INTEGER NOT NULL, PRIMARY KEY(uid, name));
)",
     R"(
CREATE TABLE nodes(
  parent TEXT NOT NULL, node_key TEXT NOT NULL, node_value TEXT NOT NULL,
  ord_timestamp DOUBLE PRECISION, ord_wins DOUBLE PRECISION, ord_kills DOUBLE PRECISION,
  ord_wins_in_hell DOUBLE PRECISION, updated_ms BIGINT NOT NULL,
  PRIMARY KEY(parent, node_key));
CREATE INDEX nodes_by_timestamp ON nodes(parent, ord_timestamp, node_key);
CREATE INDEX nodes_by_wins ON nodes(parent, ord_wins, node_key);
CREATE INDEX nodes_by_kills ON nodes(parent, ord_kills, node_key);
CREATE INDEX nodes_by_wins_in_hell ON nodes(parent, ord_wins_in_hell, node_key);
CREATE TABLE accounts(uid TEXT PRIMARY KEY, refresh_hash TEXT NOT NULL UNIQUE, created_ms BIGINT NOT NULL);
CREATE TABLE analytics_events(id BIGSERIAL PRIMARY KEY, uid TEXT NOT NULL,
  at_ms BIGINT NOT NULL, name TEXT NOT NULL, params TEXT NOT NULL);
CREATE INDEX analytics_by_uid ON analytics_events(uid, id);
CREATE TABLE user_properties(uid TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,
  updated_ms BIGINT NOT NULL, PRIMARY KEY(uid, name));
)"},
    // Ordered reads come from the index alone (it holds the value), and only rows that have
    // the field are indexed. Accounts remember whether they ever wrote, so idle ones can go;
    // those that already own a record are marked as writers. PostgreSQL also keeps the
    // signing secret and the rate buckets that all servers on it share.
    {R"(
DROP INDEX nodes_by_timestamp;
DROP INDEX nodes_by_wins;
DROP INDEX nodes_by_kills;
DROP INDEX nodes_by_wins_in_hell;
CREATE INDEX nodes_by_timestamp ON nodes(parent, ord_timestamp, node_key, node_value)
  WHERE ord_timestamp IS NOT NULL;
CREATE INDEX nodes_by_wins ON nodes(parent, ord_wins, node_key, node_value) WHERE ord_wins IS NOT NULL;
CREATE INDEX nodes_by_kills ON nodes(parent, ord_kills, node_key, node_value) WHERE ord_kills IS NOT NULL;
CREATE INDEX nodes_by_wins_in_hell ON nodes(parent, ord_wins_in_hell, node_key, node_value)
  WHERE ord_wins_in_hell IS NOT NULL;
ALTER TABLE accounts ADD COLUMN wrote_ms INTEGER;
UPDATE accounts SET wrote_ms = created_ms WHERE uid IN (SELECT node_key FROM nodes WHERE parent <> '');
CREATE INDEX accounts_never_wrote ON accounts(created_ms) WHERE wrote_ms IS NULL;
)",
     R"(
DROP INDEX nodes_by_timestamp;
DROP INDEX nodes_by_wins;
DROP INDEX nodes_by_kills;
DROP INDEX nodes_by_wins_in_hell;
CREATE INDEX nodes_by_timestamp ON nodes(parent, ord_timestamp, node_key) INCLUDE (node_value)
  WHERE ord_timestamp IS NOT NULL;
CREATE INDEX nodes_by_wins ON nodes(parent, ord_wins, node_key) INCLUDE (node_value) WHERE ord_wins IS NOT NULL;
CREATE INDEX nodes_by_kills ON nodes(parent, ord_kills, node_key) INCLUDE (node_value) WHERE ord_kills IS NOT NULL;
CREATE INDEX nodes_by_wins_in_hell ON nodes(parent, ord_wins_in_hell, node_key) INCLUDE (node_value)
  WHERE ord_wins_in_hell IS NOT NULL;
ALTER TABLE accounts ADD COLUMN wrote_ms BIGINT;
UPDATE accounts SET wrote_ms = created_ms WHERE uid IN (SELECT node_key FROM nodes WHERE parent <> '');
CREATE INDEX accounts_never_wrote ON accounts(created_ms) WHERE wrote_ms IS NULL;
CREATE TABLE server_secrets(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE UNLOGGED TABLE rate_buckets(bucket TEXT PRIMARY KEY, tokens DOUBLE PRECISION NOT NULL,
  at_ms BIGINT NOT NULL, granted BOOLEAN NOT NULL);
)"},
};

constexpr int kLatest = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);

const char* orderColumnQuery(OrderField f) {
  // Fixed texts: the column never comes from a request.
  switch (f) {
    case OrderField::TimeStamp:
      return "SELECT node_key, node_value FROM nodes WHERE parent=$1 AND ord_timestamp IS NOT NULL "
             "ORDER BY ord_timestamp DESC, node_key DESC LIMIT $2";
    case OrderField::Wins:
      return "SELECT node_key, node_value FROM nodes WHERE parent=$1 AND ord_wins IS NOT NULL "
             "ORDER BY ord_wins DESC, node_key DESC LIMIT $2";
    case OrderField::Kills:
      return "SELECT node_key, node_value FROM nodes WHERE parent=$1 AND ord_kills IS NOT NULL "
             "ORDER BY ord_kills DESC, node_key DESC LIMIT $2";
    case OrderField::WinsInHell:
      return "SELECT node_key, node_value FROM nodes WHERE parent=$1 AND ord_wins_in_hell IS NOT NULL "
             "ORDER BY ord_wins_in_hell DESC, node_key DESC LIMIT $2";
  }
  return "";
}

Value opt(const std::optional<double>& d) {
  if (d) return *d;
  return nullptr;
}

const char kPutNode[] =
    "INSERT INTO nodes(parent, node_key, node_value, ord_timestamp, ord_wins, ord_kills, "
    "ord_wins_in_hell, updated_ms) VALUES($1,$2,$3,$4,$5,$6,$7,$8) "
    "ON CONFLICT(parent, node_key) DO UPDATE SET node_value=excluded.node_value, "
    "ord_timestamp=excluded.ord_timestamp, ord_wins=excluded.ord_wins, "
    "ord_kills=excluded.ord_kills, ord_wins_in_hell=excluded.ord_wins_in_hell, "
    "updated_ms=excluded.updated_ms";

// The same upsert, made only while the writer's account exists. (SQLite needs the WHERE to
// tell the SELECT's end from the ON CONFLICT clause; PostgreSQL needs the types spelled out,
// since a SELECT list gives its parameters none.)
const char kPutOwnNode[] =
    "INSERT INTO nodes(parent, node_key, node_value, ord_timestamp, ord_wins, ord_kills, "
    "ord_wins_in_hell, updated_ms) SELECT CAST($1 AS TEXT), CAST($2 AS TEXT), CAST($3 AS TEXT), "
    "CAST($4 AS DOUBLE PRECISION), CAST($5 AS DOUBLE PRECISION), CAST($6 AS DOUBLE PRECISION), "
    "CAST($7 AS DOUBLE PRECISION), CAST($8 AS BIGINT) "
    "WHERE EXISTS (SELECT 1 FROM accounts WHERE uid=$9) "
    "ON CONFLICT(parent, node_key) DO UPDATE SET node_value=excluded.node_value, "
    "ord_timestamp=excluded.ord_timestamp, ord_wins=excluded.ord_wins, "
    "ord_kills=excluded.ord_kills, ord_wins_in_hell=excluded.ord_wins_in_hell, "
    "updated_ms=excluded.updated_ms";

// Many rows in one PostgreSQL statement, each column an array.
const char kPutNodes[] =
    "INSERT INTO nodes(parent, node_key, node_value, ord_timestamp, ord_wins, ord_kills, "
    "ord_wins_in_hell, updated_ms) SELECT p, k, v, t, w, ki, h, CAST($8 AS BIGINT) FROM "
    "unnest(CAST($1 AS TEXT[]), CAST($2 AS TEXT[]), CAST($3 AS TEXT[]), CAST($4 AS DOUBLE PRECISION[]), "
    "CAST($5 AS DOUBLE PRECISION[]), CAST($6 AS DOUBLE PRECISION[]), CAST($7 AS DOUBLE PRECISION[])) "
    "AS u(p, k, v, t, w, ki, h) "
    "ON CONFLICT(parent, node_key) DO UPDATE SET node_value=excluded.node_value, "
    "ord_timestamp=excluded.ord_timestamp, ord_wins=excluded.ord_wins, "
    "ord_kills=excluded.ord_kills, ord_wins_in_hell=excluded.ord_wins_in_hell, "
    "updated_ms=excluded.updated_ms";

// An element of a PostgreSQL array literal: quoted, with its quotes and backslashes escaped.
void appendArrayText(std::string& out, std::string_view s, bool first) {
  if (!first) out += ',';
  out += '"';
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
}

void appendArrayNumber(std::string& out, const std::optional<double>& d, bool first) {
  if (!first) out += ',';
  if (!d) {
    out += "NULL";
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", *d);
  out += buf;
}

std::vector<Value> putParams(const std::string& parent, const std::string& key, const std::string& json,
                             const OrderValues& o, std::int64_t nowMs) {
  return {parent, key, json, opt(o.timeStamp), opt(o.wins), opt(o.kills), opt(o.winsInHell), nowMs};
}

// A JSON string as nlohmann's dump() writes it (UTF-8 passed through).
void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

class SqlStore final : public Store {
 public:
  using Factory = std::unique_ptr<Connection> (*)(const std::string&);
  SqlStore(Factory factory, std::string target, size_t maxConnections)
      : factory_(factory), target_(std::move(target)), max_(maxConnections),
        sqlite_(factory == &sql::openSqlite) {
    // Fail early on a bad target rather than on the first request.
    { Lease probe(*this); }
    if (sqlite_ && target_ != ":memory:") checkpointer_ = std::thread([this] { checkpointLoop(); });
    // Four share the I/O threads: few enough that a commit is counted only a few times over
    // (each count retires the kept answers once more), enough that no one lock holds them all.
    if (sqlite_)
      for (size_t i = 0; i < std::clamp<size_t>(max_, 1, 4); ++i) watchers_.push_back(std::make_unique<Watcher>());
    if (!sqlite_) {
      wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_ < 0) throw StoreError("cannot make an eventfd");
      listener_ = std::thread([this] { listenLoop(); });
    }
  }

  ~SqlStore() override {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    if (checkpointer_.joinable()) checkpointer_.join();
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    if (listener_.joinable()) listener_.join();
    if (wake_ >= 0) ::close(wake_);
  }

  std::optional<std::string> get(const std::string& parent, const std::string& key) override {
    Lease c(*this);
    auto rows = c->query("SELECT node_value FROM nodes WHERE parent=$1 AND node_key=$2", {parent, key});
    if (rows.empty() || !rows[0][0]) return std::nullopt;
    return rows[0][0];
  }

  void put(const std::string& parent, const std::string& key, const std::string& json,
           const OrderValues& o, std::int64_t nowMs) override {
    WriteLease c(*this);
    c->query(kPutNode, putParams(parent, key, json, o, nowMs));
    nodesChanged(*c);
  }

  bool putOwn(const std::string& uid, const std::string& parent, const std::string& key,
              const std::string& json, const OrderValues& o, std::int64_t nowMs) override {
    WriteLease c(*this);
    // Marked first: an expiry sweep after this keeps the account, one before it leaves no
    // account for the write below, which then stores nothing.
    c->query("UPDATE accounts SET wrote_ms=$2 WHERE uid=$1 AND wrote_ms IS NULL", {uid, nowMs});
    auto params = putParams(parent, key, json, o, nowMs);
    params.emplace_back(uid);
    c->query(kPutOwnNode, params);
    if (c->changes() == 0) return false;
    nodesChanged(*c);
    return true;
  }

  void putMany(const std::vector<PutItem>& items, std::int64_t nowMs) override {
    if (items.empty()) return;
    WriteLease c(*this);
    Transaction tx(*c);
    if (c->dialect() == Dialect::Sqlite) {
      for (const auto& it : items) c->query(kPutNode, putParams(it.parent, it.key, it.json, it.order, nowMs));
    } else {
      // A round trip per row would cost more than the rows: PostgreSQL takes them as arrays.
      // One statement may not touch a row twice, so a later put of the same node wins here.
      std::unordered_map<std::string, size_t> last;
      for (size_t i = 0; i < items.size(); ++i) last[items[i].parent + '\0' + items[i].key] = i;
      constexpr size_t kRowsPerStatement = 2000;
      std::vector<size_t> rows;
      for (size_t i = 0; i < items.size(); ++i)
        if (last[items[i].parent + '\0' + items[i].key] == i) rows.push_back(i);
      for (size_t from = 0; from < rows.size(); from += kRowsPerStatement) {
        std::string cols[7];
        for (auto& col : cols) col = "{";
        for (size_t r = from; r < std::min(rows.size(), from + kRowsPerStatement); ++r) {
          const PutItem& it = items[rows[r]];
          const std::optional<double>* ords[] = {&it.order.timeStamp, &it.order.wins, &it.order.kills,
                                                 &it.order.winsInHell};
          const bool first = r == from;
          appendArrayText(cols[0], it.parent, first);
          appendArrayText(cols[1], it.key, first);
          appendArrayText(cols[2], it.json, first);
          for (int k = 0; k < 4; ++k) appendArrayNumber(cols[3 + k], *ords[k], first);
        }
        for (auto& col : cols) col += '}';
        c->query(kPutNodes, {cols[0], cols[1], cols[2], cols[3], cols[4], cols[5], cols[6], nowMs});
      }
    }
    tx.commit();
    nodesChanged(*c);
  }

  bool remove(const std::string& parent, const std::string& key) override {
    WriteLease c(*this);
    c->query("DELETE FROM nodes WHERE parent=$1 AND node_key=$2", {parent, key});
    if (c->changes() == 0) return false;
    nodesChanged(*c);
    return true;
  }

  std::vector<Child> lastByField(const std::string& parent, OrderField field, int limit) override {
    Lease c(*this);
    auto rows = c->query(orderColumnQuery(field), {parent, static_cast<std::int64_t>(limit)});
    std::vector<Child> out;
    out.reserve(rows.size());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      out.push_back({(*it)[0].value_or(""), (*it)[1].value_or("null")});
    return out;
  }

  std::string lastByFieldJson(const std::string& parent, OrderField field, int limit) override {
    // The engine gives the last rows newest first. Each is written as its JSON element into a
    // buffer this thread keeps, and the elements are then laid into the answer oldest first in
    // one block copy each: no value is parsed, no string made per row.
    thread_local std::string elements;
    thread_local std::vector<std::pair<size_t, size_t>> spans;
    elements.clear();
    spans.clear();
    {
      Lease c(*this);
      c->each(orderColumnQuery(field), {parent, static_cast<std::int64_t>(limit)},
              [&](const std::string_view* cols, size_t n) {
                if (n < 2) return;
                const size_t start = elements.size();
                elements += "{\"key\":";
                appendJsonString(elements, cols[0]);
                elements += ",\"value\":";
                elements.append(cols[1].empty() ? std::string_view("null") : cols[1]);
                elements += '}';
                spans.emplace_back(start, elements.size());
              });
    }
    std::string out;
    out.reserve(elements.size() + spans.size() + 2);
    out += '[';
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      if (it != spans.rbegin()) out += ',';
      out.append(elements, it->first, it->second - it->first);
    }
    out += ']';
    return out;
  }

  std::int64_t nodesVersion() override {
    if (!sqlite_) {
      // Deaf to other servers' writes: no answer may be kept, so each read gets a number of
      // its own that no kept answer carries.
      if (!hearing_.load()) return --deafVersion_;
      return version_.load();
    }
    if (target_ == ":memory:") return version_.load();
    // Connections of their own that never write: the data_version of each moves with every
    // commit of any other connection, in this process or another. The I/O threads share them
    // out, so no one lock is taken by all; the first to see a move since its connection last
    // looked counts it for everyone. That is enough: any commit before this call is seen by
    // the first look on each connection after it, and that look counts it after every number
    // handed out before the commit.
    thread_local const unsigned slot = nextWatcherSlot_++;
    Watcher& w = *watchers_[slot % watchers_.size()];
    std::lock_guard lock(w.mu);
    try {
      if (!w.conn) {
        w.conn = factory_(target_);
        w.looked = false;  // a fresh connection knows nothing of what went before
      }
      auto rows = w.conn->query("PRAGMA data_version");
      const std::int64_t seen = rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
      if (!w.looked || seen != w.seen) ++version_;
      w.seen = seen;
      w.looked = true;
    } catch (const StoreError&) {
      w.conn.reset();
      throw;
    }
    return version_.load();
  }

  void createAccount(const std::string& uid, const std::string& refreshHash,
                     std::int64_t nowMs) override {
    WriteLease c(*this);
    c->query("INSERT INTO accounts(uid, refresh_hash, created_ms) VALUES($1,$2,$3)",
             {uid, refreshHash, nowMs});
  }

  std::optional<std::string> accountByRefreshHash(const std::string& refreshHash) override {
    Lease c(*this);
    auto rows = c->query("SELECT uid FROM accounts WHERE refresh_hash=$1", {refreshHash});
    if (rows.empty()) return std::nullopt;
    return rows[0][0];
  }

  std::int64_t expireIdleAccounts(std::int64_t createdBeforeMs) override {
    // In slices, so a large sweep never holds SQLite's write lock for long.
    std::int64_t removed = 0;
    for (;;) {
      WriteLease c(*this);
      c->query("DELETE FROM accounts WHERE uid IN (SELECT uid FROM accounts WHERE wrote_ms IS NULL "
               "AND created_ms < $1 LIMIT 5000) AND wrote_ms IS NULL",
               {createdBeforeMs});
      const std::int64_t n = c->changes();
      removed += n;
      if (n < 5000) return removed;
    }
  }

  std::optional<std::string> sharedSecret(const std::string& proposed) override {
    if (sqlite_) return std::nullopt;
    WriteLease c(*this);
    c->query("INSERT INTO server_secrets(name, value) VALUES('token', $1) ON CONFLICT(name) DO NOTHING",
             {proposed});
    auto rows = c->query("SELECT value FROM server_secrets WHERE name='token'");
    if (rows.empty() || !rows[0][0]) throw StoreError("the shared token secret could not be read");
    return rows[0][0];
  }

  void appendAnalytics(const std::string& uid, const std::vector<AnalyticsEvent>& events,
                       const std::vector<std::pair<std::string, std::string>>& properties,
                       std::int64_t nowMs, int keepPerUser, std::int64_t keepTotal) override {
    WriteLease c(*this);
    Transaction tx(*c);
    for (const auto& e : events)
      c->query("INSERT INTO analytics_events(uid, at_ms, name, params) VALUES($1,$2,$3,$4)",
               {uid, nowMs, e.name, e.params});
    for (const auto& [name, value] : properties)
      c->query(
          "INSERT INTO user_properties(uid, name, value, updated_ms) VALUES($1,$2,$3,$4) "
          "ON CONFLICT(uid, name) DO UPDATE SET value=excluded.value, updated_ms=excluded.updated_ms",
          {uid, name, value, nowMs});
    if (!events.empty())
      c->query(
          "DELETE FROM analytics_events WHERE uid=$1 AND id <= (SELECT id FROM analytics_events "
          "WHERE uid=$1 ORDER BY id DESC LIMIT 1 OFFSET $2)",
          {uid, static_cast<std::int64_t>(keepPerUser)});
    if (!events.empty() && keepTotal > 0) {
      // Ids only grow, so everything at or below newest - keepTotal is older than the newest
      // keepTotal events: a range on the key, never a count of the table.
      auto rows = c->query("SELECT MAX(id) FROM analytics_events");
      if (!rows.empty() && rows[0][0])
        c->query("DELETE FROM analytics_events WHERE id <= $1", {std::stoll(*rows[0][0]) - keepTotal});
    }
    tx.commit();
  }

  std::int64_t analyticsTotal() override {
    Lease c(*this);
    auto rows = c->query("SELECT COUNT(*) FROM analytics_events");
    return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
  }

  std::int64_t analyticsEventCount(const std::string& uid) override {
    Lease c(*this);
    auto rows = c->query("SELECT COUNT(*) FROM analytics_events WHERE uid=$1", {uid});
    return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
  }

  std::optional<std::string> userProperty(const std::string& uid, const std::string& name) override {
    Lease c(*this);
    auto rows = c->query("SELECT value FROM user_properties WHERE uid=$1 AND name=$2", {uid, name});
    if (rows.empty()) return std::nullopt;
    return rows[0][0];
  }

  std::string describeLastByField(const std::string& parent, OrderField field) override {
    Lease c(*this);
    const std::string prefix = c->dialect() == Dialect::Sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ";
    auto rows = c->query(prefix + orderColumnQuery(field), {parent, static_cast<std::int64_t>(200)});
    std::string plan;
    for (const auto& r : rows) {
      for (const auto& col : r) plan += col.value_or("") + " ";
      plan += "\n";
    }
    return plan;
  }

  int schemaVersion() override {
    Lease c(*this);
    return versionOn(*c);
  }

  int migrate() override {
    WriteLease c(*this);
    Transaction tx(*c);
    if (c->dialect() == Dialect::Postgres)
      c->query("SELECT pg_advisory_xact_lock(72620515)");  // one migrator at a time
    c->script("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    int version = versionOn(*c);
    if (version > kLatest)
      throw StoreError("store schema version " + std::to_string(version) +
                       " is newer than this server (" + std::to_string(kLatest) + ")");
    for (int v = version; v < kLatest; ++v)
      c->script(c->dialect() == Dialect::Sqlite ? kMigrations[v].sqlite : kMigrations[v].postgres);
    if (version != kLatest) {
      c->script("DELETE FROM schema_version");
      c->query("INSERT INTO schema_version(version) VALUES($1)", {static_cast<std::int64_t>(kLatest)});
    }
    tx.commit();
    return kLatest;
  }

  bool checkIntegrity() override {
    Lease c(*this);
    if (c->dialect() == Dialect::Postgres) return true;  // the server checks its own pages
    auto rows = c->query("PRAGMA integrity_check");
    return rows.size() == 1 && rows[0][0] && *rows[0][0] == "ok";
  }

 private:
  // Copies the WAL back into the database file while requests go on; PASSIVE never waits
  // for readers or writers, so it only moves what it can.
  void checkpointLoop() {
    std::unique_ptr<Connection> conn;
    std::unique_lock lock(mu_);
    while (!closing_) {
      cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return closing_; });
      if (closing_) break;
      lock.unlock();
      try {
        if (!conn) conn = factory_(target_);
        conn->query("PRAGMA wal_checkpoint(PASSIVE)");
      } catch (const StoreError&) {
        conn.reset();  // try again with a fresh connection next round
      }
      lock.lock();
    }
    lock.unlock();
    if (conn) {
      try {
        conn->query("PRAGMA wal_checkpoint(TRUNCATE)");
      } catch (const StoreError&) {
      }
    }
  }

  static int versionOn(Connection& c) {
    auto exists = c.dialect() == Dialect::Sqlite
                      ? c.query("SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_version'")
                      : c.query("SELECT 1 FROM pg_tables WHERE tablename='schema_version' "
                                "AND schemaname=current_schema()");
    if (exists.empty()) return 0;
    auto rows = c.query("SELECT MAX(version) FROM schema_version");
    return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
  }

  struct Transaction {
    explicit Transaction(Connection& c) : c_(c) {
      // IMMEDIATE takes SQLite's write lock up front, so two writers never deadlock on upgrade.
      c_.script(c_.dialect() == Dialect::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    void commit() {
      c_.script("COMMIT");
      done_ = true;
    }
    ~Transaction() {
      if (done_) return;
      try {
        c_.script("ROLLBACK");
      } catch (...) {
      }
    }
    Connection& c_;
    bool done_ = false;
  };

  // After a node write has committed. PostgreSQL tells every server listening, this one
  // included; this one counts it at once, before the write is acknowledged. The one in-memory
  // SQLite connection has no other connection to notice it.
  void nodesChanged(Connection& c) {
    if (!sqlite_) {
      c.query("SELECT pg_notify('zanmora_nodes', '')");
      ++version_;
    } else if (target_ == ":memory:") {
      ++version_;
    }
  }

  // Hears the node writes of every server on this PostgreSQL. While it cannot (not yet
  // listening, or the connection lost), no answer is kept; once it listens again everything
  // kept before is dropped, since writes went unheard in between.
  void listenLoop() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (closing_) return;
      }
      try {
        auto conn = factory_(target_);
        // Named with its schema, so an operator (or a test) can tell whose ear it is.
        conn->script("SELECT set_config('application_name', 'zanmora listener ' || current_schema(), false)");
        conn->script("LISTEN zanmora_nodes");
        ++version_;
        hearing_ = true;
        for (;;) {
          {
            std::lock_guard lock(mu_);
            if (closing_) return;
          }
          if (conn->awaitNotices(1000, wake_) > 0) ++version_;
        }
      } catch (const StoreError&) {
        hearing_ = false;
        ++version_;
      }
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(1), [&] { return closing_; });
    }
  }

  // Borrows a connection for one operation; a connection that failed is dropped.
  class Lease {
   public:
    explicit Lease(SqlStore& s) : s_(s) {
      std::unique_lock lock(s_.mu_);
      s_.cv_.wait(lock, [&] { return !s_.idle_.empty() || s_.open_ < s_.max_; });
      if (!s_.idle_.empty()) {
        conn_ = std::move(s_.idle_.back());
        s_.idle_.pop_back();
        return;
      }
      ++s_.open_;
      lock.unlock();
      try {
        conn_ = s_.factory_(s_.target_);
      } catch (...) {
        lock.lock();
        --s_.open_;
        s_.cv_.notify_one();
        throw;
      }
    }
    ~Lease() {
      std::lock_guard lock(s_.mu_);
      if (std::uncaught_exceptions() > entryExceptions_ && conn_->dialect() == Dialect::Postgres) {
        --s_.open_;  // may be broken; open a fresh one next time
      } else {
        s_.idle_.push_back(std::move(conn_));
      }
      s_.cv_.notify_one();
    }
    Connection* operator->() { return conn_.get(); }
    Connection& operator*() { return *conn_; }

   private:
    SqlStore& s_;
    std::unique_ptr<Connection> conn_;
    int entryExceptions_ = std::uncaught_exceptions();
  };

  // SQLite takes one writer at a time: writes go through one connection of their own, queued
  // here rather than in SQLite's busy handler (which sleeps in steps of up to 100 ms) and never
  // behind readers waiting for a pooled connection. PostgreSQL writes use the pool.
  class WriteLease {
   public:
    explicit WriteLease(SqlStore& s) {
      if (!s.sqlite_ || s.target_ == ":memory:") {  // one in-memory database, one connection
        pooled_.emplace(s);
        conn_ = &**pooled_;
        return;
      }
      lock_ = std::unique_lock(s.writeMu_);
      if (!s.writer_) {
        s.writer_ = s.factory_(s.target_);
        // Inserts land all over the indexes; a larger cache keeps their pages at hand
        // instead of reading them back from the file for each batch.
        s.writer_->script("PRAGMA cache_size=-65536");
      }
      conn_ = s.writer_.get();
    }
    Connection* operator->() { return conn_; }
    Connection& operator*() { return *conn_; }

   private:
    std::unique_lock<std::mutex> lock_;
    std::optional<Lease> pooled_;
    Connection* conn_ = nullptr;
  };

  Factory factory_;
  std::string target_;
  size_t max_;
  bool sqlite_;
  std::mutex writeMu_;
  std::unique_ptr<Connection> writer_;
  struct Watcher {
    std::mutex mu;
    std::unique_ptr<Connection> conn;
    std::int64_t seen = 0;
    bool looked = false;
  };
  std::vector<std::unique_ptr<Watcher>> watchers_;  // SQLite files
  static inline std::atomic<unsigned> nextWatcherSlot_{0};
  std::atomic<std::int64_t> version_{0};
  std::atomic<std::int64_t> deafVersion_{0};
  std::atomic<bool> hearing_{false};
  std::thread listener_;
  int wake_ = -1;  // ends the listener's wait
  bool closing_ = false;
  std::thread checkpointer_;
  size_t open_ = 0;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace

int latestSchemaVersion() { return kLatest; }

bool isPostgresUrl(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore(const std::string& url, const std::string& dataDir, std::size_t connections) {
  if (isPostgresUrl(url))
    return std::make_unique<SqlStore>(&sql::openPostgres, url, connections ? connections : 16);
  if (url == ":memory:" || url == "sqlite::memory:")
    // An in-memory database lives in its one connection.
    return std::make_unique<SqlStore>(&sql::openSqlite, ":memory:", 1);
  std::string file;
  if (url.empty()) {
    if (dataDir.empty()) throw StoreError("no store given and no data directory");
    file = dataDir + "/store.db";
  } else if (url.rfind("sqlite:", 0) == 0) {
    file = url.substr(7);
  } else {
    throw StoreError("unknown store '" + url + "' (use sqlite:FILE or postgresql://…)");
  }
  if (file.empty()) throw StoreError("empty SQLite file name");
  // Readers run side by side under WAL; writers queue on SQLite's own lock.
  size_t readers = connections ? connections : std::max(8u, std::thread::hardware_concurrency());
  return std::make_unique<SqlStore>(&sql::openSqlite, file, readers);
}

}  // namespace server
