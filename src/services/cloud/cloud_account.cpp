/*
 * Keeps the sign-in credentials in one JSON file in the data directory: "accounts" maps an account
 * key to its uid and refresh token, and "previous" lists retired ones. loadAccount fills uid_ and
 * refreshToken_ from the entry for this client's key. saveAccount and retireAccount read the file,
 * change their own part and pass the whole to writeAccountFile, so entries under other keys are
 * carried along. A failed write touches only the temporary file.
 */
#include "services/cloud/cloud_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/log.h"
#include "runtime/regular_file.h"
#include "services/cloud/cloud_detail.h"

namespace services {

using platform::Json;
using namespace cloud_detail;

// The saved accounts: one file of refresh tokens, owner-only, replaced atomically.

namespace {

constexpr const char* kAccountFile = "cloud_account.json";

}  // namespace

std::filesystem::path CloudClient::accountFile() const { return options_.dataDir / kAccountFile; }

bool CloudClient::loadAccount() {
  const auto path = accountFile();
  std::error_code ec;
  // The ordinary first run: false makes signInAnonymously create an account.
  if (!std::filesystem::exists(path, ec)) return false;
  std::string bytes, why;
  if (!runtime::readRegularFile(path, bytes, &why))
    runtime::logWarn("cloud: the saved account file " + why);
  const Json j = parseJson(bytes);
  const Json* entry = nullptr;
  if (j.is_object() && j.contains("accounts") && j["accounts"].is_object()) {
    auto it = j["accounts"].find(options_.accountKey);
    // A readable file without this key leaves entry null; the file stays in place and the new
    // account is later added beside the others.
    if (it != j["accounts"].end()) entry = &*it;
  } else {
    // Unreadable: keep it aside rather than overwrite an account we cannot read.
    auto aside = path;
    aside += ".unreadable";
    std::filesystem::rename(path, aside, ec);
    runtime::logWarn("cloud: the saved account file could not be read; kept aside");
    return false;
  }
  if (!entry || !entry->is_object()) return false;
  const Json uid = entry->value("uid", Json());
  const Json refresh = entry->value("refreshToken", Json());
  // Both values are checked before either member is set, so a bad entry leaves uid_ and
  // refreshToken_ as they were.
  if (!isAccountId(uid) || !isToken(refresh)) return false;
  uid_ = uid.get<std::string>();
  refreshToken_ = refresh.get<std::string>();
  return true;
}

Json CloudClient::readAccountFile() const {
  std::string bytes;
  if (!runtime::readRegularFile(accountFile(), bytes, nullptr)) return Json::object();
  Json j = parseJson(bytes);
  return j.is_object() ? j : Json::object();
}

void CloudClient::saveAccount() {
  Json all = readAccountFile();
  if (!all.contains("accounts") || !all["accounts"].is_object()) all["accounts"] = Json::object();
  all["accounts"][options_.accountKey] = {{"uid", uid_}, {"refreshToken", refreshToken_}};
  writeAccountFile(all);
}

// Appends the current credentials to "previous" but leaves the entry under "accounts", which
// saveAccount replaces once a new account exists.
void CloudClient::retireAccount() {
  if (uid_.empty() || refreshToken_.empty()) return;
  Json all = readAccountFile();
  if (!all.contains("previous") || !all["previous"].is_array()) all["previous"] = Json::array();
  Json& previous = all["previous"];
  previous.push_back({{"server", options_.accountKey}, {"uid", uid_}, {"refreshToken", refreshToken_}});
  while (previous.size() > 20) previous.erase(previous.begin());
  if (writeAccountFile(all)) runtime::logWarn("cloud: the refused account " + uid_ + " is kept in " + accountFile().string());
}

bool CloudClient::writeAccountFile(const Json& all) {
  const auto path = accountFile();
  std::error_code ec;
  std::filesystem::create_directories(options_.dataDir, ec);
  const std::string text = all.dump(2);

  // The refresh token is a credential: owner-only file, replaced atomically.
  auto tmp = path;
  tmp += ".tmp";
  // The mode given here counts only when the file is created; a leftover .tmp would keep its old
  // one, hence the fchmod.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    runtime::logWarn(std::string("cloud: cannot save the account: ") + std::strerror(errno));
    return false;
  }
  ::fchmod(fd, 0600);
  size_t done = 0;
  bool ok = true;
  // write may take fewer bytes than asked, so done advances by what was taken; a call interrupted
  // by a signal is repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // fsync stands first so that it runs even after a failed write. The data has to reach the disk
  // before the rename makes this the current file.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    runtime::logWarn("cloud: cannot save the account (write failed)");
    return false;
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    runtime::logWarn("cloud: cannot save the account: " + ec.message());
    return false;
  }
  return true;
}

}  // namespace services
