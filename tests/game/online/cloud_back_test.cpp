// The cloud going away and coming back while the game runs: the real controller with its
// models, the real server behind a gateway that the test turns off and on.
#include "server/embedded.h"
#include "server/store.h"
#include "tests/game/flow/rig.h"
#include "tests/game/online/faulty_proxy.h"

namespace {

using ft::json;

// The real server, with its clock on the rig's.
struct Cloud {
  std::unique_ptr<server::EmbeddedServer> server;
  explicit Cloud(int ghosts) {
    server::ServerOptions o;
    o.store = "sqlite::memory:";
    o.ghostsWhenEmpty = ghosts;
    o.rate.perSecond = 0;
    o.threads = 16;
    o.clockMs = [] { return ft::kDay0 + 10 * ft::kHour; };
    o.log = [](const std::string&) {};
    server = std::make_unique<server::EmbeddedServer>(o);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
  }
  std::optional<json> node(const std::string& parent, const std::string& key) {
    auto v = server->store().get(parent, key);
    if (!v) return std::nullopt;
    return json::parse(*v);
  }
};

TEST(CloudBack, TheGameSignsInAgainWhenTheCloudComesBack) {
  Cloud cloud(40);
  zt::FaultyProxy proxy(cloud.server->port());
  proxy.down = true;
  ft::Rig r({.cloud = true, .profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_sumWins", 1}},
             .serverUrl = proxy.url()});
  auto& g = r.g();
  ASSERT_TRUE(g.onlineSignInFinished());
  EXPECT_EQ(g.state().get("signedIn"), json(false));
  EXPECT_EQ(r.text("mc_home.tf_todayKills"), "KILLS:0  Offline") << "not \"Loading\" for ever";

  proxy.down = false;
  r.wait(2500);  // past the first back-off
  r.tap("mc_home.btn_start");  // the cloud is needed again
  ASSERT_TRUE(r.until([&] { return r.poolReady(); }, 30000));
  EXPECT_EQ(g.state().get("signedIn"), json(true));
  // The home screen behind the stage select gets its boards too.
  ASSERT_TRUE(r.until([&] { return r.text("mc_home.tf_todayKills").find('#') != std::string::npos; }));
  r.tap("mc_stages.btn_start");
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Game); }, 20000)) << "the match starts with the pool now filled";
}

TEST(CloudBack, StartUpSendsTheScoresThenReadsEachBoardOnce) {
  Cloud cloud(40);
  zt::FaultyProxy proxy(cloud.server->port());
  // Stage 3 still locked: its entry goes up as it stands.
  ft::Rig r({.cloud = true,
             .profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_sumWins", 3}, {"_stageWins", {3, 0, -1, -1}}},
             .serverUrl = proxy.url()});
  auto& g = r.g();
  ASSERT_TRUE(r.until([&] { return g.rankingArrived_[2]; }));
  r.frames(120);
  EXPECT_EQ(proxy.winsBoardReads, 1);
  const std::string uid = g.state().get("uid").value_or(json("")).get<std::string>();
  auto mine = cloud.node("allTime", uid);
  ASSERT_TRUE(mine);
  EXPECT_EQ((*mine)["winsInHell"], -1);
  // The board read waited for the upload before it: the player's row is the server's record.
  bool listed = false;
  for (const json& row : g._allTimeWinsRankingData)
    if (row.value("uid", "") == uid) listed = row.contains("kills");
  EXPECT_TRUE(listed);
}

}  // namespace
