/*
 * Feeds short text scripts to a headless game session and checks the exit code, the printed text,
 * the error text and what the script did to alerts, text fields and the stage. Every test boots
 * its own session on a scratch area and goes through run(), which parses the whole script before
 * any line is executed. Listeners and alerts a test relies on are set up before run(), because the
 * script has finished by the time it returns.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "boot.h"
#include "runtime/runtime.h"
#include "game/app/script_driver.h"

namespace {

// A script that fails to parse leaves out untouched and puts only the parser's message in err.
// Once parsed, both strings are overwritten, so output printed before a failing line is still
// there to check.
int run(backends::headless::Session& s, const std::string& script, std::string& out, std::string& err) {
  std::istringstream in(script);
  std::vector<game::ScriptLine> lines;
  std::string e;
  if (!game::parseScript(in, lines, e)) {
    err = e;
    return game::kScriptMalformed;
  }
  std::ostringstream o, er;
  int rc = game::runScript(lines, s.game(), s, o, er);
  out = o.str();
  err = er.str();
  return rc;
}

TEST(Driver, PrintsStateAndChecksExpectations) {
  zt::Scratch scratch;
  auto s = zt::boot(zt::options(scratch));
  std::string out, err;
  // The last line names an unknown state, which would fail the script, so a result of 0 also shows
  // that quit stops it there. Expectations that hold print nothing, which leaves four lines of
  // output.
  EXPECT_EQ(run(*s,
                "# comment\n\nstate _stageMode\nstate _appScale\nprint mc_home.visible\nprint cover.tf_loading.text\n"
                "expect state _targetFrameRate 60\nexpect state _timeRate 1.0000000001\nexpect mc_ranking.x 20\n"
                "frames 2\nwait 100\nquit\nstate nothing_after_quit\n",
                out, err),
            0)
      << err;
  EXPECT_EQ(out,
            "_stageMode \"iPhone5+\"\n_appScale 2\nmc_home.visible true\ncover.tf_loading.text \"Loading...\"\n");
}

TEST(Driver, ExitCodes) {
  struct Case {
    const char* script;
    int rc;
    const char* err;
  } cases[] = {
      {"expect state _stageMode \"iPad\"\nstate _w\n", 1, "line 1: expect state _stageMode: expected \"iPad\", got \"iPhone5+\""},
      {"frames 1\nexpect mc_home.visible false\n", 1, "line 2:"},
      {"state _w\nfly away\n", 2, "line 2: unknown command"},
      {"frames many\n", 2, "line 1: frames"},
      {"expect state _w not-json\n", 2, "line 1:"},
      {"tap mc_nowhere\n", 1, "no item mc_nowhere"},
      {"state _noSuchField\n", 1, "no state named _noSuchField"},
  };
  for (const auto& c : cases) {
    zt::Scratch scratch;
    auto s = zt::boot(zt::options(scratch));
    std::string out, err;
    EXPECT_EQ(run(*s, c.script, out, err), c.rc) << c.script;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
}

TEST(Driver, AlertsAndTextInput) {
  zt::Scratch scratch;
  auto s = zt::boot(zt::options(scratch));
  // Starts at -1 so that no press at all differs from button 0, OK.
  int pressed = -1;
  s->services().alerts.show({"Title", "Message", {"OK", "Cancel"}}, [&](int b) { pressed = b; });
  auto field = s->game().itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  // Ten characters cut "hello world, long" to "hello worl", the space included.
  field->setMaxChars(10);
  std::string changes;
  field->addEventListener(runtime::EventType::Change, [&](const runtime::Event&) { changes += "c"; });
  std::string out, err;
  EXPECT_EQ(run(*s,
                "alert\npress Cancel\nalert\nfocus mc_ranking.tf_nickname\ntype hello world, long\nblur\n"
                "expect mc_ranking.tf_nickname.text \"hello worl\"\n",
                out, err),
            0)
      << err;
  EXPECT_EQ(pressed, 1);
  // The second alert command prints null because press Cancel closed the only alert.
  EXPECT_EQ(out, "alert {\"buttons\":[\"OK\",\"Cancel\"],\"message\":\"Message\",\"title\":\"Title\"}\nalert null\n");
  EXPECT_FALSE(changes.empty());
}

}  // namespace

namespace {

TEST(Driver, TouchesAndDragsReachTheStageInCanvasUnitsOverTime) {
  zt::Scratch scratch;
  auto s = zt::boot(zt::options(scratch));
  auto& stage = s->game().rt().stage();
  s->game().hideCover();
  struct Seen {
    runtime::EventType type;
    double x, y;
    int id;
    int64_t at;
  };
  std::vector<Seen> seen;
  for (auto t : {runtime::EventType::TouchBegin, runtime::EventType::TouchMove, runtime::EventType::TouchEnd})
    stage.addEventListener(t, [&, t](const runtime::Event& e) {
      seen.push_back({t, e.stageX, e.stageY, e.touchId, s->clock().nowMs()});
    });
  stage.setTouchEnabled(true);
  int64_t t0 = s->clock().nowMs();
  std::string out, err;
  ASSERT_EQ(run(*s, "drag 100 800 300 600 200 3\ntouch down 50 60 7\ntouch move 55 65 7\ntouch up 55 65 7\n", out, err), 0)
      << err;
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().type, runtime::EventType::TouchBegin);
  EXPECT_EQ(seen.front().x, 100);
  EXPECT_EQ(seen.front().id, 3);
  // The first TouchEnd belongs to the drag, since the touch with id 7 starts after it. Counting
  // moves only up to here keeps that touch's own move out of the total.
  auto endDrag = std::find_if(seen.begin(), seen.end(), [](const Seen& e) { return e.type == runtime::EventType::TouchEnd; });
  ASSERT_NE(endDrag, seen.end());
  EXPECT_EQ(endDrag->x, 300);
  EXPECT_EQ(endDrag->y, 600);
  EXPECT_EQ(endDrag->at - t0, 200);  // the drag takes its time on the virtual clock
  int moves = 0;
  for (auto it = seen.begin(); it != endDrag; ++it) moves += it->type == runtime::EventType::TouchMove;
  EXPECT_GE(moves, 10);
  EXPECT_EQ(seen.back().type, runtime::EventType::TouchEnd);
  EXPECT_EQ(seen.back().id, 7);
  EXPECT_EQ(seen.back().x, 55);
}

}  // namespace
