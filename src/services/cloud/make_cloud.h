#pragma once
// The one way the client gets its cloud: a shared server named by --server URL, or the
// embedded cloud served on a loopback port with its store in the data directory.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/cloud/cloud_client.h"

namespace services {

struct CloudOptions {
  runtime::CompletionQueue* completions = nullptr;  // required: where completions arrive
  std::string serverUrl;    // empty = start the embedded cloud
  std::string dataDir;      // the player's private storage (account, embedded store)
  // Embedded cloud only.
  std::string embeddedStore;   // "" = SQLite file in dataDir; "sqlite::memory:" for tests
  std::string houseAdsDir;     // files served under /houseAd/; "" = none
  int ghostsWhenEmpty = 130;   // ghost players seeded into an empty store
  std::function<int64_t()> serverClockMs;  // the embedded server's wall clock; default system
  int timeoutMs = 10000;
  int connectTimeoutMs = 3000;
  // Headless runs: answers arrive at a fixed frame of the virtual clock (see CloudClientOptions).
  bool waitForAnswers = false;
};

// Never fails: when no server can be reached or started the client's initialize() reports
// false and the game plays offline. Returns null only without a completion queue.
std::unique_ptr<CloudClient> makeCloud(const CloudOptions& options);

}  // namespace services
