// The leaderboards against the real embedded cloud and its ghost players.
#include "tests/game/flow/rig.h"

namespace {

using ft::json;
using ft::Rig;

TEST(Leaderboard, OwnRowAndRankAmongGhostsAndTheLoadingBoard) {
  for (const char* lang : {"en", "ja"}) {
    const bool ja = std::string(lang) == "ja";
    json p = {{"_tutorialDone", true}, {"_playCount", 4},       {"_sumWins", 3},
              {"_sumKills", 250},      {"_nickname", "Tester"}, {"_stageWins", {3, 0, 0, 2}}};
    Rig r({.language = lang, .cloud = true, .profile = p});
    auto& g = r.g();
    ASSERT_EQ(g.state().get("signedIn").value_or(json(false)), json(true));
    // Back home after sign-in: the scores go up and the boards come down, whatever the
    // start-up home already fetched.
    g.showHome();
    g.showRanking();  // opened before the fresh answer: the board says so
    EXPECT_TRUE(r.visible("mc_ranking"));
    EXPECT_EQ(r.text("mc_ranking.tf_ranking"), ja ? "読み込み中" : "Loading");
    EXPECT_FALSE(g.item("mc_ranking.mc_list.mc_frame0"));
    ASSERT_TRUE(r.until([&] { return g.rankingArrived_[1] && g.rankingArrived_[3] && g.rankingArrived_[4]; }));
    r.frames(30);
    EXPECT_TRUE(r.visible("mc_home.btn_ranking"));
    const std::string rank = r.text("mc_ranking.tf_ranking");
    EXPECT_EQ(rank, g._myTodayKillsRanking);
    EXPECT_TRUE(ja ? rank.find("位") != std::string::npos : rank.rfind("#", 0) == 0) << rank;
    EXPECT_EQ(r.text("mc_home.tf_todayKills"), std::string(ja ? "キル:0  " : "KILLS:0  ") + rank);

    // All-time kills: the player's uploaded (or filled-in) row, in the own-row colour.
    r.tap("mc_ranking.tf_allTime");
    ASSERT_GT(g._allTimeKillsRankingData.size(), 10u);  // the ghosts have played too
    int own = -1;
    for (size_t i = 0; i < g._allTimeKillsRankingData.size(); ++i)
      if (r.text("mc_ranking.mc_list.tf_nickname" + std::to_string(i)) == "Tester") own = static_cast<int>(i);
    ASSERT_GE(own, 0);
    auto row = g.itemAs<runtime::TextField>("mc_ranking.mc_list.tf_nickname" + std::to_string(own));
    EXPECT_EQ(row->format().color, 0xD00000u);
    EXPECT_EQ(r.text("mc_ranking.tf_ranking"), ja ? std::to_string(own + 1) + "位" : "#" + std::to_string(own + 1));
    EXPECT_EQ(r.text("mc_ranking.tf_bestScore"), "250");
    // Positions are 1, 2, 3 ... with no shared ranks, best first.
    double prev = 1e18;
    for (size_t i = 0; i < g._allTimeKillsRankingData.size(); ++i) {
      EXPECT_EQ(r.text("mc_ranking.mc_list.tf_rank" + std::to_string(i)), std::to_string(i + 1));
      double s = std::stod(r.text("mc_ranking.mc_list.tf_bestScore" + std::to_string(i)));
      EXPECT_LE(s, prev);
      prev = s;
    }

    // The hell board hides the today tab; closing leaves the rows for the next opening.
    r.tap("mc_ranking.tf_winsInHell");
    EXPECT_FALSE(r.visible("mc_ranking.tf_today"));
    EXPECT_DOUBLE_EQ(r.item("mc_ranking.tf_allTime")->x(), 180);
    EXPECT_EQ(r.text("mc_ranking.tf_bestScore"), "2");
    r.tap("mc_ranking.btn_close");
    EXPECT_FALSE(r.visible("mc_ranking"));
    EXPECT_TRUE(r.visible("mc_home.btn_start"));
  }
}

// A tap on the nickname opens the device keyboard on it; closing the panel mid-edit keeps the edit.
TEST(Leaderboard, TappingTheNicknameEditsItAndClosingThePanelKeepsTheEdit) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_nickname", "Old"}}});
  auto& g = r.g();
  r.frames(30);
  g.showRanking();
  auto& keyboard = r.services().textInput;
  r.tap("mc_ranking.tf_nickname");
  ASSERT_TRUE(keyboard.active()) << "the tap did not start editing";
  EXPECT_EQ(keyboard.text(), "Old");
  EXPECT_TRUE(r.visible("mc_ranking.tf_caution"));
  // A caret after the last character, moving on as letters come, blinking while none do.
  auto caret = g.item("mc_ranking.mc_nicknameCaret");
  ASSERT_TRUE(caret);
  EXPECT_TRUE(caret->visible());
  const double before = caret->x();
  g.itemAs<runtime::TextField>("mc_ranking.tf_nickname")->typeText("Blade");
  EXPECT_GT(caret->x(), before + 20);
  EXPECT_TRUE(caret->visible());
  r.wait(600);
  EXPECT_FALSE(caret->visible()) << "it blinks";
  r.tap("mc_ranking.btn_close");
  EXPECT_FALSE(caret->visible());
  EXPECT_FALSE(r.visible("mc_ranking"));
  EXPECT_FALSE(keyboard.active());
  EXPECT_FALSE(r.rt().stage().focus());
  EXPECT_EQ(g._nickname, "OldBlade");
  EXPECT_EQ(r.profile()["_nickname"], "OldBlade");
}

// A sign-in that finishes after the home screen already fetched its boards does not fetch them
// again (a sign-in finishing before them is in the online tests, behind a proxy).
TEST(Leaderboard, SignInAfterTheHomeFetchedDoesNotFetchAgain) {
  Rig r({.cloud = true, .profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_sumKills", 9}}});
  auto& g = r.g();
  ASSERT_TRUE(r.until([&] { return g.rankingArrived_[0] && g.rankingArrived_[1] && g.rankingArrived_[3]; }));
  EXPECT_TRUE(r.visible("mc_home.btn_ranking"));
  g.rankingArrived_.fill(false);
  g.onAnonymousSignInComplete(true);
  r.wait(2000);
  EXPECT_FALSE(g.rankingArrived_[3]);
  EXPECT_TRUE(r.visible("mc_home.btn_ranking"));
}

// Answers as the cloud delivers them (ascending), through the real handlers.
std::vector<platform::CloudChild> answer(const char* field, std::vector<double> scores) {
  std::vector<platform::CloudChild> out;
  int i = 0;
  for (double s : scores) {
    std::string uid = "ghost" + std::to_string(i++);
    out.push_back({uid, json{{"nickname", uid}, {field, s}}});
  }
  return out;
}

TEST(Leaderboard, CapsFillInAndRankTexts) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 1}, {"_nickname", "Me"}}});
  auto& g = r.g();
  // Offline there is no uid: the player is never "found" in an answer, only filled in.
  struct Case {
    const char* what;
    double mine;
    std::vector<double> scores;
    size_t rows;
    std::string rank;
  };
  std::vector<double> full(200, 5);
  const Case cases[] = {
      {"below the 200th score", 3, full, 200, "#201~"},
      {"capped records are left out", 0, {9999999, 10000000, 4}, 2, "#201~"},
      {"an empty board stays empty", 0, {}, 0, "#201~"},
  };
  for (const auto& c : cases) {
    g._sumKills = c.mine;
    g.onGetAllTimeKillsRanking(answer("kills", c.scores));
    EXPECT_EQ(g._allTimeKillsRankingData.size(), c.rows) << c.what;
    EXPECT_EQ(g._myAllTimeKillsRanking, c.rank) << c.what;
  }
  // Today's boards: 1441 wins is over the cap; equal scores take consecutive places.
  g.onGetTodayWinsRanking(answer("wins", {10, 10, 1441, 12}), g.getDateString());
  ASSERT_EQ(g._todayWinsRankingData.size(), 3u);
  EXPECT_EQ(g._todayWinsRankingData[0]["wins"], 12);
  EXPECT_EQ(g._todayWinsRankingData[1]["wins"], 10);
  EXPECT_EQ(g._todayWinsRankingData[2]["wins"], 10);
}

}  // namespace
