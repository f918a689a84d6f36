/*
 * Keeps one JSON object in memory and saves it as a whole to a single file. load() fills data_,
 * the edits change only memory and mark it dirty, and flush() writes it out through
 * writeFileAtomic. A record that cannot be read is moved aside; if that fails, blocked_ makes
 * flush() refuse until the next load. Dates are stored as objects with the single key $date.
 */
#include "runtime/local_store.h"

#include "runtime/civil_time.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "runtime/log.h"
#include "runtime/regular_file.h"

namespace runtime {

namespace fs = std::filesystem;

Json makeDate(int64_t epochMs) { return Json{{"$date", epochMs}}; }

bool isDate(const Json& v) {
  return v.is_object() && v.size() == 1 && v.contains("$date") && v["$date"].is_number();
}

std::optional<int64_t> dateOf(const Json& v) {
  if (!isDate(v)) return std::nullopt;
  const Json& d = v["$date"];
  if (d.is_number_integer()) return d.get<int64_t>();
  if (d.is_number_unsigned()) {
    const uint64_t u = d.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  const double f = d.get<double>();
  // llround needs a result that fits int64_t, whose largest value is about 9.22e18. A fraction is
  // rounded: 1500.6 becomes 1501.
  if (!std::isfinite(f) || std::fabs(f) > 9.2e18) return std::nullopt;
  return static_cast<int64_t>(std::llround(f));
}

namespace {

// A date marker that is not exactly {"$date": <number>} makes its value unreadable: guessing
// what it meant could turn a date into a map the game does not expect. A profile never nests
// deeply; a value that does is not ours (and would exhaust the stack when written back).
constexpr int kMaxDepth = 64;

bool datesValid(const Json& v, std::string& why, int depth = 0) {
  // Bounds this function's own recursion too. The value under a top-level key has depth 0, so 64
  // further levels pass and the 65th fails.
  if (depth > kMaxDepth) {
    why = "values nested too deeply";
    return false;
  }
  if (v.is_object()) {
    if (v.contains("$date")) {
      // dateOf() also refuses an object with $date and a second key, so such a mix is not taken
      // for a map.
      if (!dateOf(v)) {
        why = "a $date value that is not a number of milliseconds";
        return false;
      }
      return true;
    }
    for (const auto& [k, x] : v.items()) {
      if (!datesValid(x, why, depth + 1)) return false;
    }
  } else if (v.is_array()) {
    for (const auto& x : v) {
      if (!datesValid(x, why, depth + 1)) return false;
    }
  }
  return true;
}

std::string stamp(int64_t epochMs) { return utcStamp(epochMs, "", "-", ""); }

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

// Writes a temporary file, syncs it and renames it over path, so a reader finds either the old
// content or the new, never a half-written mix. If a step up to the rename fails, the old file
// stays as it was; error may be null.
bool writeFileAtomic(const fs::path& path, const void* data, size_t size, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = path.string() + ": " + what;
    return false;
  };
  std::error_code ec;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create the folder: " + ec.message());
  static std::atomic<unsigned> counter{0};
  // In the target's own folder, because rename cannot cross file systems. Process id and counter
  // keep names apart, as in ".save.json.tmp-4321-0", and clearStaleTemporaries() reads this
  // pattern back.
  const fs::path tmp = dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create a temporary file: " + errnoText(errno));
  auto abandon = [&](const std::string& what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(what);
  };
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  // write may take only a part: of 10 bytes it may accept 4, and the next turn sends the other 6.
  // With size 0 the file is simply created empty.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write failed: " + errnoText(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Must precede the rename, or a power cut could leave the new name on data that never reached
  // the disk.
  if (::fsync(fd) != 0) return abandon("fsync failed: " + errnoText(errno));
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail("close failed: " + errnoText(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail("rename failed: " + errnoText(e));
  }
  // Makes the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is not reported: the new file is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

LocalStore::LocalStore(fs::path dataDir, std::string name)
    : dir_(std::move(dataDir)), name_(std::move(name)), path_(dir_ / (name_ + ".json")) {}

LocalStore::LoadResult LocalStore::load(int64_t nowEpochMs) {
  data_ = Json::object();
  dirty_ = false;
  blocked_ = false;
  movedAside_.clear();
  dropped_.clear();
  clearStaleTemporaries();
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling one gets past here and is sorted out
  // after the failed read.
  if (!fs::exists(fs::symlink_status(path_, ec))) return LoadResult::Missing;

  std::string why;
  std::string bytes;
  if (!readRegularFile(path_, bytes, &why)) {
    if (!fs::exists(path_, ec)) return LoadResult::Missing;  // a dangling link: nothing saved yet
  } else {
    // With exceptions off, bad text gives a discarded value instead of a throw.
    Json parsed = Json::parse(bytes, nullptr, false);
    if (parsed.is_discarded()) {
      why = bytes.empty() ? "is empty" : "is not valid JSON (corrupt or truncated)";
    } else if (!parsed.is_object()) {
      why = "does not hold a JSON object";
    } else {
      // One bad value costs that value only: the rest of the record is kept.
      for (auto it = parsed.begin(); it != parsed.end();) {
        std::string bad;
        if (datesValid(it.value(), bad)) {
          ++it;
          continue;
        }
        logWarn("local store: " + path_.string() + ": dropped \"" + it.key() + "\", which holds " + bad);
        dropped_.push_back(it.key());
        it = parsed.erase(it);
      }
      data_ = std::move(parsed);
      dirty_ = !dropped_.empty();
      return LoadResult::Loaded;
    }
  }

  // Keep the bad record for a human to look at; start empty.
  const std::string base = name_ + ".corrupt-" + stamp(nowEpochMs);
  fs::path aside = dir_ / (base + ".json");
  for (int i = 1; fs::exists(aside, ec) && i < 1000; ++i) aside = dir_ / (base + "-" + std::to_string(i) + ".json");
  fs::rename(path_, aside, ec);
  if (ec) {
    // It cannot even be moved: leave it where it is and never write over it this session.
    blocked_ = true;
    logError("local store: " + path_.string() + " " + why + " and cannot be moved aside (" + ec.message() +
             "); starting empty and leaving the file untouched");
    return LoadResult::Unreadable;
  }
  movedAside_ = aside;
  logError("local store: " + path_.string() + " " + why + "; kept as " + aside.string() + ", starting empty");
  return LoadResult::MovedAside;
}

// Called by load(), which must not overlap a save of the same record in this process: files
// bearing our own process id are removed too.
void LocalStore::clearStaleTemporaries() const {
  // ".<name>.json.tmp-<pid>-<n>" is left when a save is cut short; one whose process is gone
  // is never finished by anybody.
  const std::string prefix = "." + name_ + ".json.tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.rfind(prefix, 0) != 0) continue;
    const std::string rest = file.substr(prefix.size());
    const size_t dash = rest.find('-');
    // From ".save.json.tmp-4321-7" rest is "4321-7" and the process id 4321. A name without this
    // shape is left alone.
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789-") != std::string::npos) continue;
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    // kill() takes zero and negative numbers as process groups, so they must not reach it.
    if (pid <= 0 || pid > INT32_MAX) continue;
    // Another process still running may be in the middle of that save.
    if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    std::error_code rm;
    // Links and folders of that name stay, as the status is taken without following links.
    if (fs::is_regular_file(fs::symlink_status(it->path(), rm)) && fs::remove(it->path(), rm))
      logInfo("local store: removed the unfinished save " + it->path().string());
  }
}

bool LocalStore::has(const std::string& key) const { return data_.contains(key); }

// A missing key and a stored null look alike here; has() tells them apart. The reference may point
// into data_, so do not keep it across a change or a load.
const Json& LocalStore::get(const std::string& key) const {
  static const Json null;
  auto it = data_.find(key);
  return it == data_.end() ? null : *it;
}

void LocalStore::set(const std::string& key, Json value) {
  data_[key] = std::move(value);
  dirty_ = true;
}

void LocalStore::remove(const std::string& key) {
  // Removing an absent key leaves dirty_ as it was.
  if (data_.erase(key) > 0) dirty_ = true;
}

void LocalStore::clear() {
  data_ = Json::object();
  dirty_ = true;
}

std::vector<std::string> LocalStore::keys() const {
  std::vector<std::string> k;
  for (const auto& [key, v] : data_.items()) k.push_back(key);
  return k;
}

// Writes even when nothing has changed. On failure dirty_ keeps its value, so unsaved changes stay
// marked.
bool LocalStore::flush() {
  if (blocked_) {
    logError("local store: not writing over the unreadable " + path_.string());
    return false;
  }
  // Invalid UTF-8 from outside (a nickname, a server answer) must not make the save throw.
  const std::string text = data_.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string error;
  if (!writeFileAtomic(path_, text.data(), text.size(), &error)) {
    logError("local store: flush failed, the previous record is kept: " + error);
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace runtime
