// The two-player duel on the real controller: choosing on the carousels, a duel played with two
// fingers to a result, rematch, a change of choices and the way home, all by taps and drags.
#include <cmath>

#include "tests/game/flow/rig.h"

namespace {

using ft::json;
using ft::Rig;

// The update replaces whole top-level keys, so passing _ownedWeapons or _multiplayCount sets just
// that value and leaves the rest. Stage 2 differs from the 3 used while choosing and the 0 after
// coming home, so a test can tell which of them is in force.
json played(json extra = json::object()) {
  json p = {{"_tutorialDone", true}, {"_playCount", 3}, {"_sumWins", 40}, {"_stageWins", {40, 5, 15, 0}},
            {"_currentStage", 2}};
  p.update(extra);
  return p;
}

// A cover that was never made or has been detached both count as down. Waits after a screen change
// include this, because the screen can be current while the cover still lies over it.
bool coverUp(Rig& r) { return r.g()._cover && r.g()._cover->parent(); }
bool landscape(Rig& r) { return r.services().device.orientation() == platform::Orientation::Landscape; }
std::string mp(const std::string& n) { return "mc_multiplay." + n; }

// A fatal assertion in a void helper returns only from the helper, so after a failed entry the
// calling test still runs on and reports further failures.
void enter(Rig& r) {
  r.frames(30);
  r.tap("mc_home.btn_multiplay");
  ASSERT_TRUE(r.until([&] { return r.g().onScreen(game::Screen::SelectChara) && !coverUp(r); }));
}

// One finger across the empty middle of the screen; the carousel pages and settles.
void drag(Rig& r, double x1, double x2) {
  // Moves go in quarters with a frame after each: 700 to 400 passes 625, 550 and 475. The frames
  // after the release let the carousel come to rest before anything reads the centred item.
  auto& st = r.rt().stage();
  st.touchDown(4, x1, 450);
  for (int i = 1; i <= 4; ++i) {
    st.touchMove(4, x1 + (x2 - x1) * i / 4, 450);
    r.frames(1);
  }
  st.touchUp(4, x2, 450);
  r.frames(100);
}

// The two frames let the controller act on the tap before the next step is checked.
void tapAndSettle(Rig& r, const std::string& path) {
  r.tap(path);
  r.frames(2);
}

// All four choices confirmed as they open, then the duel's intro to the first fighting frame.
void chooseAndFight(Rig& r) {
  // Relies on item 0 being centred and owned at each step, so no drag is needed. Four
  // confirmations take _selectStep from 0 to 4, where btn_start replaces btn_select.
  for (int i = 0; i < 4; ++i) tapAndSettle(r, mp("btn_select"));
  ASSERT_EQ(r.g()._selectStep, 4);
  r.tap(mp("btn_start"));
  ASSERT_TRUE(r.until([&] { return r.g().onScreen(game::Screen::MultiplayGame) && r.g()._duringGame; }));
}

// A finger held on one half of the screen, pushed sideways: that player's fighter runs.
void push(Rig& r, int finger, double x, double dx) {
  // Leaves the finger down, so the caller must release the same id when the run should stop. The
  // tests start at x 900 for player B and x 100 for player A.
  r.rt().stage().touchDown(finger, x, 800);
  r.rt().stage().touchMove(finger, x + dx, 800);
}

// Walks all four choices forwards, checks the ready screen, then goes back through each step to
// the home screen. The profile lists no owned items, yet item 0 can be confirmed at each step.
TEST(Multiplay, OnlyOwnedItemsCanBeConfirmedThenBackHome) {
  for (const char* lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    const bool ja = std::string(lang) == "ja";
    Rig r({.language = lang, .profile = played()});
    auto& g = r.g();
    enter(r);
    EXPECT_TRUE(landscape(r));
    EXPECT_TRUE(g._isMultiplayMode);
    EXPECT_EQ(g._currentStage, 3);
    EXPECT_FALSE(r.visible("mc_home"));
    EXPECT_EQ(r.text(mp("tf_back")), ja ? "ホームに戻る" : "Home");
    for (const char* n : {"tf_result", "tf_ready", "btn_start", "tf_playerA", "mc_statusFrameB", "btn_rematch"})
      EXPECT_FALSE(r.visible(mp(n))) << n;
    EXPECT_TRUE(r.visible(mp("tf_strength")));

    // Each step names the controller field it writes, so one loop can check four different
    // choices. The panelA flag turns true from step 2, once both of player A's choices are made.
    struct Step {
      const char* en;
      const char* ja;
      std::string* choice;
      bool panelA;
    };
    const Step steps[4] = {{"Choose your Fighter, Player A", "プレイヤーAのキャラを選択", &g._charaID_A, false},
                           {"Choose your Blade, Player A", "プレイヤーAの武器を選択", &g._weaponID_A, false},
                           {"Choose your Fighter, Player B", "プレイヤーBのキャラを選択", &g._charaID_B, true},
                           {"Choose your Blade, Player B", "プレイヤーBの武器を選択", &g._weaponID_B, true}};
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(s);
      ASSERT_EQ(g._selectStep, s);
      EXPECT_EQ(r.text(mp("tf_title")), ja ? steps[s].ja : steps[s].en);
      EXPECT_EQ(r.visible(mp("tf_playerA")), steps[s].panelA);
      EXPECT_TRUE(r.visible(mp("btn_select")));
      EXPECT_FALSE(r.visible(mp("tf_condition")));
      // The choice field follows the centred card even when the item is not owned. What stops an
      // unowned item from being confirmed is the hidden select button, so the test checks both and
      // then drags back to item 0 before confirming.
      drag(r, 700, 400);  // the next item, which the profile does not own
      EXPECT_EQ(g._centerItemID, "1");
      EXPECT_EQ(*steps[s].choice, "1");
      EXPECT_FALSE(r.visible(mp("btn_select")));
      EXPECT_TRUE(r.visible(mp("tf_condition")));
      if (ja) {
        EXPECT_EQ(r.text(mp("tf_condition")), "もってない");
      }
      // On the blade step, fighter A carries the centred blade as a preview in tempWeapon, whose
      // first child is named after the item.
      if (s == 1) {
        ASSERT_TRUE(g._charaA && g._charaA->tempWeapon);
        EXPECT_EQ(g._charaA->tempWeapon->childAt(0)->name, "mesh_weapon1");
        EXPECT_EQ(r.text(mp("tf_strength")), "+10");
      }
      drag(r, 400, 700);
      EXPECT_EQ(*steps[s].choice, "0");
      EXPECT_TRUE(r.visible(mp("btn_select")));
      EXPECT_FALSE(r.visible(mp("tf_condition")));
      tapAndSettle(r, mp("btn_select"));
    }

    // The ready screen: both fighters face each other with their totals.
    ASSERT_EQ(g._selectStep, 4);
    EXPECT_EQ(r.text(mp("tf_title")), "");
    EXPECT_TRUE(r.visible(mp("tf_ready")));
    EXPECT_TRUE(r.visible(mp("btn_start")));
    EXPECT_FALSE(r.visible(mp("btn_select")));
    EXPECT_FALSE(r.visible(mp("tf_strength")));
    EXPECT_EQ(r.text(mp("tf_strengthA")), "85");
    EXPECT_EQ(r.text(mp("tf_speedB")), "80");
    ASSERT_TRUE(g._charaA && g._charaB);
    // The two fighters mirror each other: A at -750 turned -90, B at 750 turned 90.
    EXPECT_EQ(g._charaA->x(), -750);
    EXPECT_EQ(g._charaA->rotationY(), -90);
    EXPECT_EQ(g._charaB->x(), 750);
    EXPECT_EQ(g._charaB->rotationY(), 90);

    // Back down every step, and home from the first.
    tapAndSettle(r, mp("btn_back"));
    // Leaving the ready screen returns to player B's blade, so the select button comes back and
    // fighter B holds a preview blade again.
    EXPECT_EQ(g._selectStep, 3);
    EXPECT_TRUE(r.visible(mp("btn_select")));
    EXPECT_FALSE(r.visible(mp("btn_start")));
    EXPECT_FALSE(r.visible(mp("tf_ready")));
    ASSERT_TRUE(g._charaB && g._charaB->tempWeapon);
    EXPECT_FLOAT_EQ(g._charaA->group->scaleX, 3);
    // Step 3 is already open, so three more taps go through 2, 1 and 0. At step 0 the label reads
    // as home again, and the next tap leaves the mode.
    for (int s = 2; s >= 0; --s) {
      tapAndSettle(r, mp("btn_back"));
      EXPECT_EQ(g._selectStep, s);
    }
    EXPECT_EQ(r.text(mp("tf_back")), ja ? "ホームに戻る" : "Home");
    r.tap(mp("btn_back"));
    ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Home) && !coverUp(r); }));
    EXPECT_FALSE(landscape(r));
    EXPECT_FALSE(g._isMultiplayMode);
    EXPECT_FALSE(r.visible("mc_multiplay"));
    // Going home sets the stage to 0, not back to the profile's 2, and the stage select then opens
    // on card 0 to match. Both duel fighters are released and the single home fighter is in the
    // scene again.
    EXPECT_EQ(g._currentStage, 0);
    EXPECT_FALSE(g._charaA || g._charaB);
    EXPECT_TRUE(g._chara && g._chara->group->parent());
    r.tap("mc_home.btn_start");
    r.frames(5);
    EXPECT_TRUE(r.visible("mc_stages"));
    EXPECT_EQ(g._centerStageNum, 0);
  }
}

// Going back across the change of player must restore the blade A chose, not the first card.
TEST(Multiplay, BackFromPlayerBsFighterReopensOnPlayerAsBlade) {
  Rig r({.profile = played({{"_ownedWeapons", {"0", "3"}}})});
  auto& g = r.g();
  enter(r);
  tapAndSettle(r, mp("btn_select"));
  ASSERT_EQ(g._selectStep, 1);
  // The finger travels 1300 pixels, against 300 for a single page elsewhere, and ends left of the
  // screen at -200. The items passed on the way need not be owned; only the one it stops on must
  // be.
  drag(r, 1100, -200);  // one long flick: three pages
  ASSERT_EQ(g._centerItemID, "3");
  EXPECT_EQ(r.text(mp("tf_strength")), "+15");
  EXPECT_EQ(r.text(mp("tf_speed")), "+10");
  tapAndSettle(r, mp("btn_select"));
  ASSERT_EQ(g._selectStep, 2);
  // The totals fit a fighter with 80 in both values: 80 + 15 = 95 strength and 80 + 10 = 90 speed.
  EXPECT_EQ(r.text(mp("tf_strengthA")), "95");
  EXPECT_EQ(r.text(mp("tf_speedA")), "90");
  ASSERT_TRUE(g._charaA);
  // Confirming writes the blade to the fighter's weaponID; stepping back shows it as a tempWeapon
  // preview again.
  EXPECT_EQ(g._charaA->weaponID, "3");

  tapAndSettle(r, mp("btn_back"));
  ASSERT_EQ(g._selectStep, 1);
  EXPECT_EQ(g._centerItemID, "3");
  EXPECT_EQ(g._weaponID_A, "3");
  ASSERT_TRUE(g._charaA && g._charaA->tempWeapon);
  EXPECT_EQ(g._charaA->tempWeapon->childAt(0)->name, "mesh_weapon3");
  EXPECT_TRUE(r.visible(mp("btn_select")));
}

// One run covers a win for each side, so both result texts and both stamp positions are checked in
// each language.
TEST(Multiplay, DuelToAResultThenRematchThenChange) {
  for (const char* lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    const bool ja = std::string(lang) == "ja";
    Rig r({.language = lang, .profile = played()});
    auto& g = r.g();
    enter(r);
    chooseAndFight(r);
    ASSERT_EQ(g._players.size(), 2u);
    // The references a and b are good only until the rematch, which builds new fighters. The weak
    // pointer does not keep the first one alive, so it can show afterwards that the old fighter is
    // gone.
    game::Fighter& a = *g._charaA;
    const std::weak_ptr<game::Fighter> firstA = g._charaA;
    game::Fighter& b = *g._charaB;
    EXPECT_EQ(a.name, "p0");
    EXPECT_EQ(a.x(), -600);
    EXPECT_EQ(b.z(), -800);
    EXPECT_EQ(a.rotationY(), -90);
    EXPECT_EQ(b.team, 1);
    EXPECT_EQ(a.target, &b);
    EXPECT_EQ(a.nickname, "Player A");
    // The duel begins with _revived already set, and after the fall _askingIfRevive is still
    // false, so the result follows without a revive offer.
    EXPECT_TRUE(g._revived);
    EXPECT_EQ(g._multiplayCount, 1);
    // The count reaches the saved profile as the duel starts, not when it ends.
    EXPECT_EQ(r.profile()["_multiplayCount"], 1);
    for (const char* n : {"mc_pad_A", "mc_pad_B"}) EXPECT_TRUE(r.visible(n)) << n;
    for (const char* n : {"tf_kills", "tf_hits", "mc_killsFrame", "tf_killsTitle", "mc_pad", "btn_revive"})
      EXPECT_FALSE(r.visible(n)) << n;
    EXPECT_EQ(r.item("mc_pad_B")->x(), 988);

    // B runs at A and swings; then B runs off the right edge.
    push(r, 21, 900, -100);
    // Distance is measured on the ground plane, x and z. Lifting the finger within 280 ends the
    // run and brings the swing, which is seen as A's hp dropping below its full 300.
    ASSERT_TRUE(r.until([&] { return std::hypot(a.x() - b.x(), a.z() - b.z()) < 280; }, 5000));
    r.rt().stage().touchUp(21, 800, 800);
    ASSERT_TRUE(r.until([&] { return a.hp < 300; }, 3000));
    EXPECT_EQ(b.lv, 2);
    EXPECT_FALSE(r.visible("tf_kills"));
    // Waits for the attack clip to end, so the run to the edge does not begin in the middle of the
    // swing.
    ASSERT_TRUE(r.until([&] { return b.state != game::clip::attack; }, 3000));
    push(r, 21, 900, 100);
    // The finger stays down until the round ends, since releasing it early would stop B before the
    // edge.
    ASSERT_TRUE(r.until([&] { return !g._duringGame; }, 10000));
    r.rt().stage().touchUp(21, 1000, 800);
    EXPECT_TRUE(b.fell);
    EXPECT_FALSE(g._askingIfRevive);
    // The result text comes first and the buttons later. The hidden rematch button must therefore
    // be checked as soon as the text shows, before waiting for both buttons.
    ASSERT_TRUE(r.until([&] { return r.visible(mp("tf_result")); }, 5000));
    EXPECT_EQ(r.text(mp("tf_result")), ja ? "プレイヤーAの勝利" : "Player A Wins");
    EXPECT_TRUE(r.visible(mp("tf_strengthB")));
    EXPECT_FALSE(r.visible(mp("btn_rematch")));
    ASSERT_TRUE(r.until([&] { return r.visible(mp("btn_rematch")) && r.visible(mp("btn_change")); }, 3000));
    EXPECT_TRUE(r.visible("mc_victory"));  // stamped in by now
    EXPECT_EQ(r.item("mc_victory")->x(), -441);
    EXPECT_EQ(r.item("mc_victory")->y(), 706);
    EXPECT_EQ(r.text(mp("tf_back")), ja ? "ホームに戻る" : "Home");

    // Rematch: the same choices, whole again, counted again.
    r.tap(mp("btn_rematch"));
    ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::MultiplayGame) && g._duringGame; }));
    ASSERT_TRUE(g._charaA && g._charaB);
    // A new reference is needed here, because a still names the destroyed fighter. Full hp and
    // level 1 show that nothing from the first duel carries over, while the chosen ids do.
    game::Fighter& a2 = *g._charaA;
    EXPECT_TRUE(firstA.expired()) << "built again, not reused";  // the allocator may reuse its address
    EXPECT_EQ(a2.hp, 300);
    EXPECT_EQ(g._charaB->lv, 1);
    EXPECT_EQ(a2.charaID, g._charaID_A);
    EXPECT_EQ(a2.x(), -600);
    EXPECT_EQ(g._charaB->rotationY(), 90);
    EXPECT_FALSE(r.visible(mp("tf_result")));
    EXPECT_EQ(g._multiplayCount, 2);
    EXPECT_EQ(r.profile()["_multiplayCount"], 2);

    // This time A runs off the left edge: B wins.
    push(r, 22, 100, -100);
    ASSERT_TRUE(r.until([&] { return !g._duringGame; }, 10000));
    r.rt().stage().touchUp(22, 0, 800);
    ASSERT_TRUE(r.until([&] { return r.visible(mp("btn_change")); }, 8000));
    EXPECT_EQ(r.text(mp("tf_result")), ja ? "プレイヤーBの勝利" : "Player B Wins");
    // The stamp sits on the winner's side: -441 when A won, 847 now that B has.
    EXPECT_EQ(r.item("mc_victory")->x(), 847);

    // Change: the choosing starts over.
    r.tap(mp("btn_change"));
    ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::SelectChara) && !coverUp(r); }));
    EXPECT_EQ(g._selectStep, 0);
    // Unlike a rematch, a change drops all four choices back to item 0 and empties the player
    // list, but stays in landscape because the mode has not been left.
    for (const std::string* c : {&g._charaID_A, &g._weaponID_A, &g._charaID_B, &g._weaponID_B}) EXPECT_EQ(*c, "0");
    EXPECT_TRUE(g._players.empty());
    EXPECT_FALSE(r.visible(mp("tf_result")));
    EXPECT_FALSE(r.visible(mp("btn_rematch")));
    EXPECT_FALSE(r.visible(mp("tf_playerA")));
    EXPECT_FALSE(r.visible("mc_victory"));
    EXPECT_TRUE(r.visible(mp("btn_select")));
    EXPECT_EQ(r.text(mp("tf_title")), ja ? "プレイヤーAのキャラを選択" : "Choose your Fighter, Player A");
    EXPECT_TRUE(landscape(r));
  }
}

// Starting from a saved count of 5 shows that a duel adds to the stored number, giving 6, instead
// of restarting it.
TEST(Multiplay, HomeFromTheResult) {
  Rig r({.profile = played({{"_multiplayCount", 5}})});
  auto& g = r.g();
  enter(r);
  chooseAndFight(r);
  push(r, 22, 100, -100);
  // This one wait spans A's run, the fall and the result, until the back button appears; only then
  // is the finger lifted.
  ASSERT_TRUE(r.until([&] { return r.visible(mp("btn_back")); }, 15000));
  r.rt().stage().touchUp(22, 0, 800);
  r.tap(mp("btn_back"));
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Home) && !coverUp(r); }));
  EXPECT_FALSE(landscape(r));
  EXPECT_FALSE(g._isMultiplayMode);
  EXPECT_FALSE(g.onScreen(game::Screen::MultiplayGame));
  EXPECT_TRUE(g._players.empty());
  EXPECT_FALSE(r.visible("mc_multiplay"));
  EXPECT_FALSE(r.visible("mc_pad_A"));
  EXPECT_EQ(g._currentStage, 0);
  EXPECT_EQ(r.profile()["_multiplayCount"], 6);
  r.tap("mc_home.btn_start");
  r.frames(5);
  EXPECT_TRUE(r.visible("mc_stages"));
  EXPECT_EQ(g._centerStageNum, 0);
}

TEST(Multiplay, AModelThatCannotBeReadLeavesThePlayerHome) {
  Rig r({.profile = played(), .missingModel = "weapon7.awd"});
  auto& g = r.g();
  // A model already in the library would not be read from its file again, so the failure could not
  // occur. Whether this test runs can thus depend on which tests ran before it in the same
  // process.
  if (g._library0->has("weapon7")) GTEST_SKIP() << "loaded earlier in this process";
  r.frames(30);
  r.tap("mc_home.btn_multiplay");
  ASSERT_TRUE(r.until([&] { return r.alerts().hasOpen(); }, 3000));
  EXPECT_EQ(r.alerts().current()->message, "Couldn't load the game data.");
  ASSERT_TRUE(r.until([&] { return g.onScreen(game::Screen::Home) && !coverUp(r); }, 3000));
  EXPECT_FALSE(g._isMultiplayMode);
  EXPECT_FALSE(landscape(r));
  // The stage is still the profile's 2, neither the 3 of the choosing screen nor the 0 of a normal
  // return, so a failed entry leaves the player's stage as it was.
  EXPECT_EQ(g._currentStage, 2);
  EXPECT_TRUE(r.visible("mc_home.btn_start"));
  EXPECT_FALSE(g.onScreen(game::Screen::SelectChara));
}

}  // namespace
