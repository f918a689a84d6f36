#pragma once
// The cloud's storage: one interface, two engines (SQLite and PostgreSQL).
// Values are JSON texts stored as given; ordering fields are extracted into
// indexed columns so ordered queries never scan a collection.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace server {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Fields a collection can be ordered by; each has its own indexed column.
enum class OrderField { TimeStamp, Wins, Kills, WinsInHell };
std::optional<OrderField> orderFieldFromName(const std::string& name);
const char* orderFieldName(OrderField f);

struct OrderValues {
  std::optional<double> timeStamp, wins, kills, winsInHell;
};

struct Child {
  std::string key;
  std::string value;  // JSON text
};

struct AnalyticsEvent {
  std::string name;
  std::string params;  // JSON object text
};

class Store {
 public:
  virtual ~Store() = default;

  // Nodes are addressed by (parent path, key), e.g. ("today/20260101", uid).
  virtual std::optional<std::string> get(const std::string& parent, const std::string& key) = 0;
  virtual void put(const std::string& parent, const std::string& key, const std::string& json,
                   const OrderValues& order, std::int64_t nowMs) = 0;
  // Returns whether a node was removed.
  virtual bool remove(const std::string& parent, const std::string& key) = 0;
  // The last `limit` children of `parent` by `field`, ascending (ties by key).
  virtual std::vector<Child> lastByField(const std::string& parent, OrderField field, int limit) = 0;

  // Accounts: only a hash of the refresh token is kept.
  virtual void createAccount(const std::string& uid, const std::string& refreshHash,
                             std::int64_t nowMs) = 0;
  virtual std::optional<std::string> accountByRefreshHash(const std::string& refreshHash) = 0;

  // Analytics, bounded per user: older events beyond `keepPerUser` are dropped.
  virtual void appendAnalytics(const std::string& uid, const std::vector<AnalyticsEvent>& events,
                               const std::vector<std::pair<std::string, std::string>>& properties,
                               std::int64_t nowMs, int keepPerUser) = 0;
  virtual std::int64_t analyticsEventCount(const std::string& uid) = 0;
  virtual std::optional<std::string> userProperty(const std::string& uid, const std::string& name) = 0;

  // The engine's plan for lastByField, to show that an index serves it.
  virtual std::string describeLastByField(const std::string& parent, OrderField field) = 0;

  virtual int schemaVersion() = 0;
  // Applies every pending migration; returns the resulting version.
  virtual int migrate() = 0;
  // Full integrity check (SQLite: PRAGMA integrity_check); true when sound.
  virtual bool checkIntegrity() = 0;
};

// Latest schema version this build knows.
int latestSchemaVersion();

// Opens a store. url: "" (SQLite file store.db in dataDir), "sqlite::memory:",
// ":memory:", "sqlite:FILE", or "postgresql://…" / "postgres://…".
// `connections` sizes the pool of readers (0: the engine's default). Does not migrate; call
// migrate() before use. Throws StoreError.
std::unique_ptr<Store> openStore(const std::string& url, const std::string& dataDir, std::size_t connections = 0);

}  // namespace server
