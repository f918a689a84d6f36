#pragma once
// The cloud database as both ends see it: node names, record limits and catalogue sizes.
// The game writes what the server's rules accept, so these live in one place.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace schema {

// Catalogue: character ids "0".."12", weapon ids "0".."8".
inline constexpr int kCharacterCount = 13;
inline constexpr int kWeaponCount = 9;
// Player records list every weapon above this id as this id ("realActiveWeapon" keeps it).
inline constexpr int kListedWeaponMax = 4;

// Nicknames count UTF-16 units, as the text field does.
inline constexpr std::size_t kNicknameMaxLength = 10;

// Score caps of the records, which are also the leaderboards' caps.
inline constexpr double kTodayWinsCap = 1440;
inline constexpr double kTodayKillsCap = 14400;
inline constexpr double kAllTimeCap = 9999999;
// Free-text fields such as "updatedAt".
inline constexpr std::size_t kTextFieldMaxLength = 100;

// Rows a leaderboard reads, and the most any list query may ask for.
inline constexpr int kLeaderboardTop = 200;
inline constexpr int kMaxQueryLimit = 1000;

// Node names.
inline constexpr std::string_view kConfigsNode = "configs";
inline constexpr std::string_view kUsersNode = "users";
inline constexpr std::string_view kCharaNodePrefix = "activeChara";
inline constexpr std::string_view kAllTimeNode = "allTime";
inline constexpr std::string_view kTodayNode = "today";

// A node as its keys from the root; each key is one segment whatever it holds.
using NodeKeys = std::vector<std::string>;

inline NodeKeys configsPath() { return {std::string(kConfigsNode)}; }
// users/activeChara{c} and users/activeChara{c}/{uid}: players listed by active character.
inline NodeKeys usersListPath(std::string_view chara) {
  return {std::string(kUsersNode), std::string(kCharaNodePrefix) + std::string(chara)};
}
inline NodeKeys userRecordPath(std::string_view chara, std::string_view uid) {
  NodeKeys k = usersListPath(chara);
  k.emplace_back(uid);
  return k;
}
// allTime and allTime/{uid}.
inline NodeKeys allTimeListPath() { return {std::string(kAllTimeNode)}; }
inline NodeKeys allTimeRecordPath(std::string_view uid) { return {std::string(kAllTimeNode), std::string(uid)}; }
// today/{date} and today/{date}/{uid}, date as YYYYMMDD.
inline NodeKeys todayListPath(std::string_view date) { return {std::string(kTodayNode), std::string(date)}; }
inline NodeKeys todayRecordPath(std::string_view date, std::string_view uid) {
  NodeKeys k = todayListPath(date);
  k.emplace_back(uid);
  return k;
}

// "a/b/c", the form the server stores and routes.
inline std::string joinPath(const NodeKeys& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += '/';
    out += k;
  }
  return out;
}

}  // namespace schema
