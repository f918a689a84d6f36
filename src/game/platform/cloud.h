#pragma once
// The cloud service as the game sees it: anonymous accounts, the JSON database, analytics,
// and plain web reads of the time service and the house-ad file server.
//
// Every completion is delivered later on the main thread (through the runtime's completion
// queue, between frames), never from inside the call that started it. A completion is
// delivered exactly once, unless cancelPending() dropped it first.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using Json = nlohmann::json;

class Cloud;

// One child of a query answer: its key (the owner's uid for player records) and its value.
struct CloudChild {
  std::string key;
  Json value;
};

// The value of a node, or nullopt when it does not exist or could not be read.
using CloudReadDone = std::function<void(std::optional<Json> value)>;
// Children in ascending order of the queried field.
using CloudQueryDone = std::function<void(std::vector<CloudChild> children)>;
using CloudQueryError = std::function<void(const std::string& message)>;
using CloudSignInDone = std::function<void(bool ok)>;
using CloudTokenDone = std::function<void(bool ok, const std::string& idToken)>;

// Answer of a plain web read. ok is false on a transport failure or timeout; status is the
// HTTP status (0 when nothing came back). The body is untrusted bytes.
struct WebResponse {
  bool ok = false;
  int status = 0;
  std::string body;
};
using WebDone = std::function<void(const WebResponse& response)>;
using WebHeaders = std::vector<std::pair<std::string, std::string>>;

// A place in the cloud database: a path of keys from the root. Cheap to copy. A key is one
// path segment whatever characters it holds; the service escapes it.
class DbRef {
 public:
  DbRef() = default;

  bool valid() const { return cloud_ != nullptr; }
  const std::vector<std::string>& path() const { return path_; }
  std::string key() const { return path_.empty() ? std::string() : path_.back(); }

  DbRef child(std::string_view key) const {
    DbRef r = *this;
    r.path_.emplace_back(key);
    return r;
  }
  // The node `keys` below this one, one key a level.
  DbRef at(const std::vector<std::string>& keys) const {
    DbRef r = *this;
    r.path_.insert(r.path_.end(), keys.begin(), keys.end());
    return r;
  }

  // Writes are fire-and-forget: their outcome is not reported.
  inline void set(const Json& value) const;
  inline void remove() const;
  inline void once(CloudReadDone done) const;
  // The last `limit` children ordered by child field `field`, read once.
  inline void lastByField(const std::string& field, int limit, CloudQueryDone done,
                          CloudQueryError error) const;

 private:
  friend class Cloud;
  DbRef(Cloud* cloud, std::vector<std::string> path) : cloud_(cloud), path_(std::move(path)) {}

  Cloud* cloud_ = nullptr;
  std::vector<std::string> path_;
};

// A channel to the cloud's duel rooms: text (JSON) and binary messages both ways. Events
// arrive on the main thread; none arrives after close() or after the socket is destroyed.
class DuelSocket {
 public:
  struct Events {
    std::function<void()> onOpen;
    std::function<void(std::string data, bool binary)> onMessage;
    std::function<void(const std::string& why)> onClose;  // once, also when it never opened
  };
  virtual ~DuelSocket() = default;
  virtual void send(std::string data, bool binary) = 0;
  virtual void close() = 0;
  // Lets a virtual clock wait (in real time, at most timeoutMs) for the next message, so a
  // scripted run meets its peer at the same frame on a busy machine; a no-op on a real clock.
  virtual void holdForMessage(int timeoutMs) = 0;
  virtual std::uint64_t bytesSent() const = 0;
  virtual std::uint64_t bytesReceived() const = 0;
};

// The service outlives the game that uses it.
class Cloud {
 public:
  virtual ~Cloud() = default;

  // Prepares the service; false when it cannot be used in this run.
  virtual bool initialize() = 0;

  // Anonymous sign-in; the account is kept across runs on this device.
  virtual void signInAnonymously(CloudSignInDone done) = 0;
  virtual bool isSignedIn() const = 0;
  // The signed-in user's id; empty while signed out.
  virtual std::string uid() const = 0;
  // An ID token of the signed-in user; forceRefresh asks the service for a fresh one.
  virtual void getIdToken(bool forceRefresh, CloudTokenDone done) = 0;

  DbRef root() { return DbRef(this, {}); }

  // Analytics.
  virtual void setAnalyticsUserId(const std::string& uid) = 0;
  virtual void setUserProperty(const std::string& name, const std::string& value) = 0;
  // params is an object of named parameters, or null for none.
  virtual void logEvent(const std::string& name, const Json& params) = 0;

  // Addresses of the time service ("<host>/app/date") and of a house-ad file.
  virtual std::string timeServiceUrl() const = 0;
  virtual std::string houseAdUrl(const std::string& fileName) const = 0;
  // A GET with custom headers and a timeout.
  virtual void webGet(const std::string& url, const WebHeaders& headers, WebDone done) = 0;

  // A socket to the duel rooms, opening; null where the cloud has none. Sign in first: the
  // rooms ask for the ID token.
  virtual std::unique_ptr<DuelSocket> openDuelSocket(DuelSocket::Events events) {
    (void)events;
    return nullptr;
  }

  // Drops every completion not yet delivered. Whoever owns the callbacks calls it before it
  // goes away.
  virtual void cancelPending() = 0;

 protected:
  friend class DbRef;
  virtual void dbSet(const std::vector<std::string>& path, const Json& value) = 0;
  virtual void dbRemove(const std::vector<std::string>& path) = 0;
  virtual void dbOnce(const std::vector<std::string>& path, CloudReadDone done) = 0;
  virtual void dbLastByField(const std::vector<std::string>& path, const std::string& field,
                             int limit, CloudQueryDone done, CloudQueryError error) = 0;
};

inline void DbRef::set(const Json& value) const {
  if (cloud_) cloud_->dbSet(path_, value);
}
inline void DbRef::remove() const {
  if (cloud_) cloud_->dbRemove(path_);
}
inline void DbRef::once(CloudReadDone done) const {
  if (cloud_) cloud_->dbOnce(path_, std::move(done));
}
inline void DbRef::lastByField(const std::string& field, int limit, CloudQueryDone done,
                               CloudQueryError error) const {
  if (cloud_) cloud_->dbLastByField(path_, field, limit, std::move(done), std::move(error));
}

}  // namespace platform
