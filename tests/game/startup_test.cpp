#include <gtest/gtest.h>

#include "boot.h"
#include "runtime/runtime.h"

namespace {

using nlohmann::json;

TEST(Startup, FirstLaunchWritesOnlyTheDerivedKeysAndASecondRunKeepsThem) {
  zt::Scratch scratch;
  auto opts = zt::options(scratch);
  {
    auto s = zt::boot(opts);
    ASSERT_TRUE(s->game().startupDone());
    EXPECT_TRUE(s->game().startupErrors().empty());
  }
  json rec = zt::readJson(scratch.data() / "localData.json");
  ASSERT_TRUE(rec.is_object());
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"_initialNickname", "_installDate", "_nickname", "_stageWins"}));
  // Launched at millisecond 1589000012345: the last eight digits, leading zeros kept.
  EXPECT_EQ(rec["_initialNickname"], "id00012345");
  EXPECT_EQ(rec["_nickname"], rec["_initialNickname"]);
  EXPECT_EQ(rec["_stageWins"], json::array({0}));
  EXPECT_EQ(rec["_installDate"], json({{"$date", 1589000012345}}));

  // A later launch reads them back instead of deriving new ones.
  opts.startEpochMs += 86400000;
  {
    auto s = zt::boot(opts);
    EXPECT_EQ(s->game()._initialNickname, "id00012345");
    EXPECT_EQ(s->game()._installDate, 1589000012345);
  }
  EXPECT_EQ(zt::readJson(scratch.data() / "localData.json"), rec);
}

TEST(Startup, StoredValuesAndDerivedDefaults) {
  zt::Scratch scratch;
  zt::writeFile(scratch.data() / "localData.json",
                R"({"_sumWins": 12, "_nickname": null, "_initialNickname": "id11112222", "_soundOn": 0,
                    "_ownedCoins": "35", "_activeWeapon": "../../etc/passwd"})");
  auto s = zt::boot(zt::options(scratch));
  auto& g = s->game();
  EXPECT_EQ(g._stageWins, (std::vector<double>{12}));  // wins from before stages carry over to stage 0
  EXPECT_EQ(g._nickname, "id11112222");                // null counts as absent
  EXPECT_FALSE(g._soundOn);
  EXPECT_EQ(g._ownedCoins, 35);
  EXPECT_EQ(g._activeWeapon, "0");  // never reaches a file path
  EXPECT_TRUE(g.startupDone());
}

TEST(Startup, TruncatedProfileIsKeptAsideAndTheGameStartsWithDefaults) {
  zt::Scratch scratch;
  std::string broken = R"({"_ownedCoins": 900, "_tutorialDone": tr)";
  zt::writeFile(scratch.data() / "localData.json", broken);
  auto s = zt::boot(zt::options(scratch));
  EXPECT_TRUE(s->game().startupDone());
  EXPECT_EQ(s->game()._ownedCoins, 0);
  bool kept = false;
  for (const auto& e : zt::fs::directory_iterator(scratch.data())) {
    if (e.path().filename().string().find("corrupt") == std::string::npos) continue;
    std::ifstream in(e.path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    kept = kept || content == broken;
  }
  EXPECT_TRUE(kept);
  EXPECT_TRUE(zt::readJson(scratch.data() / "localData.json").contains("_initialNickname"));
}

TEST(Startup, MissingStartupFileStaysOnTheCoverAndSaysWhich) {
  zt::Scratch scratch;
  zt::fs::remove(scratch.assets() / "awd/chara7.awd");
  auto s = std::make_unique<backends::headless::Session>(zt::options(scratch));
  ASSERT_FALSE(s->boot());
  EXPECT_FALSE(s->runUntilStarted(3000));
  auto& g = s->game();
  EXPECT_FALSE(g.startupDone());
  EXPECT_EQ(g._numLoadingFiles, 1);
  ASSERT_EQ(g.startupErrors().size(), 1u);
  EXPECT_NE(g.startupErrors()[0].find("chara7.awd"), std::string::npos);
  auto shown = g.itemAs<runtime::TextField>("cover.tf_loadError");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->visible());
  EXPECT_NE(shown->text().find("chara7.awd"), std::string::npos);
  EXPECT_TRUE(g._cover->parent() != nullptr);
}

TEST(Startup, MalformedLayoutRefusesToStartNamingFileItemAndProblem) {
  struct Case {
    const char* layout;
    const char* mentions;
  } cases[] = {
      {R"({"items": [{"name": "mc_home", "kind": "container", "children": [{"name": "btn_start", "kind": "text"}]}]})",
       "mc_home.btn_start"},
      {R"({"items": [{"name": "tf_a", "kind": "text", "width": 10, "height": 10, "x": "left"}]})", "tf_a: \"x\""},
      {R"({"items": [{"name": "mc_a", "kind": "container", "art": [{"type": "hexagon"}]}]})", "mc_a: art shape 0"},
      {R"({"items": [)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    zt::Scratch scratch;
    zt::writeFile(scratch.assets() / "layout/layout.json", c.layout);
    backends::headless::Session s(zt::options(scratch));
    auto e = s.boot();
    ASSERT_TRUE(e) << c.layout;
    EXPECT_NE(e->find("layout.json"), std::string::npos) << *e;
    EXPECT_NE(e->find(c.mentions), std::string::npos) << *e;
    EXPECT_FALSE(s.game().startupDone());
  }
}

}  // namespace
