/*
 * Keeps pending notifications and the app badge in memory and mirrors them to notifications.json
 * in the data directory. The constructor loads the file; schedule, setBadge, cancelAll and a
 * cancel that finds its id rewrite it whole. Once attach has started the timer, each tick calls
 * deliverDue, which takes the due requests out of pending_, passes them on in order of time and
 * saves what is left. An id occurs at most once in pending_, after loading as well as after
 * scheduling.
 */
#include "services/notify/local_notifications.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "runtime/log.h"
#include "runtime/regular_file.h"
#include "runtime/runtime.h"

namespace services {

namespace fs = std::filesystem;
using nlohmann::json;

LocalNotifications::LocalNotifications(std::string dataDir, std::function<int64_t()> nowEpochMs, Deliver deliver)
    : file_((fs::path(dataDir) / "notifications.json").string()), now_(std::move(nowEpochMs)), deliver_(std::move(deliver)) {
  read();
}

// Defined here because destroying timer_ needs the full Timer type, which the header only
// declares.
LocalNotifications::~LocalNotifications() = default;

void LocalNotifications::read() {
  std::string bytes, why;
  std::error_code ec;
  // Having no file yet, as on a first start, is not worth a warning.
  if (!fs::exists(file_, ec)) return;
  if (!runtime::readRegularFile(file_, bytes, &why)) {
    runtime::logWarn("notifications: " + file_ + " " + why + "; starting with none pending");
    return;
  }
  json j = json::parse(bytes, nullptr, false);
  if (!j.is_object()) {
    runtime::logWarn("notifications: " + file_ + " is unreadable; starting with none pending");
    return;
  }
  if (j.contains("badge") && j["badge"].is_number_integer()) badge_ = j["badge"].get<int>();
  if (!j.contains("pending") || !j["pending"].is_array()) return;
  for (const json& p : j["pending"]) {
    // A damaged entry is dropped on its own; the others stay pending.
    if (!p.is_object() || !p.contains("id") || !p["id"].is_number_integer() || !p.contains("fireAt") ||
        !p["fireAt"].is_number_integer())
      continue;
    Request r;
    r.id = p["id"].get<int>();
    r.fireAtEpochMs = p["fireAt"].get<int64_t>();
    r.title = p.value("title", std::string());
    r.body = p.value("body", std::string());
    r.badge = p.value("badge", 0);
    r.channelId = p.value("channel", std::string());
    // If an id occurs twice in the file, the later entry wins.
    std::erase_if(pending_, [&](const Request& q) { return q.id == r.id; });
    pending_.push_back(r);
  }
}

void LocalNotifications::write() const {
  json list = json::array();
  for (const auto& r : pending_)
    list.push_back({{"id", r.id}, {"fireAt", r.fireAtEpochMs}, {"title", r.title}, {"body", r.body},
                    {"badge", r.badge}, {"channel", r.channelId}});
  json j = {{"badge", badge_}, {"pending", list}};
  std::error_code ec;
  fs::create_directories(fs::path(file_).parent_path(), ec);
  // Written beside and renamed over, so a crash mid-write never leaves half a file.
  const std::string tmp = file_ + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename below; renaming
    // earlier could put an incomplete file in place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      runtime::logWarn("notifications: cannot write " + tmp);
      return;
    }
    out << j.dump(1);
  }
  fs::rename(tmp, file_, ec);
  if (ec) runtime::logWarn("notifications: cannot replace " + file_ + ": " + ec.message());
}

// Channels are not written to the file; a known id just gets its new name.
void LocalNotifications::createChannel(const std::string& id, const std::string& name) {
  for (auto& c : channels_)
    if (c.first == id) {
      c.second = name;
      return;
    }
  channels_.emplace_back(id, name);
}

void LocalNotifications::setBadge(int n) {
  badge_ = std::max(0, n);
  write();
}

void LocalNotifications::schedule(const Request& r) {
  std::erase_if(pending_, [&](const Request& q) { return q.id == r.id; });
  pending_.push_back(r);
  write();
}

void LocalNotifications::cancel(int id) {
  const size_t before = pending_.size();
  std::erase_if(pending_, [&](const Request& q) { return q.id == id; });
  if (pending_.size() != before) write();
}

void LocalNotifications::cancelAll() {
  pending_.clear();
  write();
}

// With now at 5000 and requests at 3000 (badge 2), 4000 (badge 0) and 6000, the first two are
// delivered in that order, badge_ ends at 2, the third stays pending and the result is 2.
int LocalNotifications::deliverDue() {
  // The clock is read once for both passes; a second reading could erase a request that fell due
  // in between without delivering it.
  const int64_t now = now_();
  std::vector<Request> due;
  for (const auto& r : pending_)
    if (r.fireAtEpochMs <= now) due.push_back(r);
  if (due.empty()) return 0;
  // Removed before delivery, so a deliver_ that schedules the same id again keeps its new request.
  std::erase_if(pending_, [&](const Request& q) { return q.fireAtEpochMs <= now; });
  std::sort(due.begin(), due.end(), [](const Request& a, const Request& b) { return a.fireAtEpochMs < b.fireAtEpochMs; });
  for (const auto& r : due) {
    if (r.badge > 0) badge_ = r.badge;  // the notification's number becomes the app's badge
    if (deliver_) deliver_(r);
    else runtime::logInfo("notification " + std::to_string(r.id) + ": " + r.title + " | " + r.body);
  }
  write();
  return static_cast<int>(due.size());
}

void LocalNotifications::attach(runtime::Runtime& rt) {
  timer_ = rt.createTimer(1000, 0);
  timer_->onTick([this](int) { deliverDue(); });
  timer_->start();
}

}  // namespace services
