#pragma once
// A thin connection layer so both engines share one set of parameterised
// statements. Placeholders are written $1, $2, … in order of first use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace server::sql {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using Row = std::vector<std::optional<std::string>>;

enum class Dialect { Sqlite, Postgres };

class Connection {
 public:
  virtual ~Connection() = default;
  virtual Dialect dialect() const = 0;
  // Runs one parameterised statement; returns its rows. Throws StoreError.
  virtual std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {}) = 0;
  // Runs one statement and hands each row to `row` as views that live until it returns, so
  // a caller can write the columns where they belong without an intermediate copy.
  using RowSink = void (*)(void* ctx, const std::string_view* cols, size_t n);
  virtual void each(const std::string& sql, const std::vector<Value>& params, RowSink row, void* ctx) = 0;
  template <class F>
  void each(const std::string& sql, const std::vector<Value>& params, F&& f) {
    using Fn = std::remove_reference_t<F>;
    each(
        sql, params,
        [](void* c, const std::string_view* cols, size_t n) { (*static_cast<Fn*>(c))(cols, n); },
        const_cast<void*>(static_cast<const void*>(&f)));
  }
  // Runs a script of statements without parameters.
  virtual void script(const std::string& sql) = 0;
  // Rows changed by the last statement.
  virtual std::int64_t changes() = 0;
  // Waits up to `timeoutMs`, or until `wakeFd` (when not -1) is readable, for notifications on
  // the channels this connection LISTENs to; returns how many arrived. Throws StoreError when
  // the connection is lost or the engine has no notifications.
  virtual int awaitNotices(int timeoutMs, int wakeFd);
};

std::unique_ptr<Connection> openSqlite(const std::string& file);
std::unique_ptr<Connection> openPostgres(const std::string& url);

}  // namespace server::sql
