// The saved profile: read once at start-up into fields of the same names, written back key by
// key as they change, flushed at the points the game chooses.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "game/app/game.h"
#include "game/battle/catalogue.h"
#include "runtime/local_store.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
using nlohmann::json;

bool asBool(const json& v, bool fallback) {
  if (v.is_null()) return fallback;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return true;
}

double asNumber(const json& v, double fallback) {
  if (v.is_null()) return fallback;
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    return end && *end == 0 && !s.empty() ? d : fallback;
  }
  return fallback;
}

// Strings, lists and maps are taken as stored; a value of the wrong kind would break every
// reader of the field, so it falls back to the default instead (and stays in the record).
std::string asString(const json& v, const std::string& fallback) {
  return v.is_string() ? v.get<std::string>() : fallback;
}

std::vector<std::string> asStringList(const json& v, std::vector<std::string> fallback) {
  if (!v.is_array()) return fallback;
  std::vector<std::string> out;
  for (const auto& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Counts, coins and dates beyond these were not written by the game; converting them would
// overflow (a coin label of -9223372036854775808) or lose digits.
constexpr double kMaxCount = 1e15;
constexpr int64_t kLastDateMs = 253402300800000;  // year 10000

std::string shown(const json& v) {
  std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
  return s.size() > 40 ? s.substr(0, 40) + "..." : s;
}

// A number in [lo, hi] (whole when asked), else the fallback, with the bad value logged.
double numberIn(const json& v, const char* key, double fallback, double lo, double hi, bool whole = false) {
  if (v.is_null()) return fallback;
  const double d = asNumber(v, std::nan(""));
  if (std::isfinite(d) && d >= lo && d <= hi && (!whole || d == std::floor(d))) return d;
  char use[32];
  std::snprintf(use, sizeof use, "%g", fallback);
  runtime::logWarn(std::string("profile: \"") + key + "\" holds " + shown(v) + ", which is out of range; using " + use);
  return fallback;
}

std::optional<int64_t> dateIn(const runtime::LocalStore& st, const char* key) {
  auto d = st.getDate(key);
  if (!d || (*d >= 0 && *d <= kLastDateMs)) return d;
  runtime::logWarn(std::string("profile: \"") + key + "\" holds an impossible date; ignored");
  return std::nullopt;
}

// A today map: {"date": "YYYYMMDD", "bestScore": n}, or empty when it holds something else.
json todayMap(const json& v, const char* key) {
  if (v.is_null()) return json::object();
  bool ok = v.is_object();
  if (ok) {
    auto d = v.find("date");
    auto b = v.find("bestScore");
    ok = (d == v.end() || d->is_string()) &&
         (b == v.end() || (b->is_number() && std::isfinite(b->get<double>()) && b->get<double>() >= 0 &&
                           b->get<double>() <= kMaxCount));
  }
  if (ok) return v;
  runtime::logWarn(std::string("profile: \"") + key + "\" holds " + shown(v) + "; starting today's count afresh");
  return json::object();
}

template <class Rows>
bool known(const Rows& rows, const std::string& id) {
  for (const auto& r : rows)
    if (id == r.id) return true;
  return false;
}

// Ids of the catalogue are kept; plain numbers beyond it (a newer version's items) go to
// `unknown` to be written back; anything else is dropped. The first item is always owned.
template <class Rows>
std::vector<std::string> ownedIds(const Rows& rows, std::vector<std::string> list, const char* key,
                                  std::vector<std::string>& unknown) {
  std::vector<std::string> out;
  unknown.clear();
  for (auto& id : list) {
    if (known(rows, id)) {
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
    } else if (!id.empty() && id.size() <= 4 && id.find_first_not_of("0123456789") == std::string::npos) {
      unknown.push_back(std::move(id));
    } else {
      runtime::logWarn(std::string("profile: dropped ") + shown(json(id)) + " from \"" + key + "\"");
    }
  }
  if (std::find(out.begin(), out.end(), rows[0].id) == out.end()) out.insert(out.begin(), rows[0].id);
  return out;
}

// The worn item: an owned id of the catalogue, else the first item (owned from the start).
template <class Rows>
std::string wornId(const Rows& rows, const std::string& id, const std::vector<std::string>& owned, const char* key) {
  if (known(rows, id) && std::find(owned.begin(), owned.end(), id) != owned.end()) return id;
  runtime::logWarn(std::string("profile: unknown or unowned ") + key + " " + shown(json(id)) + ", wearing \"" +
                   rows[0].id + "\"");
  return rows[0].id;
}

// Whole numbers are stored as such, so the record reads as the player would expect.
json numberValue(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

json withUnknown(const std::vector<std::string>& owned, const std::vector<std::string>& unknown) {
  json out = owned;
  for (const auto& id : unknown) out.push_back(id);
  return out;
}

json numberList(const std::vector<double>& list) {
  json out = json::array();
  for (double v : list) out.push_back(numberValue(v));
  return out;
}

}  // namespace

void Game::loadLocalData() {
  store_ = std::make_unique<runtime::LocalStore>(options_.dataDir, "localData");
  int64_t nowEpoch = rt_.clock().epochMs();
  auto result = store_->load(nowEpoch);
  if (result == runtime::LocalStore::LoadResult::MovedAside)
    runtime::logWarn("profile could not be read; kept as " + store_->movedAsidePath().string() +
                     " and started with defaults");
  else if (result == runtime::LocalStore::LoadResult::Unreadable)
    runtime::logWarn("profile could not be read; started with defaults");
  const auto& st = *store_;

  _tutorialDone = asBool(st.get("_tutorialDone"), false);
  _playCount = numberIn(st.get("_playCount"), "_playCount", 0, 0, kMaxCount);
  _installDate = dateIn(st, "_installDate").value_or(nowEpoch);
  {
    std::string ms = std::to_string(nowEpoch);
    std::string derived = "id" + (ms.size() > 8 ? ms.substr(ms.size() - 8) : ms);
    _initialNickname = asString(st.get("_initialNickname"), derived);
  }
  _nickname = asString(st.get("_nickname"), _initialNickname);
  _sumWins = numberIn(st.get("_sumWins"), "_sumWins", 0, 0, kMaxCount);
  _sumKills = numberIn(st.get("_sumKills"), "_sumKills", 0, 0, kMaxCount);
  _todayWins = todayMap(st.get("_todayWins"), "_todayWins");
  _todayKills = todayMap(st.get("_todayKills"), "_todayKills");
  _ownedCoins = numberIn(st.get("_ownedCoins"), "_ownedCoins", 0, 0, kMaxCount);
  _ownedCharas = ownedIds(_charaMaster, asStringList(st.get("_ownedCharas"), {"0"}), "_ownedCharas",
                          unknownOwnedCharas_);
  _ownedWeapons = ownedIds(_weaponMaster, asStringList(st.get("_ownedWeapons"), {"0"}), "_ownedWeapons",
                           unknownOwnedWeapons_);
  // Worn ids name files and cloud paths: only an owned id of the catalogue may reach them.
  _activeChara = wornId(_charaMaster, asString(st.get("_activeChara"), "0"), _ownedCharas, "character");
  _activeWeapon = wornId(_weaponMaster, asString(st.get("_activeWeapon"), "0"), _ownedWeapons, "weapon");
  _soundOn = asBool(st.get("_soundOn"), true);
  _hapticOn = asBool(st.get("_hapticOn"), true);
  _lastResult = asBool(st.get("_lastResult"), false);
  // The game keeps it within 16..48; a larger one (a demo's passive opponents) still plays.
  _actionInterval = numberIn(st.get("_actionInterval"), "_actionInterval", 40, 1, kMaxCount);
  _currentStage = numberIn(st.get("_currentStage"), "_currentStage", 0, 0,
                           static_cast<double>(_stageConditions.size() - 1), true);
  if (st.get("_stageWins").is_array()) {
    _stageWins.clear();
    for (const auto& e : st.get("_stageWins")) {
      const double lowest = _stageWins.empty() ? 0 : -1;  // stage 0 is never locked
      _stageWins.push_back(numberIn(e, "_stageWins", lowest, lowest, kMaxCount));
    }
    if (_stageWins.empty()) _stageWins.push_back(_sumWins);
  } else {
    _stageWins = {_sumWins};
  }
  _weapon6ConditionDates = asStringList(st.get("_weapon6ConditionDates"), {});
  _dailyBonusClaimedDate = dateIn(st, "_dailyBonusClaimedDate");
  _timeMagicOn = asBool(st.get("_timeMagicOn"), false);
  _multiplayCount = numberIn(st.get("_multiplayCount"), "_multiplayCount", 0, 0, kMaxCount);

  for (const char* key : {"_installDate", "_initialNickname", "_nickname", "_stageWins"}) saveLocalData(key);
  flushLocalData();
}

void Game::saveLocalData(const std::string& key) {
  if (!store_) return;
  auto& st = *store_;
  if (key == "_tutorialDone") st.set(key, _tutorialDone);
  else if (key == "_playCount") st.set(key, numberValue(_playCount));
  else if (key == "_installDate") st.setDate(key, _installDate);
  else if (key == "_initialNickname") st.set(key, _initialNickname);
  else if (key == "_nickname") st.set(key, _nickname);
  else if (key == "_sumWins") st.set(key, numberValue(_sumWins));
  else if (key == "_sumKills") st.set(key, numberValue(_sumKills));
  else if (key == "_todayWins") st.set(key, _todayWins);
  else if (key == "_todayKills") st.set(key, _todayKills);
  else if (key == "_ownedCoins") st.set(key, numberValue(_ownedCoins));
  else if (key == "_activeChara") st.set(key, _activeChara);
  else if (key == "_activeWeapon") st.set(key, _activeWeapon);
  else if (key == "_ownedCharas") st.set(key, withUnknown(_ownedCharas, unknownOwnedCharas_));
  else if (key == "_ownedWeapons") st.set(key, withUnknown(_ownedWeapons, unknownOwnedWeapons_));
  else if (key == "_soundOn") st.set(key, _soundOn);
  else if (key == "_hapticOn") st.set(key, _hapticOn);
  else if (key == "_lastResult") st.set(key, _lastResult);
  else if (key == "_actionInterval") st.set(key, numberValue(_actionInterval));
  else if (key == "_currentStage") st.set(key, numberValue(_currentStage));
  else if (key == "_stageWins") st.set(key, numberList(_stageWins));
  else if (key == "_weapon6ConditionDates") st.set(key, _weapon6ConditionDates);
  else if (key == "_dailyBonusClaimedDate") {
    if (_dailyBonusClaimedDate) st.setDate(key, *_dailyBonusClaimedDate);
    else st.set(key, nullptr);
  } else if (key == "_timeMagicOn") st.set(key, _timeMagicOn);
  else if (key == "_multiplayCount") st.set(key, numberValue(_multiplayCount));
  else runtime::logWarn("profile: no field named " + key);
}

void Game::flushLocalData() {
  // A failed write is logged by the store; the fields stay authoritative while the app runs.
  if (store_) store_->flush();
}

}  // namespace game
