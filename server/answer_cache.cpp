/*
 * Keeps finished JSON answers in memory and hands them out as shared pointers, so an evicted one
 * lives on while a request still uses it. A lookup reads the store's version first and then
 * searches under the lock. Building runs unlocked, so a slow build holds up no other key.
 */
#include "server/answer_cache.h"

#include <algorithm>

#include "server/compression.h"
#include "server/store.h"

namespace server {

const std::string* KeptAnswer::packed(std::string_view coding) const {
  const bool gzip = coding == "gzip";
  if (!gzip && coding != "br") return nullptr;
  auto& once = gzip ? gzipOnce_ : brotliOnce_;
  auto& out = gzip ? gzip_ : brotli_;
  std::call_once(once, [&] {
    auto p = gzip ? http::gzipFast(json_) : http::brotliFast(json_);
    if (p && p->size() < json_.size()) out = std::move(*p);
  });
  return out ? &*out : nullptr;
}

std::shared_ptr<const KeptAnswer> AnswerCache::get(Store& store, const std::string& key,
                                                   const std::function<std::string()>& build) {
  // Read before the answer is built: a write landing in between leaves the answer labelled
  // older than it is, which only costs a rebuild.
  const std::int64_t version = store.nodesVersion();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.version == version && now - it->second.built < maxAge_)
      return it->second.answer;
  }
  auto answer = std::make_shared<const KeptAnswer>(build());
  std::lock_guard lock(mu_);
  if (entries_.size() >= maxEntries_ && !entries_.count(key)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.built < b.second.built; });
    entries_.erase(oldest);
  }
  Entry& e = entries_[key];
  // Two requests may miss together and both build. If one has stored version 7 meanwhile, the
  // slower one, built at 6, still returns its own answer but leaves the kept one alone.
  if (!e.answer || e.version <= version) e = Entry{version, now, answer};  // versions only grow
  return answer;
}

}  // namespace server
