// The server's rules against the schema the game writes by: every node the game builds is a
// node the server knows, and every limit holds up to its edge and no further.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "schema/cloud.h"
#include "server/rules.h"

namespace {

using nlohmann::json;
using schema::joinPath;

// Checks the server's path parser and record validator against the paths, counts and caps that the
// shared schema defines, so a change on one side alone fails here. Paths come from the schema's
// own builders, are joined with joinPath and go to parseDbPath. The second test hands the parsed
// path on to validateRecord, so each record is judged under the node kind its own path yields.
// Neither test opens a store or starts a server.
TEST(Rules, TheGamesNodesAreTheServersNodes) {
  for (int c = 0; c < schema::kCharacterCount; ++c) {
    const std::string id = std::to_string(c);
    auto rec = server::parseDbPath(joinPath(schema::userRecordPath(id, "u1")));
    ASSERT_TRUE(rec) << id;
    EXPECT_EQ(rec->kind, server::NodeKind::UserRecord);
    EXPECT_EQ(rec->chara, id);
    auto list = server::parseDbPath(joinPath(schema::usersListPath(id)));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->parent, rec->parent);  // one store parent for the list and its records
  }
  // Character ids run from 0 to kCharacterCount - 1, so the count itself is the first id past the
  // end and its list must not parse.
  EXPECT_FALSE(server::parseDbPath(joinPath(schema::usersListPath(std::to_string(schema::kCharacterCount)))));

  const std::pair<schema::NodeKeys, server::NodeKind> nodes[] = {
      {schema::configsPath(), server::NodeKind::Configs},
      {schema::allTimeListPath(), server::NodeKind::AllTimeList},
      {schema::allTimeRecordPath("u1"), server::NodeKind::AllTimeRecord},
      {schema::todayListPath("20280229"), server::NodeKind::TodayList},
      {schema::todayRecordPath("20280229", "u1"), server::NodeKind::TodayRecord},
  };
  for (const auto& [keys, kind] : nodes) {
    auto p = server::parseDbPath(joinPath(keys));
    ASSERT_TRUE(p) << joinPath(keys);
    EXPECT_EQ(p->kind, kind) << joinPath(keys);
  }
  // The same month and day passes above for 2028, so the parser has to check the calendar and not
  // only that there are eight digits.
  EXPECT_FALSE(server::parseDbPath(joinPath(schema::todayListPath("20260229"))));  // not a leap year
}

TEST(Rules, LimitsHoldUpToTheirEdge) {
  const std::string longest(schema::kNicknameMaxLength, 'a');
  auto today = [](const std::string& nick, double wins, double kills) {
    return json{{"nickname", nick}, {"wins", wins}, {"kills", kills}, {"updatedAt", "x"}};
  };
  auto allTime = [](double wins, double kills, double hell) {
    return json{{"nickname", "Taro"}, {"wins", wins}, {"kills", kills}, {"winsInHell", hell}, {"updatedAt", "x"}};
  };
  auto user = [](const std::string& chara, const std::string& weapon) {
    return json{{"nickname", "Taro"}, {"activeChara", chara}, {"activeWeapon", weapon}, {"timeStamp", 1}};
  };
  const std::string lastChara = std::to_string(schema::kCharacterCount - 1);
  const std::string lastWeapon = std::to_string(schema::kWeaponCount - 1);
  struct Case {
    const char* name;
    schema::NodeKeys node;
    json record;
    bool accepted;
  };
  // Each refused record breaks just one limit and keeps its other values in range, so a refusal
  // can only come from the limit its name gives. The accepted ones sit exactly on the edge, which
  // catches a comparison that is off by one.
  const Case cases[] = {
      {"today at the caps", schema::todayRecordPath("20280101", "u1"),
       today(longest, schema::kTodayWinsCap, schema::kTodayKillsCap), true},
      {"today wins above", schema::todayRecordPath("20280101", "u1"), today("Taro", schema::kTodayWinsCap + 1, 0), false},
      {"today kills above", schema::todayRecordPath("20280101", "u1"), today("Taro", 0, schema::kTodayKillsCap + 1), false},
      {"nickname too long", schema::todayRecordPath("20280101", "u1"), today(longest + "a", 1, 1), false},
      {"all-time at the cap", schema::allTimeRecordPath("u1"), allTime(schema::kAllTimeCap, schema::kAllTimeCap, -1), true},
      {"all-time above", schema::allTimeRecordPath("u1"), allTime(schema::kAllTimeCap + 1, 0, 0), false},
      {"last character and weapon", schema::userRecordPath(lastChara, "u1"), user(lastChara, lastWeapon), true},
      {"weapon past the catalogue", schema::userRecordPath("0", "u1"), user("0", std::to_string(schema::kWeaponCount)), false},
  };
  // With no banned words, a nickname can be refused here only for its length.
  const std::vector<std::string> words;
  for (const auto& c : cases) {
    auto path = server::parseDbPath(joinPath(c.node));
    ASSERT_TRUE(path) << c.name;
    server::OrderValues order;
    // validateRecord returns a reason when it refuses and nothing when it accepts, hence the
    // negation before the comparison with accepted.
    EXPECT_EQ(!server::validateRecord(*path, c.record, words, order).has_value(), c.accepted) << c.name;
  }
}

}  // namespace
