// The saved profile: read once at start-up into fields of the same names, written back key by
// key as they change, flushed at the points the game chooses.
#include <cmath>
#include <cstdio>

#include "game/app/game.h"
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

// Whole numbers are stored as such, so the record reads as the player would expect.
json numberValue(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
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
  _playCount = asNumber(st.get("_playCount"), 0);
  _installDate = st.getDate("_installDate").value_or(nowEpoch);
  {
    std::string ms = std::to_string(nowEpoch);
    std::string derived = "id" + (ms.size() > 8 ? ms.substr(ms.size() - 8) : ms);
    _initialNickname = asString(st.get("_initialNickname"), derived);
  }
  _nickname = asString(st.get("_nickname"), _initialNickname);
  _sumWins = asNumber(st.get("_sumWins"), 0);
  _sumKills = asNumber(st.get("_sumKills"), 0);
  _todayWins = st.get("_todayWins").is_object() ? st.get("_todayWins") : json::object();
  _todayKills = st.get("_todayKills").is_object() ? st.get("_todayKills") : json::object();
  _ownedCoins = asNumber(st.get("_ownedCoins"), 0);
  _activeChara = asString(st.get("_activeChara"), "0");
  _activeWeapon = asString(st.get("_activeWeapon"), "0");
  _ownedCharas = asStringList(st.get("_ownedCharas"), {"0"});
  _ownedWeapons = asStringList(st.get("_ownedWeapons"), {"0"});
  _soundOn = asBool(st.get("_soundOn"), true);
  _hapticOn = asBool(st.get("_hapticOn"), true);
  _lastResult = asBool(st.get("_lastResult"), false);
  _actionInterval = asNumber(st.get("_actionInterval"), 40);
  _currentStage = asNumber(st.get("_currentStage"), 0);
  if (st.get("_stageWins").is_array()) {
    _stageWins.clear();
    for (const auto& e : st.get("_stageWins")) _stageWins.push_back(asNumber(e, -1));
    if (_stageWins.empty()) _stageWins.push_back(_sumWins);
  } else {
    _stageWins = {_sumWins};
  }
  _weapon6ConditionDates = asStringList(st.get("_weapon6ConditionDates"), {});
  _dailyBonusClaimedDate = st.getDate("_dailyBonusClaimedDate");
  _timeMagicOn = asBool(st.get("_timeMagicOn"), false);
  _multiplayCount = asNumber(st.get("_multiplayCount"), 0);

  // The active weapon names a start-up file: only an id of the catalogue may reach a path.
  bool digits = !_activeWeapon.empty() && _activeWeapon.size() <= 2 &&
                _activeWeapon.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(_activeWeapon) > 8) {
    runtime::logWarn("profile: unknown active weapon \"" + _activeWeapon + "\", using \"0\"");
    _activeWeapon = "0";
  }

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
  else if (key == "_ownedCharas") st.set(key, _ownedCharas);
  else if (key == "_ownedWeapons") st.set(key, _ownedWeapons);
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
