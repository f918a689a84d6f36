// Sign-in, the remote configuration, the opponent pool, the player's uploads and analytics.

#include <algorithm>
#include <cmath>
#include <ctime>

#include "game/app/game.h"
#include "game/battle/catalogue.h"
#include "runtime/civil_time.h"
#include "runtime/clock.h"
#include "runtime/display.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "schema/builtin_words.h"
#include "schema/cloud.h"
#include "schema/nickname_filter.h"

namespace game {

using nlohmann::json;

namespace {

// Connects the game to the cloud: it signs in, reads configuration and opponents, and uploads the
// player's record and scores. initCloud runs once and stores the database root;
// onAnonymousSignInComplete then starts the configuration read, the opponent queries and the clock
// check, or sets a waiting time that signInAgainIfDue respects. Opponent answers arrive one
// character at a time and gather in _enemyPool, from which loadGame draws. Uploads are skipped
// without a signed-in cloud and a database, or when the nickname does not pass the filter
// unchanged.
constexpr int kPoolPerCharacter = 10;

// "updatedAt": the device's local date and time, readable; never read back by the game.
std::string localDateTimeText(const platform::Device* device, int64_t epochMs) {
  char buf[40];
  // Without a device there is no local time to ask for, and the stamp falls back to UTC in the
  // same layout.
  if (device) {
    const platform::LocalTime t = device->localTime(epochMs);
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
  }
  return runtime::utcStamp(epochMs, "/", " ", ":");
}

// An id as the catalogue writes them: a plain decimal number. Ids beyond this catalogue come
// from newer versions; the match plays them as a character or weapon it has.
bool isIdText(const json& id) {
  // Accepts the same text as idNumber in the match setup, one to six digits, so an id let through
  // here can be read there.
  if (!id.is_string()) return false;
  const auto& s = id.get_ref<const std::string&>();
  return !s.empty() && s.size() <= 6 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Fields a match reads from an opponent: a nickname, and a character and weapon id.
bool isUsableOpponent(const json& r) {
  if (!r.is_object()) return false;
  auto nickname = r.find("nickname");
  // Checked before the record enters the pool, as the nickname comes from another player's upload
  // and may have any type or length.
  if (nickname == r.end() || !nickname->is_string() || nickname->get_ref<const std::string&>().size() > 200)
    return false;
  auto chara = r.find("activeChara");
  if (chara == r.end() || !isIdText(*chara)) return false;
  auto real = r.find("realActiveWeapon");
  // If realActiveWeapon is present it alone decides, because weaponOf prefers it too. A malformed
  // one rejects the record even when activeWeapon is fine.
  if (real != r.end()) return isIdText(*real);
  auto weapon = r.find("activeWeapon");
  return weapon != r.end() && isIdText(*weapon);
}

}  // namespace

double Game::onlineDaysFromInstall() const { return getDaysFromInstall(); }

void Game::registerOnlineState() {
  StateRegistry& s = state();
  s.add("_enemyPool.length", [this] { return json(_enemyPool.is_array() ? _enemyPool.size() : 0); });
  s.add("_timeIsCorrect", [this] { return json(_timeIsCorrect); });
  s.add("_nickname", [this] { return json(_nickname); });
  s.add("_bannedWords.length", [this] { return json(_bannedWords.size()); });
  s.add("_helpUrlJapanese", [this] { return _helpUrlJapanese ? json(*_helpUrlJapanese) : json(); });
  s.add("_houseAds", [this] { return _houseAds; });
  s.add("signedIn", [this] { return json(online_.cloud && online_.cloud->isSignedIn()); });
  s.add("uid", [this] { return json(online_.cloud ? online_.cloud->uid() : std::string()); });
  s.add("_database", [this] { return json(_database.has_value()); });
}

void Game::initCloud() {
  if (online_.started) return;  // once per run
  online_.started = true;
  registerOnlineState();
  // The built-in words apply until onGetConfigs replaces them, so the filter also works offline.
  if (_bannedWords.empty()) _bannedWords = schema::nickname::builtinWords();
  online_.cloud = platform_.cloud;
  platform::Cloud* cloud = online_.cloud;
  if (!cloud) return;  // no cloud on this platform: played offline, silently
  // Returning here leaves _database empty, which is what the later reads and uploads test for.
  if (!cloud->initialize()) return;  // stays signed out; every online call does nothing
  // The completion is a one-shot callback: it is gone once it has run.
  cloud->signInAnonymously([this](bool ok) { onAnonymousSignInComplete(ok); });
  // Stored without waiting for the sign-in to succeed, so signInAgainIfDue can tell a failed
  // sign-in from a cloud that never started.
  _database = cloud->root();
}

void Game::onAnonymousSignInComplete(bool ok) {
  online_.signInFinished = true;
  if (!ok) {
    // Doubles the wait after each failure, between 2 and 60 seconds. Starting from the 0 that a
    // success leaves behind, the waits are 2, 4, 8, 16, 32 and then 60 seconds.
    online_.signInRetryMs = std::clamp<int64_t>(online_.signInRetryMs * 2, 2000, 60000);
    online_.nextSignInMs = rt_.clock().nowMs() + online_.signInRetryMs;
    runtime::logInfo("online: sign-in failed; playing without the cloud until it answers again");
    return;
  }
  online_.signInRetryMs = 0;
  platform::Cloud* cloud = online_.cloud;
  if (!cloud) return;
  ++online_.signIns;
  cloud->setAnalyticsUserId(cloud->uid());
  if (const platform::Device* d = platform_.device) {
    cloud->setUserProperty("language", d->language());
    // The platform interface does not tell them.
    cloud->setUserProperty("manufacturer", "unknown");
    cloud->setUserProperty("os", "unknown");
    cloud->setUserProperty("screenResolutionX", std::to_string(d->screenResolutionX()));
    cloud->setUserProperty("screenResolutionY", std::to_string(d->screenResolutionY()));
  }
  getConfigs();
  createEnemyPool();
  // The home screen came up before the sign-in finished: its scores and boards never left.
  if (online_.rankingWanted && onScreen(Screen::Home) && !_duringGame) sendScoresAndGetRanking();
  // Runs without a cover because the player did not ask for it and may be in the middle of
  // something.
  testTimeIsCorrect([this] { updateConditions(); }, false);
  logEvent("sign_in", {{"playCount", _playCount},
                       {"numOwnedCoins", _ownedCoins},
                       {"numOwnedCharas", _ownedCharas.size()},
                       {"numOwnedWeapons", _ownedWeapons.size()},
                       {"daysFromInstall", onlineDaysFromInstall()}});
}

// Returns true only when a new attempt was started. There is no timer behind it: a retry happens
// when a caller such as loadGame comes by after the waiting time.
bool Game::signInAgainIfDue() {
  platform::Cloud* cloud = online_.cloud;
  if (!cloud || !_database || cloud->isSignedIn() || !online_.signInFinished) return false;
  if (rt_.clock().nowMs() < online_.nextSignInMs) return false;
  // Marks the attempt as under way, so further calls cannot start a second one before the answer
  // arrives.
  online_.signInFinished = false;
  runtime::logInfo("online: signing in again");
  cloud->signInAnonymously([this](bool ok) { onAnonymousSignInComplete(ok); });
  return true;
}

void Game::getConfigs() {
  if (!_database) return;
  _database->at(schema::configsPath()).once([this](std::optional<json> v) { onGetConfigs(v); });
}

void Game::onGetConfigs(const std::optional<json>& configs) {
  if (!configs || !configs->is_object()) return;  // no record: nothing changes
  const json& c = *configs;
  // The configured list replaces the built-in words altogether and is not added to them. Each
  // field is tested for its type separately, so one bad entry does not block the others.
  if (auto it = c.find("bannedWords"); it != c.end() && it->is_string())
    _bannedWords = schema::nickname::splitConfigWords(it->get_ref<const std::string&>());
  if (auto it = c.find("helpUrlJapanese"); it != c.end() && it->is_string()) {
    _helpUrlJapanese = it->get<std::string>();
    if (isJapanese())
      if (auto help = item("mc_home.btn_help")) help->setVisible(true);
  }
  if (auto it = c.find("houseAds"); it != c.end() && it->is_object()) {
    _houseAds = *it;
    for (const auto& ad : _houseAds.items()) {
      const json& entry = ad.value();
      if (!entry.is_object()) continue;
      // Yields an empty string for a missing or non-text field, which the calls below take as
      // nothing to load.
      auto fileOf = [&entry](const char* field) -> std::string {
        auto f = entry.find(field);
        return f != entry.end() && f->is_string() ? f->get<std::string>() : std::string();
      };
      if (std::string f = fileOf("image"); !f.empty()) loadRemoteFile(f);
      // Only the animation that matches the current frame rate is fetched; at any rate other than
      // 30 or 60 just the image is.
      if (std::string f = fileOf("swf_30fps"); !f.empty() && _targetFrameRate == 30) loadRemoteFile(f);
      if (std::string f = fileOf("swf_60fps"); !f.empty() && _targetFrameRate == 60) loadRemoteFile(f);
    }
  }
}

void Game::createEnemyPool() {
  // The pool is emptied before the queries go out, so it is empty or partly filled until they
  // answer. A match started in that time can fail for lack of opponents.
  _enemyPool = json::array();
  // Reads whether signed in or not: a refill after a failed sign-in simply finds nothing.
  if (!_database) return;
  // One query per character, with at most ten records each, keeps a popular character from filling
  // the whole pool.
  for (const auto& c : _charaMaster) {
    ++online_.poolQueriesPending;
    _database->at(schema::usersListPath(c.id))
        .lastByField(
            "timeStamp", kPoolPerCharacter,
            [this](std::vector<platform::CloudChild> children) {
              // Both outcomes lower the counter, so it returns to zero even when some queries
              // fail.
              --online_.poolQueriesPending;
              onGetEnemies(children);
            },
            [this](const std::string& message) {
              --online_.poolQueriesPending;
              onErrorGetEnemies(message);
            });
  }
}

void Game::onGetEnemies(const std::vector<platform::CloudChild>& children) {
  const std::string me = online_.cloud && online_.cloud->isSignedIn() ? online_.cloud->uid() : "";
  // Answers are appended, since each one covers a single character and the others must be kept.
  if (!_enemyPool.is_array()) _enemyPool = json::array();
  for (const auto& child : children) {
    // Opponent records become fighters: a record the match could not read is left out.
    if (!isUsableOpponent(child.value)) continue;
    // The player's own record sits in the same lists and would otherwise turn up as an opponent.
    // Signed out, there is no uid to compare and nothing is skipped.
    if (!me.empty() && child.key == me) continue;
    json record = child.value;
    record["uid"] = child.key;
    _enemyPool.push_back(std::move(record));
  }
}

void Game::onErrorGetEnemies(const std::string& message) {
  runtime::logInfo("online: an opponent query failed: " + message);
}

void Game::sendUserData(const std::string& previousChara) {
  // A nickname that the filter would alter is never uploaded, and the whole record is withheld
  // rather than sent under a changed name.
  if (_nickname != sanitizeNickname(_nickname)) return;
  platform::Cloud* cloud = online_.cloud;
  if (!cloud || !cloud->isSignedIn() || !_database) return;
  const std::string uid = cloud->uid();
  json record = {{"nickname", _nickname},
                 {"activeChara", _activeChara},
                 {"activeWeapon", _activeWeapon},
                 {"realActiveWeapon", _activeWeapon},
                 {"timeStamp", rt_.clock().epochMs()}};
  char* end = nullptr;
  const double weapon = std::strtod(_activeWeapon.c_str(), &end);
  // Only activeWeapon is capped, while realActiveWeapon keeps the true id for weaponOf. The end
  // pointer test leaves an id that does not start with a number as it is.
  if (end != _activeWeapon.c_str() && weapon > schema::kListedWeaponMax)
    record["activeWeapon"] = std::to_string(schema::kListedWeaponMax);
  // Records are filed by character, so after a change the old one must go or the player would be
  // listed twice. Removing before writing also keeps the new record if both characters are the
  // same.
  if (!previousChara.empty()) _database->at(schema::userRecordPath(previousChara, uid)).remove();
  _database->at(schema::userRecordPath(_activeChara, uid)).set(record);
}

void Game::sendAllTimeBestScore(double wins, double kills, double winsInHell) {
  if (_nickname != sanitizeNickname(_nickname)) return;
  platform::Cloud* cloud = online_.cloud;
  if (!cloud || !cloud->isSignedIn() || !_database) return;
  // Wins in hell do not count here: with no wins and no kills, nothing is sent.
  if (wins == 0 && kills == 0) return;
  _database->at(schema::allTimeRecordPath(cloud->uid())).set(
      {{"nickname", _nickname},
       {"wins", wins},
       {"kills", kills},
       {"winsInHell", winsInHell},
       {"updatedAt", localDateTimeText(platform_.device, rt_.clock().epochMs())}});
}

void Game::sendTodayBestScore(double wins, double kills, const std::string& dateKey) {
  if (_nickname != sanitizeNickname(_nickname)) return;
  platform::Cloud* cloud = online_.cloud;
  if (!cloud || !cloud->isSignedIn() || !_database) return;
  if (wins == 0 && kills == 0) return;
  // The date key is part of the record's path, so without one there is no place to write to.
  if (dateKey.empty()) return;
  _database->at(schema::todayRecordPath(dateKey, cloud->uid())).set(
      {{"nickname", _nickname},
       {"wins", wins},
       {"kills", kills},
       {"updatedAt", localDateTimeText(platform_.device, rt_.clock().epochMs())}});
}

void Game::logEvent(const std::string& name, const json& params) {
  if (!online_.cloud) return;
  // Parameters that are not an object are replaced by null, and the event itself is still logged.
  online_.cloud->logEvent(name, params.is_object() ? params : json());
}

}  // namespace game
