// The server clock check: date-bound rewards trust the device clock only within a minute of
// the time service.

#include <cmath>

#include "game/app/game.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "schema/names.h"

namespace game {

using nlohmann::json;

// Compares the device clock with a time service and records the verdict in _timeIsCorrect.
// testTimeIsCorrect fetches an id token, sends it to the address chosen here, and checks the
// answer step by step. A missing or unusable answer ends in showNetworkError and a clock that is
// too far off in showTimeError. Every one of these endings lifts the cover if one was raised and
// adds one to online_.timeChecksDone.
std::string Game::timeServiceAddress() const {
  const std::string& host = settings_.timeServiceHost;
  if (host.empty()) return online_.cloud ? online_.cloud->timeServiceUrl() : std::string();
  return schema::timeServiceUrl(host);
}

void Game::testTimeIsCorrect(std::function<void()> onSuccess, bool withCover) {
  // Cleared before anything else, so a check that fails or is still waiting leaves the clock
  // marked as unconfirmed, even if an earlier one had succeeded.
  _timeIsCorrect = false;
  if (withCover) showCover(0, {}, 0.7);
  platform::Cloud* cloud = online_.cloud;
  if (!cloud || !cloud->isSignedIn()) {
    showNetworkError(withCover);
    return;
  }
  // Two requests are nested here, so onSuccess is moved along from one callback to the next; the
  // lambda is mutable because moving out of a capture changes it.
  cloud->getIdToken(true, [this, cloud, onSuccess = std::move(onSuccess), withCover](
                              bool ok, const std::string& token) mutable {
    if (!ok || token.empty()) {
      showNetworkError(withCover);
      return;
    }
    const std::string url = timeServiceAddress();
    cloud->webGet(url, {{"Authorization", "Bearer " + token}},
                  [this, onSuccess = std::move(onSuccess), withCover](const platform::WebResponse& r) {
                    if (!r.ok) {
                      showNetworkError(withCover);
                      return;
                    }
                    // The false argument makes the parser return a discarded value instead of
                    // throwing on malformed text.
                    const json answer = json::parse(r.body, nullptr, false);
                    // Garbage, an error record or a missing timestamp all mean no usable answer.
                    if (answer.is_discarded() || !answer.is_object() || !answer.contains("timestamp") ||
                        !answer["timestamp"].is_number() ||
                        !std::isfinite(answer["timestamp"].get<double>())) {
                      showNetworkError(withCover);
                      return;
                    }
                    const double server = answer["timestamp"].get<double>();
                    // No clock reads before 1970 or after the year 10000: not a usable answer.
                    if (!(server >= 0 && server <= 253402300800000.0)) {
                      runtime::logInfo("online: the time service answered an impossible timestamp");
                      showNetworkError(withCover);
                      return;
                    }
                    const double device = static_cast<double>(rt_.clock().epochMs());
                    // The gap is in minutes, positive when the device is behind. A device 59
                    // seconds behind gives 0.98 and passes; exactly 60 seconds in either direction
                    // is already refused.
                    const double gap = (server - device) / 60000.0;
                    if (gap <= -1 || gap >= 1) {
                      char off[48];
                      std::snprintf(off, sizeof off, "%.1f", gap);
                      runtime::logInfo(std::string("online: the device clock is off by ") + off + " minutes");
                      showTimeError(withCover);
                      return;
                    }
                    if (withCover) hideCover(0);
                    if (onSuccess) onSuccess();
                    _timeIsCorrect = true;
                    ++online_.timeChecksDone;
                  });
  });
}

// The counter rises here as well, so it counts finished checks and not successful ones. Without
// alert support the text goes to the log.
void Game::showNetworkError(bool withCover) {
  platform::Alerts::Alert a;
  if (isJapanese()) {
    a = {"通信エラー", "ネット接続状況をご確認ください", {"とじる"}};
  } else {
    a = {"Error", "Please try again with a stable connection.", {"Close"}};
  }
  if (platform_.alerts && platform_.alerts->supported()) platform_.alerts->show(a, [](int) {});
  else runtime::logWarn("alert: " + a.title + ": " + a.message);
  if (withCover) hideCover(0);
  ++online_.timeChecksDone;
}

void Game::showTimeError(bool withCover) {
  platform::Alerts::Alert a;
  if (isJapanese()) {
    a = {"時刻設定エラー", "端末の時刻設定が不正確なため、一部の機能が制限されます", {"とじる"}};
  } else {
    a = {"Error", "Please check the time settings on your device and try again.", {"Close"}};
  }
  if (platform_.alerts && platform_.alerts->supported()) platform_.alerts->show(a, [](int) {});
  else runtime::logWarn("alert: " + a.title + ": " + a.message);
  // The cover is lifted only for a caller that asked for one, as the quiet check after sign-in
  // must not touch a cover that belongs to something else.
  if (withCover) hideCover(0);
  ++online_.timeChecksDone;
}

}  // namespace game
