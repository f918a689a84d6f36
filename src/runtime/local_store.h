#pragma once
// The local key-value record: one JSON object in <data dir>/<name>.json, values keeping their
// kind (boolean, number, string, date, list, map). Dates are written as {"$date": <ms>}.
//
// Flushes are atomic (temporary file, fsync, rename, fsync of the directory): a crash mid-flush
// leaves the previous record. A record that cannot be read is moved aside under a dated name
// and the store starts empty; nothing is ever deleted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace runtime {

using Json = nlohmann::json;

// Date values: {"$date": ms since 1970}.
Json makeDate(int64_t epochMs);
bool isDate(const Json& v);
std::optional<int64_t> dateOf(const Json& v);

class LocalStore {
 public:
  enum class LoadResult { Loaded, Missing, MovedAside, Unreadable };

  // Nothing is read until load().
  LocalStore(std::filesystem::path dataDir, std::string name = "localData");

  // Reads the record. Missing file: empty store. A top-level value holding a malformed date
  // or nested deeper than 64 levels is dropped (and logged); the rest is kept. Corrupt,
  // truncated, not an object, or not a regular file: the file is renamed to <name>.corrupt-YYYYMMDD-HHMMSS.json (wall-clock
  // `nowEpochMs`, UTC), the event is logged and the store starts empty. Unreadable: it could
  // not be moved aside either; it is left untouched and flush() refuses to write over it.
  LoadResult load(int64_t nowEpochMs);
  // The name the last load moved a bad record to (empty if none).
  const std::filesystem::path& movedAsidePath() const { return movedAside_; }
  // The keys the last load dropped for holding a bad value.
  const std::vector<std::string>& droppedKeys() const { return dropped_; }

  bool has(const std::string& key) const;
  // Null when missing.
  const Json& get(const std::string& key) const;
  void set(const std::string& key, Json value);
  void setDate(const std::string& key, int64_t epochMs) { set(key, makeDate(epochMs)); }
  std::optional<int64_t> getDate(const std::string& key) const { return dateOf(get(key)); }
  void remove(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;
  const Json& data() const { return data_; }
  bool dirty() const { return dirty_; }

  // Writes the record atomically. False (and logged) when it could not be written; the file
  // on disk is then the previous one, untouched.
  bool flush();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string name_;
  std::filesystem::path path_;
  std::filesystem::path movedAside_;
  Json data_ = Json::object();
  bool dirty_ = false;
  bool blocked_ = false;  // the unreadable record could not be moved aside
  std::vector<std::string> dropped_;

  // Removes temporaries of saves that a killed process never finished.
  void clearStaleTemporaries() const;
};

// Writes bytes to `path` atomically (temporary file beside it, fsync, rename, fsync of the
// directory). On failure the old file is untouched, the temporary is removed and `error` says
// why.
bool writeFileAtomic(const std::filesystem::path& path, const void* data, size_t size, std::string* error);

}  // namespace runtime
