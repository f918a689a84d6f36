/*
 * Builds a CloudClient that talks either to the server at serverUrl or to one started inside this
 * process on loopback. The embedded server has to start before its client is made, because its
 * address is known only then; the client afterwards keeps it alive through keepAlive. If the start
 * fails, the client is made with an empty address and its initialize() returns false.
 */
#include "services/cloud/make_cloud.h"

#include "runtime/log.h"

#include "server/embedded.h"

namespace services {

std::unique_ptr<CloudClient> makeCloud(const CloudOptions& options) {
  if (!options.completions) return nullptr;
  CloudClientOptions client;
  client.dataDir = options.dataDir;
  client.timeoutMs = options.timeoutMs;
  client.connectTimeoutMs = options.connectTimeoutMs;
  client.waitForAnswers = options.waitForAnswers;

  if (!options.serverUrl.empty()) {
    client.baseUrl = options.serverUrl;
    client.accountKey = options.serverUrl;
    return std::make_unique<CloudClient>(*options.completions, std::move(client));
  }

  // The embedded cloud keeps one account whatever port it gets.
  client.accountKey = "embedded";
  server::ServerOptions so;
  so.dataDir = options.dataDir;
  so.store = options.embeddedStore;
  so.houseAdsDir = options.houseAdsDir;
  so.host = "127.0.0.1";
  // Port 0 lets the system pick a free port, so baseUrl() is read only after start() has
  // succeeded.
  so.port = 0;
  so.threads = 2;  // one player: a small pool starts at once and costs the device little
  so.ghostsWhenEmpty = options.ghostsWhenEmpty;
  so.rate.perSecond = 0;  // one player on loopback
  if (options.serverClockMs) so.clockMs = options.serverClockMs;
  so.log = [](const std::string& m) { runtime::logInfo("embedded cloud: " + m); };
  auto server = std::make_shared<server::EmbeddedServer>(std::move(so));
  std::string error;
  if (server->start(&error)) {
    client.baseUrl = server->baseUrl();
    auto c = std::make_unique<CloudClient>(*options.completions, std::move(client));
    c->keepAlive(std::move(server));
    return c;
  }
  runtime::logWarn("embedded cloud could not start: " + error + "; playing offline");
  return std::make_unique<CloudClient>(*options.completions, std::move(client));
}

}  // namespace services
