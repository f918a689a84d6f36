// The analytics log: batches of named events with scalar parameters, and user properties.
#include <nlohmann/json.hpp>

#include "server/api.h"
#include "server/limits.h"
#include "server/store.h"

namespace server {
namespace {

using nlohmann::json;

// Bounds on one request. kMaxParams limits both the params of a single event and the
// userProperties object, so raising it widens both.
constexpr size_t kMaxEventsPerBatch = 100;
constexpr size_t kMaxParams = 25;

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// One naming rule for events, their parameters and user properties: 1 to 40 ASCII letters, digits
// or underscores.
bool isEventName(const std::string& s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s)
    if (!nameChar(c)) return false;
  return true;
}

}  // namespace

// Checks the whole body into events and props before it reaches the limiter or the store, so one
// bad entry refuses the batch and nothing of it is stored. Both top-level fields are optional: {}
// is accepted and counts 0 events.
void logAnalytics(Api& api, const http::Request& req, http::Response& res, const std::string&) {
  std::string uid;
  if (!api.requireUser(req, res, uid)) return;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // meets the same 400 below.
  auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return sendError(res, 400, "bad_request", "expected a JSON object");
  std::vector<AnalyticsEvent> events;
  std::vector<std::pair<std::string, std::string>> props;
  for (const auto& [k, _] : body.items())
    if (k != "events" && k != "userProperties")
      return sendError(res, 400, "bad_request", "unexpected field '" + k.substr(0, 40) + "'");
  if (body.contains("events")) {
    const auto& ev = body["events"];
    if (!ev.is_array() || ev.size() > kMaxEventsPerBatch)
      return sendError(res, 400, "bad_request", "events must be an array of at most 100");
    for (const auto& e : ev) {
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string() ||
          !isEventName(e["name"].get<std::string>()))
        return sendError(res, 400, "bad_request", "each event needs a name of [A-Za-z0-9_]{1,40}");
      // Checked in place: copying a deeply nested value would recurse once per level.
      static const json kNoParams = json::object();
      // Both arms are const lvalues, so params refers to the value inside body or to the static
      // empty object, and nothing is copied.
      const json& params = e.contains("params") ? e["params"] : kNoParams;
      if (!params.is_object() || params.size() > kMaxParams)
        return sendError(res, 400, "bad_request", "params must be an object of at most 25");
      for (const auto& [pk, pv] : params.items()) {
        // Null, arrays and nested objects are refused, which keeps params one level deep. The 256
        // counts UTF-8 bytes, not characters.
        bool scalar = pv.is_number() || pv.is_boolean() ||
                      (pv.is_string() && pv.get_ref<const std::string&>().size() <= 256);
        if (!isEventName(pk) || !scalar)
          return sendError(res, 400, "bad_request", "bad parameter '" + pk.substr(0, 40) + "'");
      }
      events.push_back({e["name"].get<std::string>(), params.dump()});
    }
  }
  if (body.contains("userProperties")) {
    const auto& up = body["userProperties"];
    if (!up.is_object() || up.size() > kMaxParams)
      return sendError(res, 400, "bad_request", "userProperties must be an object of at most 25");
    for (const auto& [pk, pv] : up.items()) {
      if (!isEventName(pk) || !pv.is_string() || pv.get_ref<const std::string&>().size() > 256)
        return sendError(res, 400, "bad_request", "bad user property '" + pk.substr(0, 40) + "'");
      props.emplace_back(pk, pv.get<std::string>());
    }
  }
  // The limiter is given the number of events, not one per request, and is asked after validation,
  // so a refused batch is not charged here.
  if (!api.limiter.analytics(req.peer, events.size(), api.nowMs())) {
    res.headers.emplace_back("Retry-After", "10");
    return sendError(res, 429, "rate_limited", "too many analytics events from this address; slow down");
  }
  api.store.appendAnalytics(uid, events, props, api.nowMs(), api.opt.analyticsKeepPerUser, api.opt.analyticsKeepTotal);
  sendJson(res, "{\"accepted\":" + std::to_string(events.size()) + "}");
}

}  // namespace server
