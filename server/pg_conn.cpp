/*
 * Runs SQL over one libpq connection for the Connection interface. query() and each() go through
 * exec(), which reconnects when needed, prepares each SQL text once per session and records the
 * row count that changes() returns. script() sends its text directly and leaves that count alone.
 * awaitNotices() does not reconnect but throws, because a new session would have lost its LISTEN
 * registrations.
 */
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "server/sql.h"
#include "server/store.h"

namespace server::sql {
namespace {

// Frees the result on every way out, also when copying rows or a sink throws. PQclear accepts
// null.
struct ResultGuard {
  PGresult* r;
  ~ResultGuard() { PQclear(r); }
};

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(const std::string& url) {
    conn_ = PQconnectdb(url.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The URL may carry a password: report libpq's message only.
      std::string msg = PQerrorMessage(conn_);
      // The destructor does not run when a constructor throws, so the connection is released here,
      // after its message has been copied.
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreError("cannot connect to PostgreSQL: " + msg);
    }
    script("SET client_min_messages = warning");
  }
  ~PostgresConnection() override { PQfinish(conn_); }

  Dialect dialect() const override { return Dialect::Postgres; }

  std::vector<Row> query(const std::string& sql, const std::vector<Value>& params) override {
    ResultGuard res{exec(sql, params)};
    std::vector<Row> rows;
    int n = PQntuples(res.r), m = PQnfields(res.r);
    rows.reserve(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      // A NULL column keeps its default-constructed element; the length is passed explicitly for
      // the others.
      Row row(static_cast<size_t>(m));
      for (int c = 0; c < m; ++c)
        if (!PQgetisnull(res.r, r, c))
          row[static_cast<size_t>(c)] =
              std::string(PQgetvalue(res.r, r, c), static_cast<size_t>(PQgetlength(res.r, r, c)));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // The views point into the result and are valid only during the sink call. Columns past the
  // eighth are not passed, and NULL looks like empty text.
  void each(const std::string& sql, const std::vector<Value>& params, RowSink sink, void* ctx) override {
    ResultGuard res{exec(sql, params)};
    std::string_view cols[8];
    int n = PQntuples(res.r);
    size_t m = std::min<size_t>(8, static_cast<size_t>(PQnfields(res.r)));
    for (int r = 0; r < n; ++r) {
      for (size_t c = 0; c < m; ++c)
        cols[c] = {PQgetvalue(res.r, r, static_cast<int>(c)),
                   static_cast<size_t>(PQgetlength(res.r, r, static_cast<int>(c)))};
      sink(ctx, cols, m);
    }
  }

  void script(const std::string& sql) override {
    ensureConnected();
    ResultGuard res{PQexec(conn_, sql.c_str())};
    auto st = PQresultStatus(res.r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
      throw StoreError(std::string("PostgreSQL: ") + PQresultErrorMessage(res.r));
  }

  std::int64_t changes() override { return changes_; }

  int awaitNotices(int timeoutMs, int wakeFd) override {
    if (PQstatus(conn_) != CONNECTION_OK) throw StoreError("PostgreSQL connection lost");
    // Notices may already have arrived with an earlier reply. The socket would not become readable
    // for them again, so poll() could sleep although they are waiting.
    int n = takeNotices();
    if (n > 0) return n;
    // A negative wakeFd leaves only the socket watched. A wake-up, a timeout or an interrupted
    // poll can all end in 0, and wakeFd is not read here.
    pollfd p[2] = {{PQsocket(conn_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (p[0].fd < 0) throw StoreError("PostgreSQL connection lost");
    const int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno != EINTR) throw StoreError("PostgreSQL: poll failed");
    if (ready > 0 && p[0].revents && (!PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK))
      throw StoreError(std::string("PostgreSQL connection lost: ") + PQerrorMessage(conn_));
    return takeNotices();
  }

 private:
  // Runs a prepared statement; the caller owns the result.
  PGresult* exec(const std::string& sql, const std::vector<Value>& params) {
    ensureConnected();
    const std::string& name = prepared(sql, static_cast<int>(params.size()));
    // Holds the text of numbers while values points into it, so it must outlive the PQexecPrepared
    // call. Strings are pointed to in params directly, and a null pointer is sent as SQL NULL.
    std::string text[16];
    const char* values[16] = {};
    if (params.size() > 16) throw StoreError("too many parameters");
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      if (std::holds_alternative<std::nullptr_t>(v)) continue;
      if (auto* n = std::get_if<std::int64_t>(&v)) text[i] = std::to_string(*n);
      else if (auto* d = std::get_if<double>(&v)) {
        char buf[40];
        // Seventeen significant digits bring a double back unchanged: 0.1 is sent as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        text[i] = buf;
      } else {
        values[i] = std::get<std::string>(v).c_str();
        continue;
      }
      values[i] = text[i].c_str();
    }
    PGresult* r = PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()), values,
                                 nullptr, nullptr, 0);
    auto st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      std::string msg = PQresultErrorMessage(r);
      PQclear(r);
      throw StoreError("PostgreSQL: " + msg);
    }
    // The count is empty text for statements without one, such as CREATE TABLE, and stoll would
    // throw on that.
    const char* tuples = PQcmdTuples(r);
    changes_ = (tuples && *tuples) ? std::stoll(tuples) : 0;
    return r;
  }

  // Notices are only counted; their channel and payload are dropped.
  int takeNotices() {
    int n = 0;
    while (PGnotify* m = PQnotifies(conn_)) {
      PQfreemem(m);
      ++n;
    }
    return n;
  }

  // Runs before a statement is sent, so one that fails because the connection broke is not
  // repeated; the next call reconnects.
  void ensureConnected() {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    PQreset(conn_);
    cache_.clear();  // prepared statements die with the session
    if (PQstatus(conn_) != CONNECTION_OK)
      throw StoreError(std::string("PostgreSQL connection lost: ") + PQerrorMessage(conn_));
  }
  const std::string& prepared(const std::string& sql, int nparams) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    // Entries are only ever cleared all together, so the size gives an unused name: after z0, z1
    // and z2 comes z3. A failed prepare adds nothing, and its name is used again.
    std::string name = "z" + std::to_string(cache_.size());
    ResultGuard res{PQprepare(conn_, name.c_str(), sql.c_str(), nparams, nullptr)};
    if (PQresultStatus(res.r) != PGRES_COMMAND_OK)
      throw StoreError(std::string("PostgreSQL prepare: ") + PQresultErrorMessage(res.r));
    return cache_.emplace(sql, std::move(name)).first->second;
  }

  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> cache_;
  std::int64_t changes_ = 0;
};

}  // namespace

int Connection::awaitNotices(int, int) { throw StoreError("this store sends no notifications"); }

std::unique_ptr<Connection> openPostgres(const std::string& url) {
  return std::make_unique<PostgresConnection>(url);
}

}  // namespace server::sql
