// The home screen and the stage select on the real controller, driven by taps and drags.
#include "tests/game/flow/rig.h"

namespace {

using ft::json;
using ft::Rig;

json played(double sumWins, json stageWins = {0, -1, -1, -1}) {
  return {{"_tutorialDone", true}, {"_playCount", 3}, {"_sumWins", sumWins}, {"_sumKills", 12},
          {"_ownedCoins", 1000}, {"_stageWins", std::move(stageWins)}, {"_lastResult", false}};
}

// Past the cover's fade-out, so that taps reach the home screen.
void settle(Rig& r) { r.frames(30); }

// A horizontal finger drag over the background, one move per frame.
void drag(Rig& r, double x1, double x2, double y = 600, int steps = 4) {
  auto& st = r.rt().stage();
  st.touchDown(3, x1, y);
  for (int i = 1; i <= steps; ++i) {
    st.touchMove(3, x1 + (x2 - x1) * i / steps, y);
    r.frames(1);
  }
  st.touchUp(3, x2, y);
  r.frames(120);
}

TEST(Home, FullAndFirstPlayScreensShowTheirControls) {
  struct Case {
    double playCount;
    bool extras;
  };
  for (const Case c : {Case{0, false}, Case{3, true}}) {
    json p = played(2);
    p["_playCount"] = c.playCount;
    Rig r({.profile = p});
    settle(r);
    EXPECT_TRUE(r.visible("mc_home.btn_start"));
    for (const char* n : {"mc_home.btn_chara", "mc_home.btn_weapon", "mc_home.btn_multiplay", "mc_home.tf_todayWins",
                          "mc_home.tf_rankingTitle", "btn_timeMagic"})
      EXPECT_EQ(r.visible(n), c.extras) << n << " with playCount " << c.playCount;
    // Not signed in: nothing is fetched and the button keeps what the home screen gave it.
    EXPECT_EQ(r.visible("mc_home.btn_ranking"), c.extras);
    EXPECT_EQ(r.text("mc_header.tf_coin"), "1000");
    EXPECT_EQ(r.text("mc_header.tf_wins"), "2");
    // Without a cloud the ranking says it could not be had (first play: never asked for).
    EXPECT_EQ(r.text("mc_home.tf_todayKills"), c.extras ? "KILLS:0  Offline" : "KILLS:0  Loading");
    EXPECT_TRUE(r.g().onScreen(game::Screen::Home));
    ASSERT_TRUE(r.g()._landscape);
    EXPECT_EQ(r.g()._landscape->rotationY, 45) << "the home backdrop turned as after a duel";
  }
}

TEST(Home, SettingsTrayOpensClosesAndSwitchesSound) {
  Rig r({.profile = played(0)});
  settle(r);
  auto& sound = r.services().sound;
  for (const char* n : {"mc_home.btn_audio", "mc_home.btn_share", "mc_home.btn_apps", "mc_home.btn_haptic"})
    EXPECT_FALSE(r.visible(n));
  r.tap("mc_home.btn_config");
  EXPECT_TRUE(r.visible("mc_home.btn_audio"));
  EXPECT_TRUE(r.visible("mc_home.btn_share"));
  EXPECT_FALSE(r.visible("mc_home.btn_haptic"));

  sound.clear();
  r.tap("mc_home.btn_audio");  // off: silent
  EXPECT_FALSE(r.g()._soundOn);
  EXPECT_TRUE(sound.played().empty());
  EXPECT_EQ(r.profile()["_soundOn"], false);
  r.tap("mc_home.btn_audio");  // on: the click is heard
  EXPECT_TRUE(r.g()._soundOn);
  ASSERT_EQ(sound.played().size(), 1u);
  EXPECT_EQ(sound.played()[0].first, "ClickSE");

  r.tap("mc_home.btn_share");
  ASSERT_EQ(r.services().share.shared().size(), 1u);
  EXPECT_EQ(r.services().share.shared()[0].rfind("Be the last one standing with your blade!\n\nDownload free #Zanmora ", 0),
            0u);
  r.tap("mc_home.btn_apps");
  EXPECT_EQ(r.services().browser.opened().size(), 1u);

  r.tap("mc_home.btn_config");
  EXPECT_FALSE(r.visible("mc_home.btn_share"));
  EXPECT_FALSE(r.item("mc_home.btn_audio")->touchEnabled());
}

// The menus loop one track and a match another; turning sound off silences the music at once
// and turning it on brings back the track of the screen.
TEST(Home, MusicFollowsTheScreenAndTheSoundSetting) {
  for (bool soundOn : {true, false}) {
    json profile = played(0);
    profile["_soundOn"] = soundOn;
    Rig r({.profile = profile});
    auto& g = r.g();
    auto& sound = r.services().sound;
    settle(r);
    const std::string menu = soundOn ? "MenuBGM" : "", battle = soundOn ? "BattleBGM" : "";
    EXPECT_EQ(sound.music(), menu);
    g._enemyPool = ft::pool(20);
    g._centerStageNum = 0;
    g.loadGame(true);
    ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Game); })) << "the match did not start";
    EXPECT_EQ(sound.music(), battle);
    g.goBackHome();
    ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Home); })) << "not home again";
    EXPECT_EQ(sound.music(), menu);
    settle(r);
    r.tap("mc_home.btn_config");
    r.tap("mc_home.btn_audio");
    EXPECT_EQ(sound.music(), soundOn ? "" : "MenuBGM") << "the switch turned sound " << (soundOn ? "off" : "on");
  }
}

TEST(Home, CoinLabelCountsInTenStepsAndTimeMagicBounces) {
  Rig r({.profile = played(0)});
  settle(r);
  auto& g = r.g();
  auto coins = [&] { return std::stoll(r.text("mc_header.tf_coin")); };
  struct Case {
    double from, to;
    std::vector<long long> seen;
  };
  const Case cases[] = {{1000, 25000, {3400, 5800, 8200, 10600, 13000, 15400, 17800, 20200, 22600, 25000}},
                        {25000, 10000, {23500, 22000, 20500, 19000, 17500, 16000, 14500, 13000, 11500, 10000}}};
  for (const auto& c : cases) {
    g._ownedCoins = c.from;
    g.updateCoinLabel(false);
    g._ownedCoins = c.to;
    g.updateCoinLabel(true);
    std::vector<long long> seen;
    r.frames(1);
    for (int ms = 0; ms < 1100; ms += 16) {
      if (seen.empty() || seen.back() != coins()) seen.push_back(coins());
      r.frames(1);
    }
    EXPECT_EQ(seen, c.seen);
  }

  // Lost last time: the offer pops every 1.5 s; a win stops it.
  auto tm = r.item("btn_timeMagic");
  ASSERT_TRUE(tm && tm->visible());
  g._currentFrame = 1;
  r.frames(60 + 40);  // frame 90 of the home loop falls in here
  EXPECT_TRUE(r.rt().tweens().isTweening(tm.get()));
  g._lastResult = true;
  r.frames(120);
  EXPECT_FALSE(r.rt().tweens().isTweening(tm.get()));
}

TEST(Stages, DragsChangeTheCentredCardAndUnlockWithConfetti) {
  struct Case {
    const char* lang;
    double wins;
    const char* condition;
  };
  const Case cases[] = {{"en", 4, "1 more wins"}, {"ja", 4, "あと1勝で開放"}, {"en", 5, "Unlock!!"}, {"ja", 5, "ステージ開放!!"}};
  for (const auto& c : cases) {
    Rig r({.language = c.lang, .profile = played(c.wins, {301, -1})});
    settle(r);
    auto& g = r.g();
    r.tap("mc_home.btn_start");
    r.frames(5);
    ASSERT_TRUE(r.visible("mc_stages"));
    EXPECT_FALSE(r.visible("mc_home"));
    EXPECT_EQ(r.text("mc_stages.mc_list.mc_stage0.tf_wins"), "300");
    EXPECT_EQ(r.text("mc_stages.mc_list.mc_stage2.tf_wins"), "0");
    EXPECT_EQ(r.profile()["_stageWins"], json({301, -1, -1, -1}));  // missing stages stored as locked
    EXPECT_TRUE(r.visible("mc_stages.btn_start"));

    drag(r, 420, 340);  // a short flick left: the next card
    EXPECT_DOUBLE_EQ(r.item("mc_stages.mc_list")->x(), 133 - 434);
    EXPECT_EQ(g._centerStageNum, 1);
    EXPECT_EQ(r.text("mc_stages.tf_condition"), c.condition) << c.lang;
    EXPECT_FALSE(r.visible("mc_stages.btn_start"));
    EXPECT_TRUE(r.visible("mc_stages.btn_unlock"));

    const size_t before = r.g().root().numChildren();
    r.tap("mc_stages.btn_unlock");
    if (c.wins < 5) {
      EXPECT_NE(r.item("mc_stages.btn_unlock")->x(), 170.0);  // shaking
      EXPECT_EQ(g._stageWins[1], -1);
    } else {
      EXPECT_EQ(g._stageWins[1], 0);
      EXPECT_EQ(r.profile()["_stageWins"][1], 0);
      EXPECT_GT(r.g().root().numChildren(), before);  // the confetti burst
      EXPECT_TRUE(r.visible("mc_stages.btn_start"));
    }
    r.frames(60);

    drag(r, 200, 600);  // past the first card: springs back
    EXPECT_DOUBLE_EQ(r.item("mc_stages.mc_list")->x(), 133);
    EXPECT_EQ(g._centerStageNum, 0);
    r.tap("mc_stages.btn_back");
    EXPECT_FALSE(r.visible("mc_stages"));
    EXPECT_TRUE(r.visible("mc_home"));
  }
}

TEST(Stages, HellCardInfoShowsTheAlertInBothLanguages) {
  for (const char* lang : {"en", "ja"}) {
    Rig r({.language = lang, .profile = played(0)});
    settle(r);
    r.tap("mc_home.btn_start");
    r.frames(5);
    for (int i = 0; i < 3; ++i) drag(r, 420, 340);
    EXPECT_EQ(r.g()._centerStageNum, 3);
    EXPECT_EQ(r.text("mc_stages.tf_condition"), std::string(lang) == "ja" ? "あと30勝で開放" : "30 more wins");
    r.tap("mc_stages.mc_list.mc_stage3.btn_info");
    ASSERT_TRUE(r.alerts().current());
    EXPECT_EQ(r.alerts().current()->title, std::string(lang) == "ja" ? "地獄の陣について" : "About Hell Battle");
  }
}

}  // namespace
