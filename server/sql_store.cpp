// One Store over either engine: the statements are shared, only the DDL of
// the migrations and the transaction opening differ.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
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

const char* orderFieldName(OrderField f) {
  switch (f) {
    case OrderField::TimeStamp: return "timeStamp";
    case OrderField::Wins: return "wins";
    case OrderField::Kills: return "kills";
    case OrderField::WinsInHell: return "winsInHell";
  }
  return "";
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

class SqlStore final : public Store {
 public:
  using Factory = std::unique_ptr<Connection> (*)(const std::string&);
  SqlStore(Factory factory, std::string target, size_t maxConnections)
      : factory_(factory), target_(std::move(target)), max_(maxConnections),
        sqlite_(factory == &sql::openSqlite) {
    // Fail early on a bad target rather than on the first request.
    { Lease probe(*this); }
    if (sqlite_ && target_ != ":memory:") checkpointer_ = std::thread([this] { checkpointLoop(); });
  }

  ~SqlStore() override {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    if (checkpointer_.joinable()) checkpointer_.join();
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
    c->query(
        "INSERT INTO nodes(parent, node_key, node_value, ord_timestamp, ord_wins, ord_kills, "
        "ord_wins_in_hell, updated_ms) VALUES($1,$2,$3,$4,$5,$6,$7,$8) "
        "ON CONFLICT(parent, node_key) DO UPDATE SET node_value=excluded.node_value, "
        "ord_timestamp=excluded.ord_timestamp, ord_wins=excluded.ord_wins, "
        "ord_kills=excluded.ord_kills, ord_wins_in_hell=excluded.ord_wins_in_hell, "
        "updated_ms=excluded.updated_ms",
        {parent, key, json, opt(o.timeStamp), opt(o.wins), opt(o.kills), opt(o.winsInHell), nowMs});
  }

  bool remove(const std::string& parent, const std::string& key) override {
    WriteLease c(*this);
    c->query("DELETE FROM nodes WHERE parent=$1 AND node_key=$2", {parent, key});
    return c->changes() > 0;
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

  void appendAnalytics(const std::string& uid, const std::vector<AnalyticsEvent>& events,
                       const std::vector<std::pair<std::string, std::string>>& properties,
                       std::int64_t nowMs, int keepPerUser) override {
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
    tx.commit();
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
      if (!s.writer_) s.writer_ = s.factory_(s.target_);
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
  bool closing_ = false;
  std::thread checkpointer_;
  size_t open_ = 0;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace

int latestSchemaVersion() { return kLatest; }

std::unique_ptr<Store> openStore(const std::string& url, const std::string& dataDir, std::size_t connections) {
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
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
