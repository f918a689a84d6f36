// Downloads of house-ad pictures into the private storage cache. Files are kept as they came
// and never run: the tiles play them as media.

#include <algorithm>

#include "game/app/game.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "schema/names.h"

namespace game {

// The cache has its own folder so that no configured name can land on the profile, the
// account or the embedded store beside it.
std::string Game::remoteFileCachePath(const std::string& fileName) { return "houseAd/" + fileName; }

std::string Game::remoteFileAddress(const std::string& fileName) const {
  const std::string& base = settings_.houseAdBase;
  if (base.empty()) return online_.cloud ? online_.cloud->houseAdUrl(fileName) : std::string();
  return schema::houseAdUrl(base, fileName);
}

void Game::loadRemoteFile(const std::string& fileName) {
  if (!schema::isBareFileName(fileName)) {
    runtime::logInfo("online: ignored a house-ad file name that is not a bare name");
    return;
  }
  const std::string cached = remoteFileCachePath(fileName);
  if (files_.dataExists(cached)) return;
  auto& inFlight = online_.remoteFilesInFlight;
  if (std::find(inFlight.begin(), inFlight.end(), fileName) != inFlight.end()) return;
  platform::Cloud* cloud = online_.cloud;
  const std::string url = remoteFileAddress(fileName);
  if (!cloud || url.empty()) return;
  inFlight.push_back(fileName);
  cloud->webGet(url, {}, [this, fileName](const platform::WebResponse& r) {
    auto& pending = online_.remoteFilesInFlight;
    pending.erase(std::remove(pending.begin(), pending.end(), fileName), pending.end());
    // Network and access errors drop the request; the next configuration read retries.
    if (!r.ok || r.status != 200 || r.body.empty()) return;
    onLoadRemoteFile(fileName, r.body);
  });
}

void Game::onLoadRemoteFile(const std::string& fileName, const std::string& bytes) {
  // Desktop storage has no device backup to opt out of; the bytes are written unchanged.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  files_.writeDataAsync(remoteFileCachePath(fileName), std::move(data), [fileName](runtime::FileResult r) {
    if (!r.ok) runtime::logWarn("online: could not cache " + fileName + ": " + r.error);
  });
}

}  // namespace game
