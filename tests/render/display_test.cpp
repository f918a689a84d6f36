// The windowed client on the virtual display: start it with a script as a new player would,
// take screenshots, and check each for what a person would see there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "render/image.h"

namespace fs = std::filesystem;

namespace {

fs::path buildRoot() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

struct Look {
  double green = 0;      // share of grass-coloured pixels (the arena)
  double white = 0;      // share of near-white pixels (interface text and highlights)
  double colourful = 0;  // share of saturated pixels that are not grass (fighters, buttons)
  size_t distinct = 0;   // colour buckets in use
  double spread = 0;     // standard deviation of brightness
};

Look look(const render::Image& img, int y0 = 0, int y1 = -1) {
  Look l;
  if (y1 < 0) y1 = img.height;
  std::set<int> buckets;
  double n = 0, sum = 0, sum2 = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
      int r = p[0], g = p[1], b = p[2];
      double lum = 0.3 * r + 0.59 * g + 0.11 * b;
      sum += lum;
      sum2 += lum * lum;
      ++n;
      buckets.insert((r >> 4) << 8 | (g >> 4) << 4 | (b >> 4));
      bool grass = g > r + 15 && g > b + 15;
      l.green += grass;
      l.white += r > 225 && g > 225 && b > 225;
      int mx = std::max({r, g, b}), mn = std::min({r, g, b});
      l.colourful += !grass && mx - mn > 60;
    }
  l.green /= n;
  l.white /= n;
  l.colourful /= n;
  l.distinct = buckets.size();
  double mean = sum / n;
  l.spread = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
  return l;
}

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

  // Runs the client with the script in a small window; returns its exit status and output.
  // The emulated phone targets 30 fps: the game draws the 3D view only on frames that come
  // in time, and software GL on a busy machine rarely keeps up with 60.
  int run(const std::string& script, const std::string& dataDir, std::string& output) {
    fs::path s = dir / "script.txt", out = dir / "out.txt";
    std::ofstream(s) << script;
    std::string cmd = "ZANMORA_WINDOW=360x640 '" + exe.string() + "' --data-dir '" + dataDir + "' --assets '" +
                      (root / "assets").string() + "' --seed 7 --year-class 2017 --script '" + s.string() +
                      "' > '" + out.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  render::Image shot(const std::string& name) {
    render::Image img = render::readPng((dir / name).string());
    EXPECT_EQ(img.width, 360) << name;
    EXPECT_EQ(img.height, 640) << name;
    return img;
  }

  // Script lines for a screen that may take long to load on a busy machine: once a second,
  // print the states and take a shot NAME-K.png.
  std::string watch(const std::string& name, const std::vector<std::string>& states, int seconds) const {
    std::string lines;
    for (int k = 0; k < seconds; ++k) {
      for (const auto& st : states) lines += "state " + st + "\n";
      lines += "state view.draws\nscreenshot " + (dir / (name + "-" + std::to_string(k) + ".png")).string() +
               "\nwait 1000\n";
    }
    return lines;
  }

  // The shot `settle` seconds after the first one whose printed states all had their wanted
  // values (a state printed as "NAME VALUE", once per shot, in order).
  std::string settledShot(const std::string& name, const std::string& output,
                          const std::vector<std::pair<std::string, std::string>>& wanted, int settle,
                          int seconds, std::string& why) const {
    std::vector<std::vector<std::string>> seen(wanted.size());
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
      for (size_t i = 0; i < wanted.size(); ++i)
        if (line.rfind(wanted[i].first + " ", 0) == 0) seen[i].push_back(line.substr(wanted[i].first.size() + 1));
    for (int k = 0; k < seconds; ++k) {
      bool all = true;
      for (size_t i = 0; i < wanted.size(); ++i)
        all = all && size_t(k) < seen[i].size() && seen[i][size_t(k)] == wanted[i].second;
      if (all) return name + "-" + std::to_string(std::min(k + settle, seconds - 1)) + ".png";
    }
    why = name + " never got past loading in " + std::to_string(seconds) + " s";
    return "";
  }

  fs::path root, exe, dir;
};

TEST_F(DisplayTest, NewPlayerSeesTheTutorialArenaThenHomeStagesAndAMatch) {
  std::string out, why;
  // A first run: the tutorial's fly-in over the meadow arena, a few seconds after loading.
  fs::path fresh = dir / "fresh";
  int rc = run("wait 2000\n" + watch("tutorial", {"cover.shown"}, 15) + "quit\n", fresh.string(), out);
  ASSERT_EQ(rc, 0) << out;
  const std::string tutorialShot = settledShot("tutorial", out, {{"cover.shown", "false"}}, 3, 15, why);
  ASSERT_FALSE(tutorialShot.empty()) << why << "\n" << out;
  Look t = look(shot(tutorialShot));
  EXPECT_GT(t.green, 0.15) << "the meadow arena, " << tutorialShot << "\n" << out;
  EXPECT_GT(t.distinct, 60u) << "a drawn scene, not a flat fill";
  EXPECT_GT(t.white, 0.002) << "the tutorial's instruction text";

  // A returning player: home, the stage select, then a match.
  fs::path returning = dir / "returning";
  fs::create_directories(returning);
  std::ofstream(returning / "localData.json") << R"({"_tutorialDone": true})";
  rc = run("wait 5000\nscreenshot " + (dir / "home.png").string() +
               "\nexpect state _homeLoop true\ntap mc_home.btn_start\nwait 1500\nscreenshot " +
               (dir / "stages.png").string() + "\ntap mc_stages.btn_start\n" +
               watch("match", {"_gameLoop", "cover.shown"}, 15) + "quit\n",
           returning.string(), out);
  ASSERT_EQ(rc, 0) << out;
  Look h = look(shot("home.png"));
  EXPECT_GT(h.white, 0.005) << "the home screen's captions";
  EXPECT_GT(h.colourful, 0.05) << "buttons and the fighter";
  EXPECT_GT(h.spread, 25);
  Look n = look(shot("stages.png"));
  EXPECT_GT(n.distinct, 60u);
  EXPECT_GT(n.spread, 20) << "the stage select, not black or blank";
  EXPECT_GT(n.white, 0.005) << "the stage card's caption and the buttons";
  const std::string matchShot =
      settledShot("match", out, {{"_gameLoop", "true"}, {"cover.shown", "false"}}, 2, 15, why);
  ASSERT_FALSE(matchShot.empty()) << why << "\n" << out;
  render::Image m = shot(matchShot);
  Look whole = look(m), middle = look(m, m.height / 4, m.height * 3 / 4);
  EXPECT_GT(whole.green, 0.15) << "the arena, " << matchShot << "\n" << out;
  EXPECT_GT(middle.colourful, 0.01) << "fighters on the arena";
  EXPECT_GT(whole.white, 0.001) << "the battle counters";
}

}  // namespace
