#pragma once
// Answers of ordered list reads kept between requests: a leaderboard is read far more often
// than it changes. A kept answer is served only while the store's nodes version is the one it
// was built at (see Store::nodesVersion): this server's own writes show in its next answer,
// other servers' as soon as the store tells of them. Each answer is compressed at most once
// per coding.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

class Store;

class KeptAnswer {
 public:
  explicit KeptAnswer(std::string json) : json_(std::move(json)) {}
  const std::string& json() const { return json_; }
  // The answer in `coding` ("gzip" or "br"), packed on first use; null when packing fails or
  // saves nothing.
  const std::string* packed(std::string_view coding) const;

 private:
  std::string json_;
  mutable std::once_flag gzipOnce_, brotliOnce_;
  mutable std::optional<std::string> gzip_, brotli_;
};

class AnswerCache {
 public:
  // `maxAge` bounds how long an answer is kept even when the version never moves (a server
  // that died between its commit and its count).
  explicit AnswerCache(std::size_t maxEntries = 64,
                       std::chrono::milliseconds maxAge = std::chrono::milliseconds(2000))
      : maxEntries_(maxEntries), maxAge_(maxAge) {}

  // The answer kept under `key` while it is current; otherwise `build`'s, kept for the next.
  std::shared_ptr<const KeptAnswer> get(Store& store, const std::string& key,
                                        const std::function<std::string()>& build);

 private:
  struct Entry {
    std::int64_t version = 0;
    std::chrono::steady_clock::time_point built;
    std::shared_ptr<const KeptAnswer> answer;
  };

  const std::size_t maxEntries_;
  const std::chrono::milliseconds maxAge_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace server
