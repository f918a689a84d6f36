#pragma once
// Shared pieces of the server tests: a temporary directory, the real server on loopback
// over either store, and a small JSON client.
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "http_client.h"
#include "server/embedded.h"
#include "server/store.h"

namespace servertest {

using nlohmann::json;

struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// "sqlite" or "postgres"; the PostgreSQL store gets a schema of its own per test.
struct StoreTarget {
  explicit StoreTarget(const std::string& kind);
  ~StoreTarget();
  bool available() const { return !url.empty(); }
  std::string url, schema, baseUrl;
};

// A blocking TCP connection to 127.0.0.1:port from the loopback address `from` (so that many
// connections need not share one address); -1 when refused.
int connectLoopback(int port, const std::string& from = "127.0.0.1");

// The PostgreSQL URL of the test cluster, or "" when none was started.
std::string pgUrl();

struct Reply {
  int status = 0;
  json body;
  std::string raw;
};

struct Account {
  std::string uid, idToken, refreshToken;
};

class Harness {
 public:
  Harness(const std::string& storeUrl, server::ServerOptions base = {});
  ~Harness();

  Reply call(const std::string& method, const std::string& path, const std::string& token = "",
             const std::string& body = "");
  Account signIn();
  server::Store& store() { return server->store(); }

  TempDir dir;
  std::atomic<std::int64_t> nowMs{1'800'000'000'000};
  std::unique_ptr<server::EmbeddedServer> server;
  std::unique_ptr<HttpClient> client;
};

}  // namespace servertest
