#pragma once
// What the parts of the cloud client share: the checks on what the server sends back.

#include <algorithm>
#include <cstddef>
#include <string>

#include "game/platform/cloud.h"
#include "runtime/http.h"

namespace services::cloud_detail {

using platform::Json;

constexpr size_t kMaxIdLength = 128;
constexpr size_t kMaxTokenLength = 4096;

inline Json parseJson(const std::string& body) {
  Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  return j;  // discarded on garbage
}

inline bool isAccountId(const Json& j) {
  if (!j.is_string()) return false;
  const auto& s = j.get_ref<const std::string&>();
  return !s.empty() && s.size() <= kMaxIdLength &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

inline bool isToken(const Json& j) {
  if (!j.is_string()) return false;
  const auto& s = j.get_ref<const std::string&>();
  return !s.empty() && s.size() <= kMaxTokenLength &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

// One line for the log about a failed request.
inline std::string describe(const runtime::HttpResponse& r) {
  if (!r.ok) return r.error.empty() ? "no answer" : r.error;
  const Json j = Json::parse(r.body, nullptr, false);
  std::string msg = "status " + std::to_string(r.status);
  if (j.is_object() && j.contains("error") && j["error"].is_string())
    msg += " (" + j["error"].get<std::string>().substr(0, 64) + ")";
  return msg;
}

}  // namespace services::cloud_detail
