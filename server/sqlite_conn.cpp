/*
 * Runs SQL on one SQLite handle behind the Connection interface. query() and each() both go
 * through run(), which takes a statement from the cache, binds the parameters, steps it and hands
 * each row to a callback; script() goes straight to the handle and returns no rows. Failures
 * surface as StoreError. The handle is opened without SQLite's own mutex and the cache has no
 * lock, so only one thread at a time may use a connection.
 */
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/sql.h"
#include "server/store.h"

namespace server::sql {
namespace {

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(const std::string& file) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open can still leave a handle that holds the error text and needs closing, so the
      // message is copied out first.
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open SQLite store " + file + ": " + msg);
    }
    // A statement waits up to 10 seconds for another connection's lock before it fails as busy.
    sqlite3_busy_timeout(db_, 10000);
    // SQLite keeps this setting per connection, not in the file, so it is set again on each open.
    script("PRAGMA foreign_keys=ON;");
    if (file != ":memory:") {
      // WAL: readers never block the writer; NORMAL sync keeps every commit across a
      // process crash (the WAL is in the OS cache), the file stays sound on power loss.
      script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
      // The store checkpoints from a thread of its own, so no request pays for the copy
      // and its fsync.
      script("PRAGMA wal_autocheckpoint=0;");
    }
  }
  ~SqliteConnection() override {
    // Statements go before the handle: sqlite3_close refuses to close while one is still
    // unfinalized.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  Dialect dialect() const override { return Dialect::Sqlite; }

  std::vector<Row> query(const std::string& sql, const std::vector<Value>& params) override {
    std::vector<Row> rows;
    run(sql, params, [&](sqlite3_stmt* stmt) {
      int n = sqlite3_column_count(stmt);
      Row row(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
        row[static_cast<size_t>(c)] = std::string(column(stmt, c));
      }
      rows.push_back(std::move(row));
    });
    return rows;
  }

  // At most 8 columns reach the sink, and a NULL arrives as an empty view. The views point into
  // SQLite's row buffers and die at the next step, so the sink must copy what it wants to keep.
  void each(const std::string& sql, const std::vector<Value>& params, RowSink sink, void* ctx) override {
    std::string_view cols[8];
    run(sql, params, [&](sqlite3_stmt* stmt) {
      size_t n = std::min<size_t>(8, static_cast<size_t>(sqlite3_column_count(stmt)));
      for (size_t c = 0; c < n; ++c) cols[c] = column(stmt, static_cast<int>(c));
      sink(ctx, cols, n);
    });
  }

  void script(const std::string& sql) override {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "error";
      sqlite3_free(err);
      throw StoreError("SQLite: " + msg);
    }
  }

  std::int64_t changes() override { return sqlite3_changes64(db_); }

 private:
  static std::string_view column(sqlite3_stmt* stmt, int c) {
    // The text call comes first: it may convert the value to UTF-8, and the byte count is then
    // that of the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
    if (!text) return {};
    return {text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))};
  }

  // onRow must not run the same SQL text on this connection: it would get the same cached
  // statement and reset it in the middle of these rows.
  template <class OnRow>
  void run(const std::string& sql, const std::vector<Value>& params, OnRow&& onRow) {
    sqlite3_stmt* stmt = prepared(sql);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (size_t i = 0; i < params.size(); ++i) {
      char name[24];
      // Parameters are numbered from one: params[0] binds to $1. The buffer holds the dollar sign,
      // the 20 digits of the largest 64-bit number and the terminator.
      std::snprintf(name, sizeof name, "$%zu", i + 1);
      int idx = sqlite3_bind_parameter_index(stmt, name);
      // A parameter the statement does not mention is skipped, so SQL may use $1 and $3 and leave
      // $2 out.
      if (idx == 0) continue;
      int rc = SQLITE_OK;
      const Value& v = params[i];
      if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(stmt, idx);
      else if (auto* n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(stmt, idx, *n);
      else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt, idx, *d);
      else {
        const auto& s = std::get<std::string>(v);
        rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      }
      if (rc != SQLITE_OK) fail("bind");
    }
    // Bound texts are the caller's (SQLITE_STATIC); the statement lets go of them on reset.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db_));
      onRow(stmt);
    }
  }

  sqlite3_stmt* prepared(const std::string& sql) {
    auto it = cache_.find(sql);
    // One statement is kept for each distinct SQL text until the connection closes, so changing
    // values belong in params; spelled into the text, they would grow the cache without end.
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK)
      fail("prepare");
    cache_.emplace(sql, stmt);
    return stmt;
  }
  [[noreturn]] void fail(const char* what) {
    throw StoreError(std::string("SQLite ") + what + ": " + sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::string& file) {
  // The global memory statistics take one lock on every allocation of every connection,
  // which serialises concurrent readers; nothing here reads them.
  static std::once_flag once;
  // This setting is accepted only before SQLite initialises, which the first open does, hence the
  // call ahead of the constructor.
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  return std::make_unique<SqliteConnection>(file);
}

}  // namespace server::sql
