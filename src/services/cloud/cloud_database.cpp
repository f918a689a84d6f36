/*
 * Turns database paths into requests and keeps their order: writes go out one at a time, and a
 * read waits for the writes queued before it. dbSet and dbRemove feed writes_ through queueWrite;
 * the handler in nextWrite counts each answer, releases the reads that waited for it and sends the
 * next write. dbOnce and dbLastByField pass through afterQueuedWrites, then check the answer's
 * status and shape before calling back.
 */
#include "services/cloud/cloud_client.h"

#include "runtime/http.h"
#include "runtime/log.h"
#include "schema/names.h"
#include "services/cloud/cloud_detail.h"

namespace services {

using platform::Json;
using namespace cloud_detail;

// Reads and writes of database nodes.

namespace {
std::string escapeQuery(const std::string& s) { return schema::percentEncode(s); }
bool validPath(const std::vector<std::string>& path) {
  return !path.empty() && std::none_of(path.begin(), path.end(), [](const std::string& s) { return s.empty(); });
}
}  // namespace

std::string CloudClient::dbTarget(const std::vector<std::string>& path) const {
  std::string t = "/v1/db";
  // Encoding each segment by itself leaves the joining slashes as separators: "users" and "u1"
  // become /v1/db/users/u1.
  for (const auto& seg : path) t += "/" + schema::percentEncode(seg);
  return t;
}

void CloudClient::dbSet(const std::vector<std::string>& path, const Json& value) {
  if (!validPath(path)) return;
  queueWrite("PUT", dbTarget(path), value.dump());
}

void CloudClient::dbRemove(const std::vector<std::string>& path) {
  if (!validPath(path)) return;
  queueWrite("DELETE", dbTarget(path), std::string());
}

void CloudClient::queueWrite(std::string method, std::string target, std::string body) {
  // Only accepted writes raise writesQueued_; counting a dropped one would leave later reads
  // waiting for an answer that never comes.
  if (!signedIn_) {
    runtime::logInfo("cloud: write dropped: not signed in");
    return;
  }
  writes_.push_back({std::move(method), std::move(target), std::move(body)});
  ++writesQueued_;
  if (!writeInFlight_) nextWrite();
}

void CloudClient::nextWrite() {
  if (writes_.empty()) {
    writeInFlight_ = false;
    return;
  }
  writeInFlight_ = true;
  Write w = std::move(writes_.front());
  writes_.pop_front();
  const bool removal = w.method == "DELETE";
  sendAuthed(w.method, w.target, std::move(w.body), [this, removal](const runtime::HttpResponse& r) {
    // Integer division maps 200 to 299 onto 2. A removal answered with 404 passes too, since the
    // node is absent either way.
    if (!r.ok || (r.status / 100 != 2 && !(removal && r.status == 404)))
      runtime::logInfo(std::string("cloud: ") + (removal ? "removal" : "write") + " refused: " + describe(r));
    // A refused write counts as answered as well, so it cannot hold up the reads behind it.
    ++writesAnswered_;
    // A read stamped 3 runs once the third write is answered. Stamps never decrease from front to
    // back, so looking at the front is enough.
    while (!readsWaiting_.empty() && readsWaiting_.front().first <= writesAnswered_) {
      auto read = std::move(readsWaiting_.front().second);
      readsWaiting_.pop_front();
      read();
    }
    nextWrite();
  });
}

void CloudClient::afterQueuedWrites(std::function<void()> read) {
  if (writesAnswered_ >= writesQueued_) {
    read();
    return;
  }
  readsWaiting_.emplace_back(writesQueued_, std::move(read));
}

void CloudClient::dbOnce(const std::vector<std::string>& path, platform::CloudReadDone done) {
  if (!validPath(path)) {
    // Even a bad path is answered through the queue, so done does not run inside this call.
    post([done] { done(std::nullopt); });
    return;
  }
  afterQueuedWrites([this, path, done] { sendAuthed("GET", dbTarget(path), std::string(), [done](const runtime::HttpResponse& r) {
    if (!r.ok || r.status != 200) {
      // A missing node is an ordinary outcome and is not logged; the caller gets nullopt for it
      // just as for a failed read.
      if (r.status != 404) runtime::logInfo("cloud: read failed: " + describe(r));
      done(std::nullopt);
      return;
    }
    Json j = parseJson(r.body);
    if (j.is_discarded() || j.is_null()) {
      if (j.is_discarded()) runtime::logInfo("cloud: read answered garbage");
      done(std::nullopt);
      return;
    }
    done(std::move(j));
  }); });
}

void CloudClient::dbLastByField(const std::vector<std::string>& path, const std::string& field,
                                int limit, platform::CloudQueryDone done,
                                platform::CloudQueryError error) {
  if (!validPath(path) || field.empty() || limit <= 0) {
    post([error] { error("bad query"); });
    return;
  }
  const std::string target = dbTarget(path) + "?orderBy=" + escapeQuery(field) +
                             "&limitToLast=" + std::to_string(limit);
  afterQueuedWrites([this, target, done, error, limit] { sendAuthed("GET", target, std::string(), [done, error, limit](const runtime::HttpResponse& r) {
    if (!r.ok || r.status != 200) {
      error(describe(r));
      return;
    }
    const Json j = parseJson(r.body);
    if (!j.is_array()) {
      error("the answer is not a list");
      return;
    }
    std::vector<platform::CloudChild> children;
    children.reserve(j.size());
    for (const Json& item : j) {
      if (!item.is_object()) continue;
      auto key = item.find("key");
      auto value = item.find("value");
      if (key == item.end() || !key->is_string() || key->get_ref<const std::string&>().empty() ||
          value == item.end())
        continue;
      children.push_back({key->get<std::string>(), *value});
    }
    // Counted after damaged items were skipped. With 12 children left and a limit of 10, the first
    // 2 go and the end of the list stays.
    if (children.size() > static_cast<size_t>(limit))
      children.erase(children.begin(), children.end() - limit);
    done(std::move(children));
  }); });
}

}  // namespace services
