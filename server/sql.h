#pragma once
// A thin connection layer so both engines share one set of parameterised
// statements. Placeholders are written $1, $2, … in order of first use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
  // Runs a script of statements without parameters.
  virtual void script(const std::string& sql) = 0;
  // Rows changed by the last statement.
  virtual std::int64_t changes() = 0;
};

std::unique_ptr<Connection> openSqlite(const std::string& file);
std::unique_ptr<Connection> openPostgres(const std::string& url);

}  // namespace server::sql
