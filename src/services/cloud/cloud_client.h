#pragma once
// The cloud client: platform::Cloud over the runtime's HTTP client, speaking the server's
// HTTP+JSON API. Everything that comes back is checked before the game sees it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "game/platform/cloud.h"

namespace runtime {
class CompletionQueue;
class HttpClient;
struct HttpRequest;
struct HttpResponse;
}  // namespace runtime

namespace services {

struct CloudClientOptions {
  std::string baseUrl;  // "http://127.0.0.1:8080"; empty = no server (initialize fails)
  std::filesystem::path dataDir;  // where the account's refresh token is kept
  // Which server the saved account belongs to; accounts of other servers are kept as they are.
  std::string accountKey;
  int timeoutMs = 10000;
  int connectTimeoutMs = 3000;
  // Headless runs: each request is answered before the call returns (the answer is still
  // delivered on the next drain), so scripted runs on a virtual clock see the network at a
  // fixed frame. The windowed client never blocks.
  bool waitForAnswers = false;
};

class CloudClient : public platform::Cloud {
 public:
  CloudClient(runtime::CompletionQueue& completions, CloudClientOptions options);
  ~CloudClient() override;
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  bool initialize() override;
  void signInAnonymously(platform::CloudSignInDone done) override;
  bool isSignedIn() const override { return signedIn_; }
  std::string uid() const override { return signedIn_ ? uid_ : std::string(); }
  void getIdToken(bool forceRefresh, platform::CloudTokenDone done) override;

  void setAnalyticsUserId(const std::string& uid) override;
  void setUserProperty(const std::string& name, const std::string& value) override;
  void logEvent(const std::string& name, const platform::Json& params) override;

  std::string timeServiceUrl() const override;
  std::string houseAdUrl(const std::string& fileName) const override;
  void webGet(const std::string& url, const platform::WebHeaders& headers,
              platform::WebDone done) override;

  void cancelPending() override;
  std::unique_ptr<platform::DuelSocket> openDuelSocket(platform::DuelSocket::Events events) override;

  // Keeps something alive as long as the client (the embedded server it talks to).
  void keepAlive(std::shared_ptr<void> owned) { owned_ = std::move(owned); }
  const std::string& baseUrl() const { return options_.baseUrl; }
  // File holding the saved accounts.
  std::filesystem::path accountFile() const;

 protected:
  void dbSet(const std::vector<std::string>& path, const platform::Json& value) override;
  void dbRemove(const std::vector<std::string>& path) override;
  void dbOnce(const std::vector<std::string>& path, platform::CloudReadDone done) override;
  void dbLastByField(const std::vector<std::string>& path, const std::string& field, int limit,
                     platform::CloudQueryDone done, platform::CloudQueryError error) override;

 private:
  using Handler = std::function<void(const runtime::HttpResponse&)>;

  // Sends a request; the handler runs on the main thread unless the client is gone or
  // cancelPending() ran in between.
  void send(runtime::HttpRequest request, Handler handler);
  // A request with the ID token; renews the token once when the server calls it stale.
  void sendAuthed(const std::string& method, const std::string& target, std::string body,
                  Handler handler, bool renewed = false);
  void refreshIdToken(std::function<void(bool ok)> done);
  void createAnonymousAccount(platform::CloudSignInDone done);
  bool acceptTokens(const platform::Json& answer, bool requireAccount);
  void post(std::function<void()> fn);  // a completion delivered on the next drain
  std::string dbTarget(const std::vector<std::string>& path) const;

  // Writes and removals leave one at a time, in the order the game issued them: a removal
  // followed by a write of the same node must not land the other way round.
  void queueWrite(std::string method, std::string target, std::string body);
  void nextWrite();

  bool loadAccount();
  void saveAccount();
  // Keeps the account the server refused beside the current one instead of forgetting it.
  void retireAccount();
  bool writeAccountFile(const platform::Json& all);
  platform::Json readAccountFile() const;

  // A read leaves only once the writes queued before it have been answered, so that it sees
  // them (the scores sent just before the leaderboards are read).
  void afterQueuedWrites(std::function<void()> read);

  void scheduleAnalyticsFlush();
  void flushAnalytics();

  runtime::CompletionQueue& completions_;
  CloudClientOptions options_;
  std::shared_ptr<void> owned_;  // destroyed after http_ (declared first)
  std::unique_ptr<runtime::CompletionQueue> answers_;  // waitForAnswers: where answers land first
  std::unique_ptr<runtime::HttpClient> http_;
  std::shared_ptr<int> alive_;   // weak copies in callbacks see the client go away
  uint64_t generation_ = 0;      // bumped by cancelPending()

  bool initialized_ = false;
  bool signingIn_ = false;
  bool signedIn_ = false;
  std::string uid_;
  std::string idToken_;
  std::string refreshToken_;
  std::chrono::steady_clock::time_point idTokenExpiry_{};
  std::vector<std::function<void(bool)>> refreshWaiters_;

  struct Write {
    std::string method, target, body;
  };
  std::deque<Write> writes_;
  bool writeInFlight_ = false;
  uint64_t writesQueued_ = 0, writesAnswered_ = 0;
  std::deque<std::pair<uint64_t, std::function<void()>>> readsWaiting_;

  std::string analyticsUserId_;
  platform::Json pendingEvents_ = platform::Json::array();
  platform::Json pendingProperties_ = platform::Json::object();
  bool flushScheduled_ = false;
};

}  // namespace services
