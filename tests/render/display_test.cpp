// The windowed client on the virtual display: start it with a script as a new player would,
// walk through the screens, take a screenshot on each, and check each for what a person would
// see there. The scripts wait on the game's own states (`wait until`), never on the clock, so a
// busy machine only makes the walk slower, not different.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "render/image.h"

namespace fs = std::filesystem;

namespace {

fs::path buildRoot() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// The window is 360 x 640 and the emulated phone is 9:16, so the 640 x 1136 canvas fills it.
constexpr int kW = 360, kH = 640;
constexpr double kScale = kW / 640.0;

struct Rgb {
  int r, g, b;
};
using Test = std::function<bool(Rgb)>;

bool grass(Rgb c) { return c.g > c.r + 15 && c.g > c.b + 15; }
bool white(Rgb c) { return c.r > 225 && c.g > 225 && c.b > 225; }
bool light(Rgb c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b > 200; }  // white words with their soft edges
bool gold(Rgb c) { return c.r > 200 && c.g > 140 && c.g < 235 && c.b < 120; }
bool golden(Rgb c) { return c.r > 190 && c.g > 110 && c.r > c.b + 80; }  // gold with its gradient's ends
bool dark(Rgb c) { return c.r + c.g + c.b < 150; }
bool navy(Rgb c) { return c.b > c.r + 20 && c.r < 100 && c.g < 110; }  // the panels' blue-grey
bool black(Rgb c) { return c.r < 12 && c.g < 12 && c.b < 12; }
bool colourful(Rgb c) { return !grass(c) && std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 60; }
bool red(Rgb c) { return c.r > 150 && c.r > c.g + 60 && c.r > c.b + 60; }
bool coverBlue(Rgb c) { return std::abs(c.r - 0x33) < 12 && std::abs(c.g - 0x33) < 12 && std::abs(c.b - 0x66) < 12; }

struct Box {  // in canvas units
  double x, y, w, h;
};
constexpr Box kWhole{0, 0, 640, 1136};

struct Shot {
  render::Image img;
  std::string name;

  Rgb at(int x, int y) const {
    const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  // Share of the pixels inside the box that pass the test.
  double share(const Box& b, const Test& t) const {
    // In landscape the canvas's 1136 units span the short side, centred across the long one.
    const bool wide = img.width > img.height;
    const double k = wide ? img.height / 1136.0 : kScale, ox = wide ? (img.width - 640 * k) / 2 : 0;
    int x0 = std::clamp(int(ox + b.x * k), 0, img.width), x1 = std::clamp(int(ox + (b.x + b.w) * k), 0, img.width);
    int y0 = std::clamp(int(b.y * k), 0, img.height), y1 = std::clamp(int((b.y + b.h) * k), 0, img.height);
    double n = 0, hit = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n) hit += t(at(x, y));
    return n > 0 ? hit / n : 0;
  }
  // The whole picture in canvas units.
  Box whole() const { return img.width > img.height ? Box{-690, 0, 2020, 1136} : kWhole; }
  size_t distinct() const {
    const Box b = whole();
    std::set<int> buckets;
    share(b, [&](Rgb c) { return buckets.insert((c.r >> 4) << 8 | (c.g >> 4) << 4 | (c.b >> 4)), false; });
    return buckets.size();
  }
  double spread() const {
    double n = 0, sum = 0, sum2 = 0;
    share(whole(), [&](Rgb c) {
      double lum = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
      sum += lum, sum2 += lum * lum, ++n;
      return false;
    });
    double mean = sum / n;
    return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
  }
};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the test script provides a virtual one)";
    root = buildRoot();
    exe = root / "zanmora";
    if (!fs::exists(exe) || !fs::exists(root / "assets" / "layout" / "layout.json"))
      GTEST_SKIP() << "the client and its assets are not built";
    char tmpl[] = "/tmp/zanmora-display.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty() && !std::getenv("ZANMORA_KEEP_SHOTS")) fs::remove_all(dir, ec);
  }

  // Runs the client with the script in a small window; true when it ran through. The emulated
  // phone targets 30 fps: software GL on a busy machine rarely keeps up with 60.
  bool run(const std::string& script, const fs::path& dataDir) {
    fs::path s = dir / "script.txt", out = dir / "out.txt";
    std::ofstream(s) << script;
    // The leak checker's stop-the-world at exit now and then crashes among the software GL
    // driver's threads after every screenshot is taken; leaks are the other tests' business.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    std::string cmd = "ASAN_OPTIONS='" + asan + (asan.empty() ? "" : ":") + "detect_leaks=0' ZANMORA_WINDOW=360x640 '" + exe.string() + "' --data-dir '" + dataDir.string() + "' --assets '" +
                      (root / "assets").string() + "' --seed 7 --year-class 2017 --script '" + s.string() +
                      "' > '" + out.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
  }

  // A script line that takes the screenshot NAME.png.
  std::string snap(const std::string& name) const { return "screenshot " + (dir / (name + ".png")).string() + "\n"; }

  // A screenshot; the two-player duel turns the window to landscape.
  Shot shot(const std::string& name, bool landscape = false) {
    Shot s{render::readPng((dir / (name + ".png")).string()), name};
    const int w = landscape ? kH : kW, h = landscape ? kW : kH;
    EXPECT_EQ(s.img.width, w) << name;
    EXPECT_EQ(s.img.height, h) << name;
    if (s.img.width != w || s.img.height != h) s.img = render::Image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    return s;
  }

  // What every finished screen has: a drawn picture, not a black, blank or flat one.
  void drawn(const Shot& s) {
    EXPECT_LT(s.share(s.whole(), black), 0.2) << s.name << ": black";
    EXPECT_GT(s.distinct(), 40u) << s.name << ": a flat fill";
    EXPECT_GT(s.spread(), 15) << s.name << ": blank";
  }

  fs::path root, exe, dir;
  std::string output;
};

// Waits generous enough for a sanitizer build on a loaded machine; they end as soon as the
// state is reached.
const std::string kLong = " 90000\n";

TEST_F(DisplayTest, FirstRunShowsTheLoadingBarThenTheTutorialFlyInAndDragHint) {
  std::string script = snap("loading") + "wait until startup.done true" + kLong + snap("loaded") +
                       "wait until cover.shown false" + kLong + "frames 3\n" + snap("flyin") +
                       "wait until mc_hand.visible true" + kLong + "frames 8\n" + snap("hint") + "quit\n";
  ASSERT_TRUE(run(script, dir / "fresh")) << output;

  // The cover: the game's name, the loading text and the bar over the start-up files.
  const Box bar{124, 608, 392, 20}, title{100, 372, 440, 110}, text{200, 548, 240, 40};
  Shot loading = shot("loading"), loaded = shot("loaded");
  for (const Shot* s : {&loading, &loaded}) {
    EXPECT_GT(s->share({0, 0, 640, 300}, coverBlue), 0.9) << s->name << ": the cover";
    EXPECT_GT(s->share(title, gold), 0.08) << s->name << ": the title";
    EXPECT_GT(s->share(text, white), 0.05) << s->name << ": the loading text";
    EXPECT_GT(s->share({120, 604, 400, 28}, dark), 0.05) << s->name << ": the bar's track";
  }
  EXPECT_GT(loaded.share(bar, golden), 0.8) << "every file in: the bar is full";
  EXPECT_LE(loading.share(bar, golden), loaded.share(bar, golden) + 0.01);

  // The fly-in over the meadow, with the first instruction.
  Shot flyin = shot("flyin");
  drawn(flyin);
  EXPECT_GT(flyin.share(kWhole, grass), 0.15) << "the meadow arena\n" << output;
  EXPECT_LT(flyin.share(bar, golden), 0.1) << "the bar left with the cover";
  EXPECT_GT(flyin.share({0, 230, 640, 140}, white), 0.01) << "the instruction text";

  // The drag hint: the white hand with its dark outline, over the two loops of its path.
  Shot hint = shot("hint");
  drawn(hint);
  const Box path{100, 680, 440, 260};
  EXPECT_GT(hint.share(path, white), 0.005) << "the hand and its trail";
  EXPECT_GT(hint.share(path, dark), 0.002) << "the hand's outline";
}

// What a screenshot must show: the share of a box's pixels that pass a colour test, above (or,
// with `below`, under) a bound.
struct Look {
  Box box;
  bool (*colour)(Rgb);
  double bound;
  const char* what;
  bool below = false;
};
struct Screen {
  const char* name;
  std::vector<Look> looks;
  bool landscape = false;  // the two-player duel turns the window
};
// One piece of the walk through every screen: a saved profile to start from, a script that takes
// the screenshots, and what each of them shows. The pieces run side by side.
struct Walk {
  const char* name;
  const char* profile;
  std::string script;
  std::vector<Screen> screens;
};

const Box kWide{-690, 0, 2020, 1136};  // the whole picture in landscape
// Opponents that never take a decision walk off the arena one by one, so the player who stands
// still wins.
constexpr const char* kFirstPlay = R"({"_tutorialDone": true, "_actionInterval": 1000000000})";
constexpr const char* kPlayedOnce = R"({"_tutorialDone": true, "_playCount": 1, "_actionInterval": 1000000000})";
const std::string kHome = "wait until _homeLoop true" + kLong + "wait until cover.shown false" + kLong;
const std::string kScreen = "wait until cover.shown false" + kLong + "frames 10\n";
std::string snapLine(const std::string& name) { return "screenshot @DIR@/" + name + ".png\n"; }

std::vector<Walk> walks() {
  const Box header{0, 0, 640, 90}, start{190, 890, 260, 90}, banner{203, 123, 234, 120};
  const Box closetTitles{120, 772, 220, 80}, closetValues{360, 772, 160, 80}, back{20, 1020, 150, 90};
  std::vector<Walk> w;
  // First play: the home screen holds only the start button; one match shows the revive offer,
  // the victory, the daily bonus over the results and the winner's coins.
  w.push_back({"WonMatch", kFirstPlay,
               kHome + snapLine("home-first") + "tap mc_home.btn_start\nwait until mc_stages.visible true" + kLong +
                   "frames 3\n" + snapLine("stages") + "tap mc_stages.btn_start\nwait until _gameLoop true" + kLong +
                   kScreen + snapLine("match") +
                   // Run off the edge: the revive offer and its countdown; a revive, then the others fall.
                   "touch down 320 700\ntouch move 320 1000\nwait until _askingIfRevive true" + kLong +
                   "touch up 320 1000\nwait until tf_countdown.text \"3\"" + kLong + snapLine("revive") +
                   "tap btn_revive\nwait until _askingIfRevive false" + kLong +
                   "wait until mc_victory.visible true" + kLong + "wait until mc_victory.alpha 1" + kLong +
                   "frames 3\n" + snapLine("victory") +
                   // The daily bonus comes over the results; claim it, then the coins.
                   "wait until mc_result.visible true" + kLong + "wait until mc_dailyBonus.visible true" + kLong +
                   "frames 3\n" + snapLine("bonus") + "tap mc_dailyBonus.btn_claim\nwait until mc_dailyBonus.visible false" +
                   kLong + "wait until mc_result.btn_claim.visible true" + kLong + "frames 3\n" + snapLine("result") +
                   "expect state _lastEndResult \"win\"\ntap mc_result.btn_claim\n" + kHome + "frames 3\n" +
                   snapLine("home") + "quit\n",
               {{"home-first",
                 {{start, red, 0.4, "the start button"},
                  {start, white, 0.05, "its caption"},
                  {header, navy, 0.5, "the header bar"},
                  {{20, 20, 50, 50}, gold, 0.3, "the header's coin"},
                  {{40, 1010, 560, 96}, colourful, 0.2, "no other buttons on a first play", true}}},
                {"stages",
                 {{{153, 330, 334, 80}, white, 0.05, "STAGE 1 on the card"},
                  {{153, 380, 334, 150}, grass, 0.1, "the meadow arena drawn on it"},
                  {{133, 620, 374, 130}, white, 0.02, "the stage's format"},
                  {back, light, 0.03, "the back button's caption"}}},
                {"match",
                 {{kWhole, grass, 0.15, "the arena"},
                  {{0, 284, 640, 568}, colourful, 0.01, "fighters on the arena"},
                  {{10, 10, 170, 110}, light, 0.03, "the kill counter"},
                  {{210, 70, 220, 22}, grass, 0.8, "the player's hit points, a full bar between the counters"},
                  {{380, 20, 60, 40}, light, 0.05, "and their number"}}},
                {"revive",
                 {{{0, 700, 640, 150}, gold, 0.01, "the countdown's 3"},
                  {{150, 880, 340, 120}, light, 0.025, "REVIVE!! on its button"},
                  {{240, 1030, 160, 70}, light, 0.03, "QUIT"}}},
                {"victory",
                 {{banner, golden, 0.3, "the gold banner"},
                  {banner, white, 0.05, "WIN! on it"},
                  {kWhole, grass, 0.1, "over the arena"}}},
                {"bonus",
                 {{{70, 266, 500, 60}, gold, 0.05, "the daily bonus title"},
                  {{200, 334, 80, 80}, gold, 0.3, "the bonus coin"},
                  {{170, 520, 300, 100}, white, 0.03, "the claim button's caption"},
                  // The results stay in view beside the panel: their rows, coins and both claim buttons.
                  {{60, 690, 340, 170}, light, 0.015, "the result rows beside the bonus"},
                  {{150, 900, 340, 110}, light, 0.008, "the triple claim beside the bonus"},
                  {{220, 1026, 200, 84}, light, 0.008, "the plain claim beside the bonus"}}},
                {"result",
                 {{banner, golden, 0.2, "the banner stays over the results"},
                  {{60, 690, 520, 170}, light, 0.015, "the kill, hit and bonus rows"},
                  {{420, 690, 140, 170}, gold, 0.004, "their coins"},
                  {{220, 1026, 200, 84}, light, 0.01, "the claim button"},
                  {{240, 300, 160, 360}, colourful, 0.05, "the winner's pose above the panel"}}},
                {"home",
                 {{{136, 118, 330, 36}, gold, 0.05, "TODAY'S RANKING"},
                  {{470, 1010, 130, 96}, white, 0.05, "2P on its button"},
                  {{40, 1010, 290, 96}, colourful, 0.3, "the closet buttons"}}}}});
  // A returning player: the settings tray, the leaderboards, both closets and an alert.
  w.push_back({"HomeScreens", kPlayedOnce,
               kHome + "tap mc_home.btn_config\nwait until mc_home.btn_audio.visible true" + kLong + "frames 3\n" +
                   snapLine("tray") + "tap mc_home.btn_config\ntap mc_home.btn_ranking\nwait until mc_ranking.visible true" +
                   kLong + kScreen + snapLine("ranking") + "tap mc_ranking.btn_close\nwait until mc_ranking.visible false" +
                   kLong + "wait until cover.shown false" + kLong +
                   "tap mc_home.btn_chara\nwait until _closet1Loop true" + kLong + kScreen + snapLine("closet1") +
                   "tap mc_closet.btn_back\n" + kHome + "tap mc_home.btn_weapon\nwait until _closet2Loop true" + kLong +
                   kScreen + snapLine("closet2") + "tap mc_closet.btn_back\n" + kHome +
                   // An alert: the hell stage's rules.
                   "tap mc_home.btn_start\nwait until mc_stages.visible true" + kLong +
                   "tap mc_stages.mc_list.mc_stage3.btn_info\nframes 3\n" + snapLine("alert") + "press 1\nquit\n",
               {{"tray", {{{30, 190, 70, 230}, white, 0.04, "the tray's icons"}}},
                {"ranking",
                 {{{40, 100, 560, 130}, red, 0.01, "the active tabs in red"},
                  {{40, 240, 560, 540}, light, 0.3, "the rows"},
                  {{40, 240, 560, 540}, dark, 0.02, "their names and scores"}}},
                {"closet1",
                 {{closetTitles, golden, 0.03, "the stats' titles"},
                  {closetValues, light, 0.012, "and values"},
                  {back, light, 0.03, "the back button"},
                  {{0, 200, 640, 480}, colourful, 0.02, "the carousel"}}},
                {"closet2",
                 {{closetTitles, golden, 0.03, "the stats' titles"},
                  {closetValues, light, 0.012, "and values"},
                  {back, light, 0.03, "the back button"},
                  {{0, 200, 640, 480}, colourful, 0.02, "the carousel"}}},
                {"alert",
                 {{{80, 410, 480, 320}, golden, 0.04, "the alert's frame and button"},
                  {{80, 410, 480, 320}, light, 0.004, "its words"}}}}});
  // Two players on one device, in landscape: fighters, blades, ready, the duel and its winner.
  const Box caption{170, 900, 300, 110};
  w.push_back({"TwoPlayerDuel", kPlayedOnce,
               kHome + "tap mc_home.btn_multiplay\nwait until _selectCharaLoop true" + kLong + kScreen +
                   snapLine("select") + "tap mc_multiplay.btn_select\nwait until _selectWeaponLoop true" + kLong +
                   "frames 10\n" + snapLine("weapon") + "tap mc_multiplay.btn_select\nwait until _selectStep 2" + kLong +
                   "tap mc_multiplay.btn_select\nwait until _selectStep 3" + kLong +
                   "tap mc_multiplay.btn_select\nwait until _multiplayReadyLoop true" + kLong + "frames 10\n" +
                   snapLine("ready") + "tap mc_multiplay.btn_start\nwait until _multiplayGameLoop true" + kLong +
                   kScreen + snapLine("duel") +
                   // Player A runs toward the near edge and falls: player B wins.
                   "touch down 200 600 1\ntouch move 200 900 1\nwait until mc_multiplay.tf_result.visible true" +
                   kLong + "touch up 200 900 1\nwait until mc_multiplay.btn_rematch.visible true" + kLong +
                   "frames 10\n" + snapLine("duelResult") + "expect state _lastEndResult \"winnerB\"\nquit\n",
               {{"select",
                 {{{0, 100, 640, 80}, light, 0.02, "its title"},
                  {caption, light, 0.02, "the button's caption"},
                  {kWide, colourful, 0.02, "the fighters"}},
                 true},
                {"weapon",
                 {{{0, 100, 640, 80}, light, 0.02, "its title"},
                  {caption, light, 0.02, "the button's caption"},
                  {kWide, colourful, 0.02, "the fighters"}},
                 true},
                {"ready",
                 {{{0, 790, 640, 80}, light, 0.02, "its title"},
                  {caption, light, 0.02, "the button's caption"},
                  {kWide, colourful, 0.02, "the fighters"}},
                 true},
                {"duel",
                 {{kWide, colourful, 0.2, "the arena"},
                  {{-348 - 120, 676, 240, 240}, light, 0.05, "player A's pad"},
                  {{988 - 120, 676, 240, 240}, light, 0.05, "player B's pad"}},
                 true},
                {"duelResult",
                 {{{0, 20, 640, 90}, golden, 0.02, "who won, above the winner"},
                  {{170, 880, 300, 110}, light, 0.01, "the rematch button"}},
                 true}}});
  return w;
}

class DisplayWalk : public DisplayTest {
 protected:
  // Plays the piece of the walk by that name and checks every screenshot it took.
  void play(const std::string& name) {
    const auto all = walks();
    const auto it = std::find_if(all.begin(), all.end(), [&](const Walk& w) { return w.name == name; });
    ASSERT_NE(it, all.end()) << name;
    const Walk& walk = *it;
    fs::path data = dir / "data";
    fs::create_directories(data);
    std::ofstream(data / "localData.json") << walk.profile;
    std::string script = walk.script;
    for (size_t at; (at = script.find("@DIR@")) != std::string::npos;) script.replace(at, 5, dir.string());
    ASSERT_TRUE(run(script, data)) << output;
    for (const Screen& screen : walk.screens) {
      Shot s = shot(screen.name, screen.landscape);
      drawn(s);
      for (const Look& look : screen.looks) {
        const double got = s.share(look.box, look.colour);
        if (look.below)
          EXPECT_LT(got, look.bound) << screen.name << ": " << look.what;
        else
          EXPECT_GT(got, look.bound) << screen.name << ": " << look.what;
      }
    }
  }
};

// One ctest test each, so that the pieces run side by side.
TEST_F(DisplayWalk, WonMatch) { play("WonMatch"); }
TEST_F(DisplayWalk, HomeScreens) { play("HomeScreens"); }
TEST_F(DisplayWalk, TwoPlayerDuel) { play("TwoPlayerDuel"); }

}  // namespace
