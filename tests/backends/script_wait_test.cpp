// The script driver on a headless session: `wait until` ends on the frame the game reaches a
// state, and fails with the value it last saw; the loading cover's bar follows the start-up files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "boot.h"
#include "game/app/script_driver.h"
#include "runtime/runtime.h"

namespace {

struct Ran {
  int rc;
  std::string out, err;
};

Ran run(backends::headless::Session& s, const std::string& script) {
  std::istringstream in(script);
  std::vector<game::ScriptLine> lines;
  std::string e;
  if (!game::parseScript(in, lines, e)) return {game::kScriptMalformed, "", e};
  std::ostringstream o, er;
  int rc = game::runScript(lines, s.game(), s, o, er);
  return {rc, o.str(), er.str()};
}

// A returning player: start-up ends on the home screen, whose cover fades out over 0.3 s.
std::unique_ptr<backends::headless::Session> returning(zt::Scratch& scratch) {
  zt::writeFile(scratch.data() / "localData.json", R"({"_tutorialDone": true})");
  return zt::boot(zt::options(scratch));
}

TEST(ScriptWait, EndsOnTheFrameTheStateIsReached) {
  zt::Scratch scratch;
  auto s = returning(scratch);
  ASSERT_TRUE(s->game().startupDone());
  const int64_t t0 = s->clock().nowMs();
  Ran r = run(*s, "wait until cover.shown false 5000\nstate cover.shown\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "cover.shown false\n");
  // The fade takes 300 ms; the wait ends within a frame of it, not at the 5 s bound.
  const int64_t waited = s->clock().nowMs() - t0;
  EXPECT_GE(waited, 300);
  EXPECT_LE(waited, 300 + 17);

  // Already true: no frame runs. Item properties, strings with spaces and a value that looks
  // like a bound all read as in `expect`.
  const int64_t t1 = s->clock().nowMs();
  r = run(*s,
          "wait until state _homeLoop true\nwait until mc_home.visible true 100\n"
          "wait until mc_home.tf_rankingTitle.text \"TODAY'S RANKING\"\nwait until _playCount 0\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(s->clock().nowMs(), t1);
}

TEST(ScriptWait, FailsAfterItsBoundWithTheLastValueAndRejectsBadLines) {
  zt::Scratch scratch;
  auto s = returning(scratch);
  const int64_t t0 = s->clock().nowMs();
  Ran r = run(*s, "wait until _closet1Loop true 500\nstate never_reached\n");
  EXPECT_EQ(r.rc, game::kScriptExpectFailed);
  EXPECT_NE(r.err.find("line 1: wait until _closet1Loop: expected true within 500 ms, still false"), std::string::npos)
      << r.err;
  EXPECT_GE(s->clock().nowMs() - t0, 500);
  EXPECT_LE(s->clock().nowMs() - t0, 500 + 17);
  EXPECT_EQ(r.out, "");

  r = run(*s, "wait until mc_nowhere.visible true\n");
  EXPECT_EQ(r.rc, game::kScriptExpectFailed);
  EXPECT_NE(r.err.find("no state or item"), std::string::npos) << r.err;

  for (const char* bad : {"wait until\n", "wait until _homeLoop\n", "wait until _homeLoop yes\n",
                          "wait until state _homeLoop\n", "wait 10 until\n"}) {
    r = run(*s, bad);
    EXPECT_EQ(r.rc, game::kScriptMalformed) << bad;
    EXPECT_NE(r.err.find("line 1"), std::string::npos) << bad << r.err;
  }
}

TEST(LoadingCover, TheBarFillsFileByFileAndLeavesWithTheCover) {
  zt::Scratch scratch;
  zt::writeFile(scratch.data() / "localData.json", R"({"_tutorialDone": true, "_playCount": 1})");
  backends::headless::Session s(zt::options(scratch));
  ASSERT_FALSE(s.boot().has_value());
  auto& g = s.game();
  auto mid = g.item("cover.mc_loadingBar.mc_fillMid");
  auto end = g.item("cover.mc_loadingBar.mc_fillEnd");
  ASSERT_TRUE(mid && end);
  EXPECT_FALSE(mid->visible()) << "no file in yet: no fill";
  // One completion at a time, as the files arrive: the fill grows with the count of files in.
  double last = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!g.startupDone() && std::chrono::steady_clock::now() < deadline) {
    if (s.rt().completions().pending() == 0) {
      s.rt().completions().waitPosted(deadline);
      continue;
    }
    s.rt().step();
    if (g._numLoadingFiles < 21) {
      const double done = 21 - g._numLoadingFiles;
      EXPECT_TRUE(mid->visible());
      EXPECT_NEAR(mid->scaleX() * 10, done / 21 * 372, 1e-6);
      EXPECT_NEAR(end->x() - 4, done / 21 * 372, 1e-6);
      EXPECT_GE(mid->scaleX(), last);
      last = mid->scaleX();
    }
  }
  ASSERT_TRUE(g.startupDone());
  EXPECT_NEAR(mid->scaleX(), 37.2, 1e-6) << "full at the last file";
  Ran r = run(s, "wait until cover.shown false\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(g.item("cover.mc_loadingBar"), nullptr);
  // Later screen changes show the cover without it.
  r = run(s, "tap mc_home.btn_chara\nwait until cover.shown true\nframes 3\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(g.item("cover.mc_loadingBar"), nullptr);
  EXPECT_NE(g.item("cover.tf_loading"), nullptr);
}

// The same seed and script print the same lines, and end at the same game moment, with every
// core busy: game time waits for the files the home screen and the closet read.
TEST(ScriptDeterminism, ABusyMachineGivesTheSameRun) {
  const std::string script =
      "wait until _homeLoop true 20000\nprint mc_home.tf_rankingTitle\nstate _playCount\n"
      "tap mc_home.btn_chara\nwait until cover.shown true\nframes 120\nstate _closet1Loop\n"
      "state cover.shown\nstate startup.errors\nstate view.draws\n";
  auto once = [&] {
    zt::Scratch scratch;
    auto s = returning(scratch);
    const int64_t t0 = s->clock().nowMs();
    Ran r = run(*s, script);
    r.out += "elapsed " + std::to_string(s->clock().nowMs() - t0) + "\n";
    return r;
  };
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < std::max(4u, 2 * std::thread::hardware_concurrency()); ++i)
    spinners.emplace_back([&] {
      volatile uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  const Ran a = once(), b = once();
  stop = true;
  for (auto& t : spinners) t.join();
  ASSERT_EQ(a.rc, 0) << a.err;
  ASSERT_EQ(b.rc, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out.find("_playCount 0"), std::string::npos) << a.out;
}

}  // namespace
