// The first launch: the practice match, its steps, the restart after a fall and the way home.
#include "tests/game/flow/rig.h"

namespace {

using ft::Rig;

void hit(game::Game& g, int victim = 1) { g.letAttackHit(*g._chara, *g._players.at(static_cast<size_t>(victim))); }

TEST(Tutorial, FirstLaunchRunsTheStepsAndTheReadyButtonLeadsHomeWithoutCountingAPlay) {
  Rig r;
  auto& g = r.g();
  ASSERT_FALSE(g._tutorialDone);
  // 0.9 s on the cover, then the fly-in of 1.5 s.
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Tutorial); }, 4000));
  EXPECT_FALSE(g.onScreen(game::Screen::Game));
  EXPECT_TRUE(g._duringGame);
  EXPECT_EQ(g._players.size(), 4u);
  EXPECT_EQ(g._enemyData["1"]["nickname"], "Ninja");
  EXPECT_EQ(r.text("tf_tutorial"), "Drag to MOVE\nRelease to ATTACK");
  EXPECT_TRUE(r.visible("tf_tutorial"));
  EXPECT_FALSE(r.visible("tf_kills")) << "the tutorial runs without the counters";
  // The opponents never act on their own.
  const double x1 = g._players[1]->x();
  r.wait(3000);
  EXPECT_EQ(g._players[1]->x(), x1);

  hit(g);
  EXPECT_EQ(r.text("tf_tutorial"), "For each successful hit,\nfighter's LEVEL goes up!");
  hit(g, 2);
  hit(g, 3);
  EXPECT_EQ(r.text("tf_tutorial"), "Reaching zero HP or falling\noff the cliff, fighter dies.");
  EXPECT_FALSE(r.visible("btn_tutorialDone"));
  // The fourth text follows by itself 4 s of game time after the third (the blows' slow
  // motion stretches that).
  r.wait(3500);
  EXPECT_FALSE(r.visible("btn_tutorialDone"));
  ASSERT_TRUE(r.until([&] { return r.visible("btn_tutorialDone"); }, 6000));
  EXPECT_EQ(r.text("tf_tutorial"), "Defeat all your enemies and\nbe the last one standing!");

  hit(g);  // a fourth hit repeats step 4
  EXPECT_TRUE(r.visible("btn_tutorialDone"));

  // A fall hides the ready button for 2 s, then the player stands again at the centre.
  r.wait(1500);
  g._chara->setX(4000);
  ASSERT_TRUE(r.until([&] { return g._chara->dead; }, 500));
  EXPECT_EQ(r.text("tf_tutorial"), "Watch your step");
  EXPECT_FALSE(r.visible("btn_tutorialDone"));
  r.wait(1900);
  EXPECT_TRUE(g._chara->dead);
  ASSERT_TRUE(r.until([&] { return !g._chara->dead; }, 300));
  EXPECT_EQ(g._chara->x(), 0);
  EXPECT_EQ(g._chara->z(), 0);
  EXPECT_EQ(g._chara->hp, 300) << "hit points never drop in the tutorial";
  EXPECT_TRUE(r.visible("btn_tutorialDone"));
  EXPECT_TRUE(g.onScreen(game::Screen::Tutorial));

  r.tap("btn_tutorialDone");
  EXPECT_FALSE(g._duringGame);
  ASSERT_TRUE(r.until([&] { return g.flowHomeSeamCalls() == 1; }, 1000));
  EXPECT_TRUE(g._tutorialDone);
  EXPECT_FALSE(g.onScreen(game::Screen::Tutorial));
  EXPECT_TRUE(g._players.empty() || g._players.size() == 0);
  auto p = r.profile();
  EXPECT_EQ(p["_tutorialDone"], true);
  EXPECT_EQ(p.value("_playCount", 0.0), 0);
}

TEST(Tutorial, AFourthHitCancelsTheDelayedStepSoTheReadyButtonStaysBehind) {
  // Frames from the third hit until the fourth step shows by itself (same seed, same run).
  int delayFrames = 0;
  {
    Rig r;
    auto& g = r.g();
    ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Tutorial); }, 4000));
    hit(g);
    hit(g, 2);
    hit(g, 3);
    while (!r.visible("btn_tutorialDone") && delayFrames < 3000) {
      r.frames(1);
      ++delayFrames;
    }
    ASSERT_LT(delayFrames, 3000);
  }
  Rig r;
  auto& g = r.g();
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Tutorial); }, 4000));
  hit(g);
  hit(g, 2);
  hit(g, 3);
  r.frames(delayFrames - 4);
  hit(g);  // the fourth: step 4 at once, just before the delay would have shown it
  ASSERT_TRUE(r.visible("btn_tutorialDone"));
  r.tap("btn_tutorialDone");  // the old delay would end during the fade home
  ASSERT_TRUE(r.until([&] { return g.flowHomeSeamCalls() == 1 && g.onScreen(game::Screen::Home); }, 3000));
  r.wait(5000);
  EXPECT_FALSE(r.visible("btn_tutorialDone"));
  EXPECT_FALSE(r.visible("tf_tutorialDone"));
  EXPECT_TRUE(r.visible("mc_home.btn_start"));
}

TEST(Tutorial, AFallRestoresTheStepOfTheHitCount) {
  Rig r;
  auto& g = r.g();
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Tutorial); }, 4000));
  hit(g);
  hit(g, 2);
  hit(g, 3);  // step 3, its 4 s delay running
  r.wait(1000);
  g._chara->setX(4000);
  // 2 s after the fall the delay starts again from zero: step 4 comes 4 s after the restart.
  ASSERT_TRUE(r.until([&] { return g._chara->dead; }, 500));
  ASSERT_TRUE(r.until([&] { return !g._chara->dead; }, 2500));
  EXPECT_EQ(r.text("tf_tutorial"), "Reaching zero HP or falling\noff the cliff, fighter dies.");
  r.wait(3500);
  EXPECT_FALSE(r.visible("btn_tutorialDone"));
  ASSERT_TRUE(r.until([&] { return r.visible("btn_tutorialDone"); }, 1000));
}

}  // namespace
