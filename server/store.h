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

struct OrderValues {
  std::optional<double> timeStamp, wins, kills, winsInHell;
};

struct Child {
  std::string key;
  std::string value;  // JSON text
};

struct PutItem {
  std::string parent, key, json;
  OrderValues order;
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
  // A player's own write: refused (false, nothing stored) when the account no longer exists;
  // otherwise the account is marked as one that wrote, so it never expires.
  virtual bool putOwn(const std::string& uid, const std::string& parent, const std::string& key,
                      const std::string& json, const OrderValues& order, std::int64_t nowMs) = 0;
  // Many puts in one transaction: all or none.
  virtual void putMany(const std::vector<PutItem>& items, std::int64_t nowMs) = 0;
  // Returns whether a node was removed.
  virtual bool remove(const std::string& parent, const std::string& key) = 0;
  // The last `limit` children of `parent` by `field`, ascending (ties by key).
  virtual std::vector<Child> lastByField(const std::string& parent, OrderField field, int limit) = 0;
  // The same rows as the API answers them, `[{"key":K,"value":V},…]` ascending, written
  // straight from the engine's row buffers into the answer.
  virtual std::string lastByFieldJson(const std::string& parent, OrderField field, int limit) = 0;
  // A number that moves whenever a node is written or removed, so answers built from nodes can
  // be kept until it moves: at once for this server's writes (before they are acknowledged);
  // for other servers' and the command line's, at once on SQLite (it tells every connection of
  // another's commit) and as soon as PostgreSQL's notification of the commit arrives. While a
  // PostgreSQL store cannot hear those, every call answers a number of its own.
  virtual std::int64_t nodesVersion() = 0;

  // Accounts: only a hash of the refresh token is kept.
  virtual void createAccount(const std::string& uid, const std::string& refreshHash,
                             std::int64_t nowMs) = 0;
  virtual std::optional<std::string> accountByRefreshHash(const std::string& refreshHash) = 0;
  // Removes accounts created before the cutoff that never wrote a record; returns how many.
  virtual std::int64_t expireIdleAccounts(std::int64_t createdBeforeMs) = 0;

  // The token-signing secret shared by every server on this database: the stored one, or
  // `proposed` when none was stored yet (the first to ask wins). None when the store does not
  // share one (SQLite: the data directory's token-secret file serves).
  virtual std::optional<std::string> sharedSecret(const std::string& proposed) = 0;

  // Analytics, bounded per user and in all: the oldest events beyond `keepPerUser` of the
  // user, and the oldest of anyone's beyond `keepTotal`, are dropped.
  virtual void appendAnalytics(const std::string& uid, const std::vector<AnalyticsEvent>& events,
                               const std::vector<std::pair<std::string, std::string>>& properties,
                               std::int64_t nowMs, int keepPerUser, std::int64_t keepTotal) = 0;
  virtual std::int64_t analyticsEventCount(const std::string& uid) = 0;
  virtual std::int64_t analyticsTotal() = 0;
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

bool isPostgresUrl(const std::string& url);

// Opens a store. url: "" (SQLite file store.db in dataDir), "sqlite::memory:",
// ":memory:", "sqlite:FILE", or "postgresql://…" / "postgres://…".
// `connections` sizes the pool of readers (0: the engine's default). Does not migrate; call
// migrate() before use. Throws StoreError.
std::unique_ptr<Store> openStore(const std::string& url, const std::string& dataDir, std::size_t connections = 0);

}  // namespace server
