/*
 * Wires the pieces of the server together, runs them and takes them down again. start() builds
 * them in order of need: data directory, site directory, store, token signer, limiter, API, duel
 * hub, request handler and last the HTTP listener, so nothing is served before what answers it
 * exists. A failed step ends in a false return with a message. stop() ends the HTTP threads and
 * wakes wait(), which shares the stop flag with it under a mutex.
 */
#include "server/embedded.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "server/api.h"
#include "server/ghosts.h"
#include "server/store.h"
#include "server/tokens.h"

namespace server {

// Members are destroyed in reverse order, so the HTTP server goes first and the store after
// everything built on it. Keep a new member below whatever it points to.
struct EmbeddedServer::Impl {
  ServerOptions opt;
  std::unique_ptr<Store> store;
  std::unique_ptr<TokenSigner> signer;
  std::unique_ptr<Limiter> limiter;
  std::unique_ptr<Api> api;
  std::unique_ptr<duel::Hub> duel;
  std::unique_ptr<ApiHandler> handler;
  std::unique_ptr<http::Server> http;
  std::atomic<bool> started{false};  // stop() may come from a signal thread while wait() reads it
  std::mutex waitMu;
  std::condition_variable waitCv;
  bool stopped = false;
};

EmbeddedServer::EmbeddedServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
}

EmbeddedServer::~EmbeddedServer() { stop(); }

bool EmbeddedServer::start(std::string* error) {
  Impl& s = *impl_;
  if (s.started) return true;
  // Dropping the HTTP server makes port() and openConnections() report 0 after a failed start.
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    s.http.reset();
    return false;
  };
  const int threads = s.opt.threads > 0 ? s.opt.threads : 2;
  try {
    if (!s.opt.dataDir.empty()) {
      std::error_code ec;
      // True only when a directory was newly created, so the mode of an existing one is left
      // alone. A failure is not reported here; the stat below decides.
      if (std::filesystem::create_directories(s.opt.dataDir, ec))
        ::chmod(s.opt.dataDir.c_str(), 0700);  // the token secret lives here
      struct stat st {};
      if (::stat(s.opt.dataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("cannot use data directory " + s.opt.dataDir);
    }
    std::string webRoot;
    if (!s.opt.webDir.empty()) {
      // realpath allocates its result with malloc, hence the free deleter, and gives null for a
      // path that does not resolve.
      std::unique_ptr<char, decltype(&::free)> real(::realpath(s.opt.webDir.c_str(), nullptr), &::free);
      struct stat st {};
      if (!real || ::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("cannot serve the site: " + s.opt.webDir + " is not a directory");
      webRoot = real.get();
    }
    // Each I/O thread runs one request at a time: as many store connections never keep one waiting.
    s.store = openStore(s.opt.store, s.opt.dataDir, static_cast<std::size_t>(threads));
    s.store->migrate();
    // Servers on one PostgreSQL sign with the secret kept there (an existing file's secret is
    // the first offer, so its tokens stay valid); others keep theirs in the data directory.
    std::optional<std::string> secret = s.store->sharedSecret(existingSecret(s.opt.dataDir).value_or(newSecret()));
    s.signer = std::make_unique<TokenSigner>(secret ? *secret : loadOrCreateSecret(s.opt.dataDir));
    std::unique_ptr<BucketStore> buckets;
    if (!s.opt.redisUrl.empty()) buckets = redisBuckets(s.opt.redisUrl);
    else if (isPostgresUrl(s.opt.store)) buckets = postgresBuckets(s.opt.store);
    else buckets = memoryBuckets();
    s.limiter = std::make_unique<Limiter>(
        Limits{s.opt.rate, s.opt.perAddress, s.opt.signUpsPerAddress, s.opt.analyticsPerAddress},
        std::move(buckets), [&s](const std::string& m) {
          if (s.opt.log) s.opt.log(m);
          else std::fprintf(stderr, "zanmora-server: %s\n", m.c_str());
        });
    s.api = std::make_unique<Api>(Api{s.opt, *s.store, *s.signer, *s.limiter, webRoot});
    s.api->expireIdleAccounts();
    if (s.opt.ghostsWhenEmpty > 0 && playerListsEmpty(*s.store))
      seedGhosts(*s.store, s.opt.ghostsWhenEmpty, s.api->nowMs(), s.api->bannedWords());
    // The lambdas hold a plain pointer to the API, which must outlive the hub. Token checks take
    // seconds, so 5500 ms is passed as 5.
    s.duel = std::make_unique<duel::Hub>(
        s.opt.duel,
        [api = s.api.get()](const std::string& token) { return api->signer.verify(token, api->nowMs() / 1000); },
        [api = s.api.get()] { return api->nowMs(); }, [api = s.api.get()] { return api->bannedWords(); });
    s.api->duel = s.duel.get();
    s.handler = std::make_unique<ApiHandler>(*s.api);
    http::Limits limits = s.opt.connection;
    limits.threads = threads;
    // The connection cap is the larger of the two, 64 KiB by default; the handler's bodyLimit can
    // then lower it for a request.
    limits.maxBodyBytes = std::max(s.opt.maxBodyBytes, s.opt.maxAnalyticsBodyBytes);
    s.http = std::make_unique<http::Server>(*s.handler, limits);
    s.http->start(s.opt.host, s.opt.port);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  s.started = true;
  s.stopped = false;
  return true;
}

void EmbeddedServer::stop() {
  Impl& s = *impl_;
  if (!s.started) return;
  s.http->stop();
  s.started = false;
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing it
    // and falling asleep.
    std::lock_guard lock(s.waitMu);
    s.stopped = true;
  }
  s.waitCv.notify_all();
}

void EmbeddedServer::wait() {
  Impl& s = *impl_;
  std::unique_lock lock(s.waitMu);
  // Returns at once when the server was never started.
  s.waitCv.wait(lock, [&] { return s.stopped || !s.started; });
}

bool EmbeddedServer::running() const { return impl_->started; }
int EmbeddedServer::port() const { return impl_->http ? impl_->http->port() : 0; }
std::string EmbeddedServer::baseUrl() const {
  std::string host = impl_->opt.host;
  if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  else if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port());
}
std::size_t EmbeddedServer::openConnections() const {
  return impl_->http ? impl_->http->openConnections() : 0;
}
// Both references need a start() that has got as far as creating the object.
Store& EmbeddedServer::store() { return *impl_->store; }
duel::Hub& EmbeddedServer::duelHub() { return *impl_->duel; }

}  // namespace server
