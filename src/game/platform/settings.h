#pragma once
// Values that belong to the build rather than to the code: store pages, ad ids, hosts.
// Read from assets/settings.json; a missing or partial file keeps these defaults.

#include <string>

namespace platform {

struct Settings {
  std::string appsPageUrl = "https://zanmora.example/apps";
  std::string storeLandingUrl = "https://zanmora.example/get";
  std::string adAccountId = "zanmora-ads-account";
  std::string rewardedVideoUnitId = "zanmora-rewarded-1";
  std::string appleStoreId = "0000000000";
  std::string androidStoreId = "com.zanmora.game";
  std::string timeServiceHost = "";  // empty = the cloud server's own host
  std::string houseAdBase = "";      // empty = the cloud server's /houseAd/
};

}  // namespace platform
