#pragma once
// The cloud server as a library: the zanmora-server command, the game client's
// embedded cloud and the tests all run this same server.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/duel.h"
#include "server/http_core.h"
#include "server/limits.h"

namespace server {

class Store;

struct ServerOptions {
  std::string dataDir;      // token secret and default SQLite file; "" keeps both in memory
  std::string store;        // "" (SQLite file in dataDir), "sqlite::memory:", "sqlite:FILE", "postgresql://…"
  std::string houseAdsDir;  // served under /houseAd/; "" serves nothing
  std::string webDir;       // the browser site, served at / beside the API; "" serves none
  std::string allowOrigin;  // a site elsewhere that may call the API (CORS); "*" for any
  std::string host = "127.0.0.1";
  int port = 0;             // 0 picks a free port
  int threads = 2;          // I/O threads, and as many store connections; serve: the core count
  http::Limits connection;  // deadlines and sizes per connection (threads is set from above)
  int ghostsWhenEmpty = 130;  // seeded when no player list holds anyone; 0 never seeds
  RateLimit rate;  // requests per account (per address when not signed in); perSecond 0 turns every limit off
  RateLimit perAddress = Limits{}.perAddress;              // requests from one address
  RateLimit signUpsPerAddress = Limits{}.signUpsPerAddress;  // new accounts from one address
  RateLimit analyticsPerAddress = Limits{}.analyticsPerAddress;  // analytics events from one address
  std::string redisUrl;  // limits kept in this Redis; "" keeps them in PostgreSQL (on one) or here
  std::size_t maxBodyBytes = 16 * 1024;           // any request but analytics
  std::size_t maxAnalyticsBodyBytes = 64 * 1024;  // a batch of up to 100 events
  int tokenLifetimeS = 3600;
  int analyticsKeepPerUser = 10000;  // older events of a user are dropped beyond this
  std::int64_t analyticsKeepTotal = 1'000'000;  // and the oldest of anyone's beyond this
  std::int64_t idleAccountExpiryS = 30 * 86400;  // accounts that never wrote go after this; 0 keeps them
  duel::HubOptions duel;  // the online duel's rooms at /v1/duel
  std::function<std::int64_t()> clockMs;  // wall clock in ms; default the system clock
  std::function<void(const std::string&)> log;  // operator messages; default stderr
};

class EmbeddedServer {
 public:
  explicit EmbeddedServer(ServerOptions options);
  ~EmbeddedServer();  // stops
  EmbeddedServer(const EmbeddedServer&) = delete;
  EmbeddedServer& operator=(const EmbeddedServer&) = delete;

  // Opens and migrates the store, seeds ghosts on an empty one, binds and serves in a
  // background thread. Returns false with a message when any step fails.
  bool start(std::string* error = nullptr);
  void stop();
  // Blocks until stop() is called from elsewhere (the command's foreground mode).
  void wait();
  bool running() const;
  int port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  std::size_t openConnections() const;
  Store& store();
  duel::Hub& duelHub();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
