/*
 * Decides which database paths exist, how each list may be ordered, and what a written record or
 * config value may hold. A raw path goes through parseDbPath, which turns it into a NodePath; its
 * kind then steers orderableBy for list reads and validateRecord for writes. validateRecord
 * describes a record as a table of Field rows, lets checkFields test the JSON against it, and
 * copies the sortable numbers into OrderValues once it passes. Refusals are returned, not thrown:
 * an empty NodePath for a path, but an error text from the validators, where an empty result means
 * accepted.
 */
#include "server/rules.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "server/nickname.h"

namespace server {
namespace {

using nlohmann::json;

// Keeps empty segments, so "a//b" gives "a", "" and "b", and a doubled slash fails the later
// checks instead of being skipped. The result has at least one element, which lets parseDbPath
// read parts[0] without a test.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    // On the last segment slash is npos, and npos - start is still longer than what remains, so
    // substr takes the rest.
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Measures UTF-8 text in UTF-16 units by counting every byte that is not a continuation byte, and
// a four-byte lead twice. "é" is two bytes and counts 1; an emoji of four bytes counts 2.
size_t characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;  // beyond the basic plane: two 16-bit units
  }
  return n;
}

// One row of a record's table. Stamp is checked exactly like Count, so both need a range: left at
// the defaults, only 0 would pass. Text ignores min.
struct Field {
  const char* name;
  enum Type { Text, Count, Chara, Weapon, Nickname, Stamp } type;
  bool required;
  double min = 0, max = 0;  // Count: inclusive range; Text: max length
};

// Returns the first problem found as text for the client, or nullopt when the record fits the
// table.
std::optional<std::string> checkFields(const json& v, const std::vector<Field>& fields,
                                       const std::vector<std::string>& banned) {
  if (!v.is_object()) return "a record must be a JSON object";
  // Unknown fields are refused first, so an accepted record holds nothing beyond its table.
  for (const auto& [name, _] : v.items()) {
    bool known = false;
    for (const auto& f : fields) known = known || name == f.name;
    if (!known) return "unexpected field '" + name.substr(0, 40) + "'";
  }
  for (const auto& f : fields) {
    auto it = v.find(f.name);
    if (it == v.end()) {
      if (f.required) return std::string("missing field '") + f.name + "'";
      continue;
    }
    const json& x = *it;
    const std::string name = f.name;
    switch (f.type) {
      case Field::Text:
        if (!x.is_string()) return "'" + name + "' must be a string";
        if (characters(x.get_ref<const std::string&>()) > f.max)
          return "'" + name + "' is too long";
        break;
      case Field::Nickname: {
        if (!x.is_string()) return "'" + name + "' must be a string";
        const auto& s = x.get_ref<const std::string&>();
        if (s.empty() || characters(s) > schema::kNicknameMaxLength)
          return "'" + name + "' must have 1 to " + std::to_string(schema::kNicknameMaxLength) + " characters";
        // The name is refused if sanitizing would change it, not silently altered, so an accepted
        // nickname is stored as the player sent it.
        if (sanitizeNickname(s, banned) != s) return "'" + name + "' is not allowed";
        break;
      }
      case Field::Chara:
        // The type test must come first, because get<std::string> throws on any other JSON type.
        if (!x.is_string() || !isCatalogueId(x.get<std::string>(), schema::kCharacterCount))
          return "'" + name + "' must be a character id \"0\"..\"" +
                 std::to_string(schema::kCharacterCount - 1) + "\"";
        break;
      case Field::Weapon:
        if (!x.is_string() || !isCatalogueId(x.get<std::string>(), schema::kWeaponCount))
          return "'" + name + "' must be a weapon id \"0\"..\"" + std::to_string(schema::kWeaponCount - 1) +
                 "\"";
        break;
      case Field::Count:
      case Field::Stamp: {
        if (!x.is_number()) return "'" + name + "' must be a number";
        double d = x.get<double>();
        // Whole numbers written as decimals pass: 3.0 is accepted, 3.5 is not.
        if (!std::isfinite(d) || d != std::floor(d)) return "'" + name + "' must be a whole number";
        if (d < f.min || d > f.max) return "'" + name + "' is out of range";
        break;
      }
    }
  }
  return std::nullopt;
}

// 2^53 - 1: up to here each whole number has its own exact double, so a time stamp is not rounded
// when read as one.
constexpr double kMaxSafeInteger = 9007199254740991.0;

}  // namespace

// The permitted characters exclude '/' and '.', so a key is one path segment and cannot be
// confused with the ".json" suffix.
bool isValidKey(const std::string& key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// Accepts YYYYMMDD only when that day exists in the calendar, from 1970 on.
bool isValidDateKey(const std::string& key) {
  if (key.size() != 8) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  // Eight digits are proven above, so stoi cannot throw here.
  int y = std::stoi(key.substr(0, 4)), m = std::stoi(key.substr(4, 2)), d = std::stoi(key.substr(6, 2));
  if (y < 1970 || m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // 20240229 passes because a leap February allows 28 + 1 days; 20230229 does not, nor does
  // 21000229, since 2100 is not a leap year.
  return d <= days[m - 1] + ((m == 2 && leap) ? 1 : 0);
}

// Ids run from "0" to count - 1 with one spelling each: with a count of 12, "11" passes and "12"
// does not. Two digits at most means a catalogue beyond 100 entries would need this limit raised.
bool isCatalogueId(const std::string& id, int count) {
  if (id.empty() || id.size() > 2) return false;
  if (id.size() == 2 && id[0] == '0') return false;  // no leading zeros: "03" is not "3"
  int n = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n < count;
}

std::optional<NodePath> parseDbPath(const std::string& raw) {
  std::string path = raw;
  // The suffix is optional and is dropped before splitting, so a path with and without it names
  // the same node. The size test leaves a bare ".json" alone, which then matches no node.
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) path.resize(path.size() - 5);
  if (path.empty() || path.size() > 512) return std::nullopt;
  auto parts = split(path);
  if (parts.size() == 1 && parts[0] == schema::kConfigsNode)
    return NodePath{NodeKind::Configs, "", std::string(schema::kConfigsNode), ""};
  if (parts[0] == schema::kUsersNode && (parts.size() == 2 || parts.size() == 3)) {
    const std::string& node = parts[1];
    if (!node.starts_with(schema::kCharaNodePrefix)) return std::nullopt;
    std::string c = node.substr(schema::kCharaNodePrefix.size());
    if (!isCatalogueId(c, schema::kCharacterCount)) return std::nullopt;
    // The parent is rebuilt from the checked id by the schema helpers, not cut from the request,
    // so the lists and their records share one spelling of it.
    std::string parent = schema::joinPath(schema::usersListPath(c));
    // A list is returned with an empty key; a record has the same parent plus its own key.
    if (parts.size() == 2) return NodePath{NodeKind::UserList, parent, "", c};
    if (!isValidKey(parts[2])) return std::nullopt;
    return NodePath{NodeKind::UserRecord, parent, parts[2], c};
  }
  if (parts[0] == schema::kAllTimeNode && parts.size() <= 2) {
    const std::string parent = schema::joinPath(schema::allTimeListPath());
    if (parts.size() == 1) return NodePath{NodeKind::AllTimeList, parent, "", ""};
    if (!isValidKey(parts[1])) return std::nullopt;
    return NodePath{NodeKind::AllTimeRecord, parent, parts[1], ""};
  }
  if (parts[0] == schema::kTodayNode && (parts.size() == 2 || parts.size() == 3)) {
    // The date must be a real day, but it is not compared with the clock here.
    if (!isValidDateKey(parts[1])) return std::nullopt;
    std::string parent = schema::joinPath(schema::todayListPath(parts[1]));
    if (parts.size() == 2) return NodePath{NodeKind::TodayList, parent, "", ""};
    if (!isValidKey(parts[2])) return std::nullopt;
    return NodePath{NodeKind::TodayRecord, parent, parts[2], ""};
  }
  return std::nullopt;
}

// Each list offers only fields that validateRecord copies into OrderValues for its records. A new
// ordering has to be added in both places.
bool orderableBy(NodeKind list, OrderField f) {
  switch (list) {
    case NodeKind::UserList: return f == OrderField::TimeStamp;
    case NodeKind::AllTimeList:
      return f == OrderField::Wins || f == OrderField::Kills || f == OrderField::WinsInHell;
    case NodeKind::TodayList: return f == OrderField::Wins || f == OrderField::Kills;
    default: return false;
  }
}

std::optional<std::string> validateRecord(const NodePath& path, const json& v,
                                          const std::vector<std::string>& banned, OrderValues& order) {
  // Clears whatever the caller's object held, so a refused record leaves no order values behind.
  order = {};
  std::optional<std::string> err;
  switch (path.kind) {
    case NodeKind::UserRecord:
      err = checkFields(v,
                        {{"nickname", Field::Nickname, true},
                         {"activeChara", Field::Chara, true},
                         {"activeWeapon", Field::Weapon, true},
                         {"realActiveWeapon", Field::Weapon, false},
                         {"timeStamp", Field::Stamp, true, 0, kMaxSafeInteger}},
                        banned);
      // Reads the field only after checkFields has passed: on a const object, operator[] with an
      // absent key is undefined. The test keeps a record for one character out of another
      // character's list.
      if (!err && v["activeChara"].get<std::string>() != path.chara)
        err = "'activeChara' must equal the character of the path";
      if (!err) order.timeStamp = v["timeStamp"].get<double>();
      break;
    case NodeKind::AllTimeRecord:
      err = checkFields(v,
                        {{"nickname", Field::Nickname, true},
                         {"wins", Field::Count, true, 0, schema::kAllTimeCap},
                         {"kills", Field::Count, true, 0, schema::kAllTimeCap},
                         // -1 while the hell stage is still locked
                         {"winsInHell", Field::Count, true, -1, schema::kAllTimeCap},
                         {"updatedAt", Field::Text, true, 0, schema::kTextFieldMaxLength}},
                        banned);
      if (!err) {
        order.wins = v["wins"].get<double>();
        order.kills = v["kills"].get<double>();
        order.winsInHell = v["winsInHell"].get<double>();
      }
      break;
    case NodeKind::TodayRecord:
      err = checkFields(v,
                        {{"nickname", Field::Nickname, true},
                         {"wins", Field::Count, true, 0, schema::kTodayWinsCap},
                         {"kills", Field::Count, true, 0, schema::kTodayKillsCap},
                         {"updatedAt", Field::Text, true, 0, schema::kTextFieldMaxLength}},
                        banned);
      // winsInHell keeps its default here, as these records have no such field.
      if (!err) {
        order.wins = v["wins"].get<double>();
        order.kills = v["kills"].get<double>();
      }
      break;
    // Lists and the configs node end up here, so a new kind of node is refused until it gets its
    // own case.
    default:
      err = "this node cannot be written";
  }
  return err;
}

// Returns nullopt when the value suits its key, otherwise the reason.
std::optional<std::string> validateConfigValue(const std::string& key, const json& v) {
  if (key == "bannedWords" || key == "helpUrlJapanese") {
    if (!v.is_string()) return key + " must be a JSON string";
    return std::nullopt;
  }
  if (key == "houseAds") {
    if (!v.is_object()) return "houseAds must be a JSON object of entries";
    for (const auto& [name, entry] : v.items()) {
      if (!entry.is_object()) return "houseAds entry '" + name + "' must be an object";
      // These three fields are optional, but must be strings when present. Other fields of an
      // entry pass unchecked.
      for (const char* f : {"image", "swf_30fps", "swf_60fps"})
        if (entry.contains(f) && !entry[f].is_string())
          return std::string("houseAds entry '") + name + "': " + f + " must be a string";
    }
    return std::nullopt;
  }
  return "unknown configs key '" + key + "' (bannedWords, helpUrlJapanese, houseAds)";
}

}  // namespace server
