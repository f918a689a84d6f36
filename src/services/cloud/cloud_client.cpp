/*
 * Carries HTTP requests to the cloud server and brings the answers back to the game through a
 * completion queue. A request enters at send, which applies the timeouts and the size cap, and its
 * handler runs only if the client still exists and generation_ has not changed since. With
 * waitForAnswers the answer lands in a private queue first, send blocks for it, and post hands it
 * on to the main queue. cancelPending moves generation_ on, which turns callbacks already under
 * way into no-ops.
 */
#include "services/cloud/cloud_client.h"

#include <chrono>

#include "runtime/completion_queue.h"
#include "runtime/http.h"
#include "runtime/log.h"
#include "schema/names.h"
#include "services/cloud/cloud_detail.h"

namespace services {

using platform::Json;
using namespace cloud_detail;

namespace {

constexpr size_t kMaxFileAnswer = 8u << 20;

std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// http_ is handed the queue its answers land in, so answers_ must be initialised first; the
// declaration order in the header decides that.
CloudClient::CloudClient(runtime::CompletionQueue& completions, CloudClientOptions options)
    : completions_(completions),
      options_(std::move(options)),
      answers_(options_.waitForAnswers ? std::make_unique<runtime::CompletionQueue>() : nullptr),
      http_(std::make_unique<runtime::HttpClient>(answers_ ? *answers_ : completions, 4)),
      alive_(std::make_shared<int>(0)) {
  options_.baseUrl = trimSlash(options_.baseUrl);
  if (options_.accountKey.empty()) options_.accountKey = options_.baseUrl;
}

CloudClient::~CloudClient() {
  // Dropping alive_ first makes callbacks that run during or after the shutdown return before they
  // touch a member.
  alive_.reset();
  http_->shutdown();
}

bool CloudClient::initialize() {
  if (options_.baseUrl.empty()) {
    runtime::logWarn("cloud: no server address; playing offline");
    return false;
  }
  if (!options_.baseUrl.starts_with("http://") && !options_.baseUrl.starts_with("https://")) {
    runtime::logWarn("cloud: the server address must start with http:// or https://");
    return false;
  }
  initialized_ = true;
  return true;
}

void CloudClient::post(std::function<void()> fn) {
  std::weak_ptr<int> alive = alive_;
  const uint64_t gen = generation_;
  completions_.post([this, alive, gen, fn = std::move(fn)] {
    // alive is tested first because generation_ is read through this, which dangles once the
    // client is gone.
    if (alive.expired() || gen != generation_) return;
    fn();
  });
}

void CloudClient::send(runtime::HttpRequest request, Handler handler) {
  request.timeoutMs = options_.timeoutMs;
  request.connectTimeoutMs = options_.connectTimeoutMs;
  if (request.maxResponseBytes > kMaxFileAnswer) request.maxResponseBytes = kMaxFileAnswer;
  std::weak_ptr<int> alive = alive_;
  const uint64_t gen = generation_;
  if (!answers_) {
    http_->request(std::move(request),
                   [this, alive, gen, handler = std::move(handler)](runtime::HttpResponse r) {
                     if (alive.expired() || gen != generation_) return;
                     handler(r);
                   });
    return;
  }
  // Wait for the answer here, then hand it to the game through the main queue.
  auto answered = std::make_shared<bool>(false);
  // answered is shared because this callback can outlive the call when the deadline passes first.
  http_->request(std::move(request), [this, alive, gen, answered, handler = std::move(handler)](
                                         runtime::HttpResponse r) {
    *answered = true;
    if (alive.expired() || gen != generation_) return;
    post([handler, r = std::move(r)] { handler(r); });
  });
  // With the default timeouts the deadline is 10000 + 3000 + 2000 = 15000 ms away.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(options_.timeoutMs + options_.connectTimeoutMs + 2000);
  while (!*answered && std::chrono::steady_clock::now() < deadline) {
    if (answers_->drain() == 0) answers_->waitPosted(deadline);
  }
}

// ---------------------------------------------------------------- web reads

std::string CloudClient::timeServiceUrl() const {
  return schema::timeServiceUrl(options_.baseUrl);
}

std::string CloudClient::houseAdUrl(const std::string& fileName) const {
  return schema::houseAdUrl(options_.baseUrl, fileName);
}

void CloudClient::webGet(const std::string& url, const platform::WebHeaders& headers,
                         platform::WebDone done) {
  runtime::HttpRequest req;
  req.url = url;
  req.headers = headers;
  req.maxResponseBytes = kMaxFileAnswer;
  send(std::move(req), [done](const runtime::HttpResponse& r) {
    platform::WebResponse w;
    w.ok = r.ok;
    w.status = r.status;
    w.body = r.body;
    done(w);
  });
}

void CloudClient::cancelPending() {
  ++generation_;
  refreshWaiters_.clear();
  flushScheduled_ = false;
  writes_.clear();
  // The handler of a write in flight will now be dropped and never reach nextWrite, so the flag is
  // cleared here; otherwise later writes would stay queued.
  writeInFlight_ = false;
  readsWaiting_.clear();
  // With 5 writes queued and 3 answered, the count jumps to 5, so the next read does not wait for
  // dropped writes.
  writesAnswered_ = writesQueued_;
}

}  // namespace services
