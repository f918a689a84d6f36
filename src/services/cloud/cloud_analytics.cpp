#include "services/cloud/cloud_client.h"

#include "runtime/http.h"
#include "runtime/log.h"
#include "services/cloud/cloud_detail.h"

namespace services {

using platform::Json;
using namespace cloud_detail;

// Analytics: events and user properties batched per frame.

namespace {

constexpr size_t kMaxPendingEvents = 500;
constexpr size_t kEventsPerBatch = 100;

}  // namespace

void CloudClient::setAnalyticsUserId(const std::string& uid) {
  analyticsUserId_ = uid;
  scheduleAnalyticsFlush();
}

void CloudClient::setUserProperty(const std::string& name, const std::string& value) {
  if (name.empty()) return;
  pendingProperties_[name] = value;
  scheduleAnalyticsFlush();
}

void CloudClient::logEvent(const std::string& name, const Json& params) {
  if (name.empty()) return;
  Json e = {{"name", name}};
  if (params.is_object()) e["params"] = params;
  if (pendingEvents_.size() >= kMaxPendingEvents) pendingEvents_.erase(pendingEvents_.begin());
  pendingEvents_.push_back(std::move(e));
  scheduleAnalyticsFlush();
}

void CloudClient::scheduleAnalyticsFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  // Everything logged until the next frame leaves in one batch.
  post([this] {
    flushScheduled_ = false;
    flushAnalytics();
  });
}

void CloudClient::flushAnalytics() {
  if (!signedIn_ || (pendingEvents_.empty() && pendingProperties_.empty())) return;
  // The server files events under the signed-in account; the analytics user id is that uid.
  Json events = std::move(pendingEvents_);
  Json properties = std::move(pendingProperties_);
  pendingEvents_ = Json::array();
  pendingProperties_ = Json::object();
  size_t at = 0;
  do {
    Json batch = Json::array();
    for (; at < events.size() && batch.size() < kEventsPerBatch; ++at) batch.push_back(std::move(events[at]));
    Json body = {{"events", std::move(batch)}};
    if (!properties.empty()) body["userProperties"] = std::move(properties);
    properties = Json::object();
    sendAuthed("POST", "/v1/analytics", body.dump(), [](const runtime::HttpResponse& r) {
      // Analytics are best effort: a lost batch is not worth a retry storm.
      if (!r.ok || r.status / 100 != 2) runtime::logInfo("cloud: analytics not accepted: " + describe(r));
    });
  } while (at < events.size());
}

}  // namespace services
