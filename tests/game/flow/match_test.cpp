// Single-player matches from the start button to the payout, on the real controller.
#include "tests/game/flow/rig.h"

namespace {

using ft::json;
using ft::Rig;

json doneProfile() { return {{"_tutorialDone", true}, {"_stageWins", {0, 0, 0, 0}}}; }

// Starts a match on a stage and waits for the fly-in to end; the opponents stand still so the
// test decides who falls.
void start(Rig& r, int stage) {
  auto& g = r.g();
  g._centerStageNum = stage;
  g.loadGame(true);
  ASSERT_TRUE(r.until([&] { return g._duringGame && g.onScreen(game::Screen::Game); })) << "the match did not start";
  for (auto& f : g._players)
    if (f != g._chara) f->selectActionFrame = 1e12;
}

std::vector<game::Fighter*> enemies(game::Game& g) {
  std::vector<game::Fighter*> out;
  for (auto& f : g._players)
    if (f != g._chara && (g._currentStage == 0 || f->team != 0)) out.push_back(f.get());
  return out;
}

// Every opposing fighter takes one last blow from the player.
void win(Rig& r) {
  auto& g = r.g();
  for (auto* e : enemies(g)) {
    e->hp = 1;
    g.letAttackHit(*g._chara, *e);
  }
  ASSERT_TRUE(r.until([&] { return r.visible("mc_result.btn_claim"); })) << "no result screen after a win";
}

// The player's fighter takes a last blow and the revive offer runs out.
void lose(Rig& r) {
  auto& g = r.g();
  g._chara->hp = 1;
  g.letAttackHit(*g._players[1], *g._chara);
  ASSERT_TRUE(r.until([&] { return g._askingIfRevive; })) << "no revive offer";
  ASSERT_TRUE(r.until([&] { return r.visible("mc_result.btn_claim"); }, 8000)) << "the offer did not close by itself";
}

void claim(Rig& r) {
  const int homes = r.g().flowHomeSeamCalls();
  r.tap("mc_result.btn_claim");
  ASSERT_TRUE(r.until([&] { return r.g().flowHomeSeamCalls() > homes; })) << "the payout did not lead home";
}

TEST(MatchFlow, WonAndLostOnEveryStagePayExactCoinsAndFlushTheProfile) {
  Rig r({.profile = doneProfile()});
  auto& g = r.g();
  g._enemyPool = ft::pool(20);
  struct Row {
    int stage;
    double winCoins;  // kills x 40 + hits x 5 + the stage's win bonus
    const char* winBonus;
  };
  const Row rows[] = {{0, 7 * 45 + 100, "100"}, {1, 4 * 45 + 25, "25"}, {2, 6 * 45 + 50, "50"}, {3, 7 * 45 + 100, "100"}};
  // The pool: 20 records, 7 drawn per match, the used ones recycled once fewer than 7 remain.
  const std::pair<size_t, size_t> poolAfter[] = {{13, 7}, {6, 14}, {13, 7}};
  double coins = 0, wins = 0;
  int match = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("stage " + std::to_string(row.stage));
    start(r, row.stage);
    if (match < 3) {
      EXPECT_EQ(g._enemyPool.size(), poolAfter[match].first);
      EXPECT_EQ(g._usedEnemyPool.size(), poolAfter[match].second);
    }
    ++match;
    EXPECT_EQ(g._currentStage, row.stage);
    EXPECT_EQ(g._players.size(), 8u);
    win(r);
    wins += 1;
    EXPECT_EQ(r.text("mc_result.tf_coin"), std::to_string(static_cast<int>(row.winCoins)));
    EXPECT_EQ(r.text("mc_result.tf_coin3x"), std::to_string(static_cast<int>(row.winCoins * 3)));
    EXPECT_EQ(r.text("mc_result.tf_winCoin"), row.winBonus);
    EXPECT_FALSE(r.visible("mc_result.tf_rank"));
    json p = r.profile();  // flushed by the results, before any payout
    EXPECT_EQ(p["_sumWins"], wins);
    EXPECT_EQ(p["_stageWins"][row.stage], 1);
    EXPECT_EQ(p["_lastResult"], true);
    claim(r);
    coins += row.winCoins;
    EXPECT_EQ(r.profile()["_ownedCoins"], coins);

    start(r, row.stage);
    ++match;
    lose(r);
    // First out of eight, no blows landed: 8th, and the minimum payout of 10.
    EXPECT_EQ(r.text("mc_result.tf_rank"), "8");
    EXPECT_EQ(r.text("mc_result.tf_rankSuffix"), "th");
    EXPECT_EQ(r.text("mc_result.tf_winBonus"), "BONUS");
    EXPECT_EQ(r.text("mc_result.tf_winCoin"), "10");
    EXPECT_EQ(r.text("mc_result.tf_coin"), "10");
    EXPECT_EQ(r.text("mc_result.tf_claim3xTitle"), "FREE BONUS");
    EXPECT_EQ(r.text("mc_result.tf_coin3x"), "150");
    claim(r);
    coins += 10;
    p = r.profile();
    EXPECT_EQ(p["_ownedCoins"], coins);
    EXPECT_EQ(p["_lastResult"], false);
    // Alternating results never move the difficulty.
    EXPECT_EQ(p.value("_actionInterval", 40.0), 40);  // written only when it changes
  }
  json p = r.profile();
  EXPECT_EQ(p["_playCount"], 8);
  EXPECT_EQ(p["_sumKills"], 7 + 4 + 6 + 7);
  EXPECT_EQ(p["_todayWins"]["bestScore"], 4);
  EXPECT_EQ(p["_todayKills"]["bestScore"], 24);
  EXPECT_EQ(p["_todayWins"]["date"], "20260302");
  EXPECT_EQ(p["_stageWins"], json({1, 1, 1, 1}));

  // Two wins in a row make the opponents decide faster: 40 stays after the first, 32 after the second.
  for (double expected : {40.0, 32.0}) {
    start(r, 0);
    win(r);
    EXPECT_EQ(r.profile().value("_actionInterval", 40.0), expected);
    claim(r);
  }
}

// With the daily bonus over the results, every button the screen listens on is the topmost
// touchable thing under its own middle, so a tap meant for it reaches it.
TEST(MatchFlow, EveryResultButtonCanBeTappedWhileTheDailyBonusIsUp) {
  Rig r({.profile = doneProfile()});
  auto& g = r.g();
  g._enemyPool = ft::pool(20);
  g._timeIsCorrect = true;
  start(r, 0);
  win(r);
  ASSERT_TRUE(r.visible("mc_dailyBonus"));
  for (const char* p : {"mc_result.btn_claim3x", "mc_result.btn_claim", "mc_dailyBonus.btn_claim"}) {
    auto b = r.item(p);
    ASSERT_TRUE(b && b->visibleInTree()) << p;
    EXPECT_TRUE(b->hasEventListener(runtime::EventType::Click)) << p;
    const auto box = b->boundsIn(nullptr);
    const runtime::DisplayObject* hit = r.rt().stage().hitTest(box.x + box.width / 2, box.y + box.height / 2);
    bool reached = false;
    for (const runtime::DisplayObject* o = hit; o && !reached; o = o->parent()) reached = o == b.get();
    EXPECT_TRUE(reached) << p << " lies under " << (hit ? hit->name() : "nothing");
  }
  // The triple claim's tap starts its video and leaves the bonus unclaimed.
  ASSERT_TRUE(r.video().isLoaded());
  r.tap("mc_result.btn_claim3x");
  EXPECT_TRUE(r.video().showing());
  EXPECT_FALSE(g._dailyBonusClaimedDate.has_value());
}

TEST(MatchFlow, DrawRepairsRecordsLoadsEachMissingWeaponOnceAndReportsAnEmptyPool) {
  Rig r({.profile = doneProfile()});
  auto& g = r.g();

  // No pool yet: an alert, back home, and the chosen stage is not applied.
  g._centerStageNum = 2;
  g.loadGame(true);
  ASSERT_TRUE(r.until([&] { return r.alerts().hasOpen(); }, 2000));
  EXPECT_EQ(r.alerts().current()->title, "Error");
  EXPECT_EQ(r.alerts().current()->message, "Couldn't load enemy data. Please try again with a stable connection.");
  EXPECT_TRUE(r.alerts().press("OK"));
  r.wait(400);
  EXPECT_EQ(g._currentStage, 0);
  EXPECT_TRUE(g.onScreen(game::Screen::Home));
  EXPECT_TRUE(r.visible("mc_home"));

  json p = json::array();
  p.push_back(ft::record("bigChara", "15", "0"));
  json old = {{"nickname", "oldClient"}, {"activeChara", "3"}, {"activeWeapon", "4"}, {"realActiveWeapon", "6"}};
  p.push_back(old);
  p.push_back(ft::record("bigWeapon", "2", "11"));
  p.push_back(ft::record("sameA", "4", "3"));
  p.push_back(ft::record("sameB", "5", "3"));
  json noReal = {{"nickname", "noReal"}, {"activeChara", "6"}, {"activeWeapon", "2"}};
  p.push_back(noReal);
  p.push_back(ft::record("plain", "1", "0"));
  g._enemyPool = p;
  g._centerStageNum = 0;
  // Models stay in the library for the life of the process: only those still missing load.
  std::vector<std::string> missing;
  for (const char* w : {"2", "3", "4", "6"})
    if (!g._library0->has(std::string("weapon") + w)) missing.push_back(std::string("weapon") + w + ".awd");
  g.loadGame(true);
  EXPECT_EQ(g._enemyPool.size(), 0u);
  EXPECT_EQ(g._usedEnemyPool.size(), 7u);
  if (!missing.empty()) {
    ASSERT_TRUE(r.until([&] { return !g._loadingFiles.empty(); }, 2000));
    std::vector<std::string> files = g._loadingFiles;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, missing);  // two records with weapon 3 ask for it once
  }
  ASSERT_TRUE(r.until([&] { return g._duringGame; }));
  std::map<std::string, std::pair<std::string, std::string>> fought;
  for (auto& f : g._players)
    if (f != g._chara) fought[g._enemyData[f->name.substr(1)]["nickname"]] = {f->charaID, f->weaponID};
  EXPECT_EQ(fought["bigChara"].first, "7");
  EXPECT_EQ(fought["oldClient"].second, "6");
  EXPECT_EQ(fought["bigWeapon"].second, "4");
  EXPECT_EQ(fought["sameA"].second, "3");
  EXPECT_EQ(fought["sameB"].second, "3");
  EXPECT_EQ(fought["noReal"].second, "2");
  EXPECT_EQ(g._playCount, 1);
}

TEST(MatchFlow, AModelThatCannotBeLoadedLeadsBackHomeWithAMessage) {
  Rig r({.profile = doneProfile(), .missingModel = "weapon8.awd"});
  auto& g = r.g();
  if (g._library0->has("weapon8")) GTEST_SKIP() << "loaded earlier in this process";
  g._enemyPool = json::array();
  for (int i = 0; i < 7; ++i) g._enemyPool.push_back(ft::record("w8_" + std::to_string(i), "1", "8"));
  g.loadGame(true);
  ASSERT_TRUE(r.until([&] { return r.alerts().hasOpen(); }, 3000));
  EXPECT_EQ(r.alerts().current()->message, "Couldn't load the game data.");
  r.wait(400);
  EXPECT_FALSE(g._duringGame);
  EXPECT_TRUE(g.onScreen(game::Screen::Home));
  EXPECT_FALSE(g.state().get("cover.shown").value_or(true).get<bool>());
  EXPECT_EQ(g._playCount, 0);
}

TEST(MatchFlow, TheReviveCountdownWaitsWhileTheAppIsAway) {
  Rig r({.profile = doneProfile()});
  auto& g = r.g();
  g._enemyPool = ft::pool(7);
  start(r, 0);
  g._chara->setX(4000);
  ASSERT_TRUE(r.until([&] { return g._askingIfRevive; }, 2000));
  EXPECT_FALSE(r.visible("tf_hp50")) << "a fall at full health needs no hint";
  EXPECT_EQ(r.item("tf_revive")->y(), 924);
  r.wait(2100);
  EXPECT_EQ(r.text("tf_countdown"), "3");
  r.services().lifecycle.deactivate();
  r.wait(10000);
  EXPECT_TRUE(g._askingIfRevive);
  r.services().lifecycle.activate();
  r.wait(1000);
  EXPECT_EQ(r.text("tf_countdown"), "2");
  ASSERT_TRUE(r.until([&] { return !g._duringGame; }, 3000));
  EXPECT_EQ(g._lastEndResult, "lose");
}

TEST(MatchFlow, ReviveOfferCountsDownAndAVideoStandsThePlayerUpOnce) {
  struct Case {
    const char* name;
    bool watch;
  };
  for (const Case c : {Case{"watched", true}, Case{"closed early", false}}) {
    SCOPED_TRACE(c.name);
    Rig r({.profile = doneProfile()});
    auto& g = r.g();
    g._enemyPool = ft::pool(7);
    start(r, 0);
    g._chara->hp = 120;
    g._chara->setX(4000);  // over the edge
    ASSERT_TRUE(r.until([&] { return g._askingIfRevive; }, 2000));
    EXPECT_TRUE(r.visible("tf_hp50"));
    EXPECT_EQ(r.item("tf_revive")->y(), 910);
    EXPECT_TRUE(r.visible("btn_revive"));
    EXPECT_FALSE(r.visible("btn_quit"));
    r.wait(1050);
    EXPECT_TRUE(r.visible("btn_quit"));
    r.wait(1000);
    EXPECT_EQ(r.text("tf_countdown"), "3");
    ASSERT_TRUE(r.video().isLoaded());
    r.tap("btn_revive");
    ASSERT_TRUE(r.video().showing());
    EXPECT_FALSE(r.visible("btn_revive"));
    if (c.watch) {
      r.wait(4000);
      EXPECT_TRUE(g._askingIfRevive) << "the countdown must stop while the video plays";
      ASSERT_TRUE(r.until([&] { return !g._askingIfRevive; }, 3000));
      EXPECT_TRUE(g._duringGame);
      EXPECT_TRUE(g._revived);
      EXPECT_EQ(g._chara->hp, 150);
      EXPECT_EQ(g._chara->x(), 0);
      EXPECT_EQ(g._chara->z(), 0);
      EXPECT_EQ(g._players.front(), g._chara);
      EXPECT_TRUE(g._deadPlayers.empty());
      // A second fall: no second offer, the match is lost at once.
      r.wait(1500);
      g._chara->setX(4000);
      bool offered = false;
      ASSERT_TRUE(r.until([&] {
        offered = offered || g._askingIfRevive;
        return !g._duringGame;
      }, 2000));
      EXPECT_FALSE(offered);
    } else {
      r.wait(500);
      r.tap(std::string(services::HouseVideo::kOverlayName) + ".btn_close");
      ASSERT_TRUE(r.until([&] { return !g._duringGame; }, 1000));
    }
    EXPECT_EQ(g._lastEndResult, "lose");
    ASSERT_TRUE(r.until([&] { return r.visible("mc_result.btn_claim"); }, 1000));
    if (!c.watch) {
      // The triple claim after a watched video pays the amount it shows (150 for a small win).
      r.wait(600);
      r.tap("mc_result.btn_claim3x");
      ASSERT_TRUE(r.video().showing());
      ASSERT_TRUE(r.until([&] { return g._ownedCoins > 0; }, 8000));
      EXPECT_EQ(g._ownedCoins, 150);
      EXPECT_EQ(r.profile()["_ownedCoins"], 150);
    }
  }
}

}  // namespace
