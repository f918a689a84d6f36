/*
 * These tests boot the game and move its virtual clock by hand to check which screen loop runs,
 * when the view is drawn, and how the cover, pausing, timers, effects and touches behave. Tests on
 * the Booted fixture that use its session call bootWith() first, because the helpers dereference a
 * pointer that is empty until then. Time passes through wait() and frames(), or through
 * frameAfter() where the length of a single frame matters. Some tests boot further sessions of
 * their own, each with its own scratch folder.
 */
#include <gtest/gtest.h>

#include "boot.h"
#include "game/ui/ui_state.h"
#include "runtime/runtime.h"

namespace {

// An item of our own on the stage, so that other screens' start-up work cannot move it.
std::shared_ptr<runtime::Container> probe(runtime::Container& parent, double x, double y) {
  // The bitmap gives the container an area of 80 by 80 that taps can be aimed at.
  auto c = runtime::Container::create();
  c->addChild(runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(80, 80, 0xFFFFFFFF)));
  c->setPosition(x, y);
  // Index 0 puts it beneath its siblings, so a cover shown on the same parent lies over it.
  parent.addChildAt(c, 0);
  return c;
}

// Members are destroyed in reverse order, so the session is gone before scratch deletes the folder
// it uses.
struct Booted : ::testing::Test {
  zt::Scratch scratch;
  std::unique_ptr<backends::headless::Session> s;
  game::Game& g() { return s->game(); }
  void bootWith(int year = 2018) { s = zt::boot(zt::options(scratch, 1080, 1920, year)); }
  int64_t draws() { return g().drawCount(); }
  // One frame exactly `ms` after the previous one.
  void frameAfter(int64_t ms) {
    s->clock().advance(ms);
    s->rt().step();
  }
  // The number of the screen whose loop ran in the last frame, or 0 when none did.
  int lastLoop() { return g().state().get("render.lastLoop")->get<int>(); }
};

TEST_F(Booted, EachScreenRunsItsOwnLoopAndAnswersToItsFlagName) {
  bootWith();
  s->frames(1);
  EXPECT_EQ(lastLoop(), 0);  // between screens no loop runs
  for (const auto& n : game::kScreenNames) {
    g().enterScreen(n.screen);
    s->frames(1);
    EXPECT_EQ(lastLoop(), static_cast<int>(n.screen)) << n.state;
    // Asks for every flag while one screen is up, so a flag left over from the previous screen
    // would show as well as a missing one.
    for (const auto& other : game::kScreenNames)
      EXPECT_EQ(*g().state().get(other.state), other.screen == n.screen) << n.state << " up, asked " << other.state;
  }
  // Leaving a screen that is no longer up leaves the one that is.
  g().enterScreen(game::Screen::Closet1);
  g().leaveScreen(game::Screen::Home);
  s->frames(1);
  EXPECT_EQ(lastLoop(), static_cast<int>(game::Screen::Closet1));
  g().leaveScreen(game::Screen::Closet1);
  s->frames(1);
  EXPECT_EQ(lastLoop(), 0);
  EXPECT_EQ(*g().state().get("_closet1Loop"), false);
}

// The cases sit on both sides of the limit: a 2018 device draws after 20 ms but not 21, a 2017
// device after 41 ms but not 42.
TEST_F(Booted, ViewIsDrawnOnlyOnFramesThatCameInTime) {
  struct Case {
    int year;
    int64_t ms;
    bool drawn;
  } cases[] = {{2018, 20, true}, {2018, 21, false}, {2018, 16, true}, {2017, 41, true}, {2017, 42, false},
               {2017, 33, true}};
  // Each case boots its own session, because the draw count has to start from zero and the year is
  // fixed at boot.
  for (const auto& c : cases) {
    zt::Scratch local;
    auto sess = zt::boot(zt::options(local, 1080, 1920, c.year));
    auto& game = sess->game();
    // Start-up ends inside a frame that already called render once, measuring from long ago:
    // not drawn.
    EXPECT_EQ(game.drawCount(), 0) << c.ms;
    sess->clock().advance(c.ms);
    sess->rt().step();
    EXPECT_EQ(game.drawCount(), c.drawn ? 1 : 0) << c.year << " " << c.ms;
  }
}

TEST_F(Booted, ALateFrameStillRunsItsLoop) {
  bootWith();
  g().enterScreen(game::Screen::Home);
  // Lateness may cost the drawing but not the screen's logic: the count stays put while Home's
  // loop, number 3, still runs.
  int64_t before = draws();
  frameAfter(100);
  EXPECT_EQ(draws(), before);
  EXPECT_EQ(lastLoop(), 3);
}

TEST_F(Booted, ADeviceThatCannotKeepThePaceStillSeesEveryOtherFrameDrawn) {
  bootWith();
  // A frame on time first, so that the late ones below start from a known state.
  frameAfter(16);
  int64_t before = draws();
  std::vector<int64_t> drawn;
  for (int i = 0; i < 6; ++i) {
    frameAfter(60);  // every frame late
    drawn.push_back(draws() - before);
  }
  EXPECT_EQ(drawn, (std::vector<int64_t>{0, 1, 1, 2, 2, 3})) << "a late frame skips, the next late one draws";
  // The count stood at 3: the frame on time draws and makes it 4, and the late one after it is
  // skipped.
  frameAfter(16);
  frameAfter(60);
  EXPECT_EQ(draws() - before, 4) << "after a frame on time, a late one skips again";
}

TEST_F(Booted, CoverFadesAndCallsBackOnlyWhenItShouldAndAbsorbsTouches) {
  bootWith();
  int closed = 0;
  // The cover is still up after start-up, so this call has something to fade. Halfway through, at
  // 150 of 300 ms, its alpha is near 0.5, with room for the clock moving in whole frames.
  g().hideCover(0.3, [&] { ++closed; });
  s->wait(150);
  EXPECT_NEAR(g()._cover->alpha(), 0.5, 0.1);
  s->wait(200);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(g()._cover->parent());

  g().hideCover(0.3, [&] { ++closed; });  // not shown: nothing, no callback
  s->wait(400);
  EXPECT_EQ(closed, 1);

  g().showCover(0, [&] { ++closed; }, 0.7);  // no fade: no callback
  EXPECT_EQ(g()._cover->alpha(), 0.7);
  EXPECT_EQ(g().root().top(), g()._cover);
  s->wait(400);
  EXPECT_EQ(closed, 1);

  // Fading in from the 0.7 left above still ends at full alpha, and this time the callback runs.
  g().showCover(0.3, [&] { ++closed; });
  s->wait(350);
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(g()._cover->alpha(), 1);
  // An item under the cover cannot be pressed even while it listens.
  int taps = 0;
  auto btn = probe(g().root(), 200, 400);
  g().addMouseListener(btn, "click", [&](bool) { ++taps; });
  auto b = btn->boundsIn(nullptr);
  g().rt().stage().touchDown(0, b.x + b.width / 2, b.y + b.height / 2);
  g().rt().stage().touchUp(0, b.x + b.width / 2, b.y + b.height / 2);
  EXPECT_EQ(taps, 0);
  // Without a fade time the cover goes at once, so the same tap gets through with no frame in
  // between.
  g().hideCover();
  g().rt().stage().touchDown(0, b.x + b.width / 2, b.y + b.height / 2);
  g().rt().stage().touchUp(0, b.x + b.width / 2, b.y + b.height / 2);
  EXPECT_EQ(taps, 1);
}

TEST_F(Booted, BackgroundPausesTweensAndRenderForegroundResumesThem) {
  bootWith();
  auto home = probe(g().root(), 0, 0);
  g().rt().tweens().to(home, 1.0, {runtime::TweenProp("x", 0, 100)});
  // Half of the one-second tween, so x is about 50 and 500 ms remain for after the pause.
  s->wait(500);
  double x = home->x();
  EXPECT_NEAR(x, 50, 3);
  g().enterScreen(game::Screen::Home);
  s->background();
  // The two listeners swap places: while paused the game waits for activation only, and
  // foreground() swaps them back.
  EXPECT_FALSE(s->services().lifecycle.listeningForDeactivate());
  EXPECT_TRUE(s->services().lifecycle.listeningForActivate());
  int64_t drawsBefore = draws();
  s->frames(30);
  EXPECT_EQ(home->x(), x);
  EXPECT_EQ(draws(), drawsBefore);  // render is unregistered
  s->foreground();
  EXPECT_TRUE(s->services().lifecycle.listeningForDeactivate());
  s->frames(1);
  EXPECT_EQ(draws(), drawsBefore);  // the first frame back measures from before the pause
  // Slightly more than the 500 ms left. Had the pause counted towards the tween, x would already
  // have moved in the check above.
  s->wait(510);
  EXPECT_NEAR(home->x(), 100, 0.001);
  EXPECT_GT(draws(), drawsBefore);
}

TEST(Lifecycle, DeactivationDuringStartupPausesNothing) {
  zt::Scratch scratch;
  zt::fs::remove(scratch.assets() / "awp/rain.awp");  // start-up never finishes
  backends::headless::Session s(zt::options(scratch));
  // boot() returns an error text if it fails, so false here means that it succeeded.
  ASSERT_FALSE(s.boot());
  s.runUntilStarted(500);
  auto home = s.game().item("mc_home");
  s.game().rt().tweens().to(home, 1.0, {runtime::TweenProp("x", 0, 100)});
  s.background();  // nobody listens yet
  EXPECT_FALSE(s.services().lifecycle.listeningForActivate());
  // Longer than the whole tween, which reaches its end only if background() did not pause it.
  s.wait(1100);
  EXPECT_NEAR(home->x(), 100, 0.001);
}

TEST_F(Booted, TimersRunOnTheVirtualClockAndShakeIgnoresASecondRequest) {
  bootWith();
  auto a = g().item("mc_home.btn_start"), b = g().item("mc_home.btn_chara");
  double ax = a->x(), bx = b->x();
  // The first shift of 10 happens inside the call, before any tick. While that shake runs, the
  // request for b is dropped, not queued.
  g().shake(a);
  g().shake(b);
  EXPECT_EQ(a->x(), ax + 10);
  EXPECT_EQ(b->x(), bx);
  // Ticks land on the first frame at or after each 67 ms; sample one frame later.
  std::vector<double> seen;
  int64_t t0 = s->clock().nowMs();
  for (int k = 1; k <= 5; ++k) {
    // Waits are measured from t0, not from the last sample, so frame rounding does not add up: the
    // first sample is taken at about 84 ms, the second at about 151.
    s->wait(t0 + 67 * k + 17 - s->clock().nowMs());
    seen.push_back(a->x() - ax);
  }
  EXPECT_EQ(seen, (std::vector<double>{-10, 10, -10, 10, 0}));
  g().shake(b);  // free again
  EXPECT_EQ(b->x(), bx + 10);
}

TEST_F(Booted, StampAndBounceEndWhereTheyShould) {
  bootWith();
  auto v = g().item("mc_victory");
  // The resting place and size, which the item must have again once the stamp is over.
  double x = v->x(), y = v->y(), w = v->width(), h = v->height();
  bool done = false;
  g().stamp(v, [&] { done = true; });
  EXPECT_TRUE(v->visible());
  EXPECT_NEAR(v->alpha(), 0, 1e-9);
  s->wait(520);
  EXPECT_TRUE(done);
  EXPECT_NEAR(v->x(), x, 1e-6);
  EXPECT_NEAR(v->y(), y, 1e-6);
  EXPECT_NEAR(v->width(), w, 1e-6);
  EXPECT_NEAR(v->height(), h, 1e-6);
  EXPECT_NEAR(v->alpha(), 1, 1e-9);
}

TEST_F(Booted, ConfettiLastsTwoSecondsAtEitherRateAndRespectsSound) {
  for (int year : {2018, 2017}) {
    zt::Scratch local;
    auto sess = zt::boot(zt::options(local, 1080, 1920, year));
    auto& game = sess->game();
    // Drops the sounds of start-up, so that the list read below starts with the confetti.
    sess->services().sound.clear();
    game.showConfetti();
    auto burst = std::dynamic_pointer_cast<game::ConfettiParticle>(game.root().top());
    ASSERT_TRUE(burst);  // on top of everything
    sess->frames(1);
    EXPECT_EQ(burst->numChildren(), 80u);
    int fps = game._targetFrameRate;
    // With the frame above, this is one short of two seconds: 119 frames at a rate of 60. The next
    // two make 121, past the end.
    sess->frames(fps * 2 - 2);
    EXPECT_TRUE(burst->parent()) << fps;
    sess->frames(2);
    EXPECT_FALSE(burst->parent()) << fps;  // two seconds at either rate, then gone
    EXPECT_EQ(burst->numChildren(), 0u);
    std::vector<std::pair<std::string, double>> bursts;
    for (const auto& p : sess->services().sound.played())
      if (p.first == "WhistleSE" || p.first == "ConfettiSE") bursts.push_back(p);
    EXPECT_EQ(bursts, (std::vector<std::pair<std::string, double>>{{"WhistleSE", 0.5}, {"ConfettiSE", 0.3}}));
  }
  bootWith();
  g()._soundOn = false;
  s->services().sound.clear();
  g().showConfetti();
  EXPECT_TRUE(std::dynamic_pointer_cast<game::ConfettiParticle>(g().root().top()));
  s->frames(1);
  EXPECT_TRUE(s->services().sound.played().empty());
}

TEST_F(Booted, DatesAndRandomNumbers) {
  bootWith();
  auto at = [&](int y, int m, int d) {
    platform::LocalTime t;
    t.year = y;
    t.month = m;
    t.day = d;
    // One minute before midnight, so a date worked out in another time zone could land on the
    // following day.
    t.hour = 23;
    t.minute = 59;
    return s->services().device.epochFromLocal(t);
  };
  EXPECT_EQ(g().getDateString(at(1999, 12, 31)), "19991231");
  EXPECT_EQ(g().getDateString(at(2021, 1, 1)), "20210101");
  EXPECT_EQ(g().getDateString(at(2021, 3, 5)), "20210305");
  int counts[2] = {0, 0};
  for (int i = 0; i < 4000; ++i) {
    int v = g().getRandomNum(0, 1);
    ASSERT_TRUE(v == 0 || v == 1);
    ++counts[v];
  }
  // The spread of 4000 even draws is about 32, so a margin of 200 does not fail by chance yet
  // catches a lopsided generator.
  EXPECT_NEAR(counts[0], 2000, 200);
  EXPECT_EQ(g().getRandomNum(3, 3), 3);
  // The same seed gives the same numbers.
  zt::Scratch other;
  // Both sessions get the same seed from options() and differ only in folder and library name.
  auto again = zt::boot(zt::options(other));
  zt::Scratch third;
  auto twin = zt::boot(zt::options(third));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(again->game().getRandomNum(0, 1000), twin->game().getRandomNum(0, 1000));
}

TEST_F(Booted, TouchRuleFollowsListeners) {
  bootWith();
  // The cover has to go first, or it would take the taps meant for the items.
  g().hideCover();
  auto& stage = g().rt().stage();
  auto screen = runtime::Container::create();
  g().root().addChildAt(screen, 0);
  // Called while the container is still empty; the listeners added afterwards make their own items
  // touchable.
  g().disableTouchAll(*screen);
  runtime::DisplayPtr start = probe(*screen, 100, 300), chara = probe(*screen, 300, 300);
  int a = 0, b = 0;
  // Adds 1 for a touch and 100 for anything else, so a wrong call would also show its kind. The
  // listener is removed before the taps, so the sum must stay 0.
  g().addMouseListener(start, "click", [&](bool byTouch) { a += byTouch ? 1 : 100; });
  g().addMouseListener(chara, "click", [&](bool) { ++b; });
  g().removeMouseListener(start, "click");
  auto tap = [&](const runtime::DisplayPtr& d) {
    auto r = d->boundsIn(nullptr);
    stage.touchDown(0, r.x + r.width / 2, r.y + r.height / 2);
    stage.touchUp(0, r.x + r.width / 2, r.y + r.height / 2);
  };
  tap(start);
  tap(chara);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);  // the parent still passes touches to its other children
  // Removing the item's one listener also turned its touch off, not just the callback.
  EXPECT_FALSE(start->touchEnabled());
}

}  // namespace
