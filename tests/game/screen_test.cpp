/*
 * Boots the game with a chosen screen size, release year or language and reads back what start-up
 * made of them. The profile tests cover the stage mode, scale and frame rate, then the size and
 * offset of the view, then the items that move or grow on a tablet. The last test reads label
 * texts in several languages. Cases in a loop get a fresh scratch and a fresh boot, so nothing
 * carries over from one row to the next.
 */
#include <gtest/gtest.h>

#include "boot.h"
#include "runtime/runtime.h"
#include "engine/view.h"

namespace {

TEST(DeviceProfiles, ClassificationFollowsTheTables) {
  struct Case {
    int w, h, year;
    const char* mode;
    double scale;
    int fps;
  } cases[] = {
      {1080, 1920, 2018, "iPhone5+", 2, 60},  {1080, 1916, 2018, "iPhone4-", 2, 60},
      {1920, 1080, 2020, "iPhone5+", 2, 60},  // landscape report: portrait-normalised
      {1000, 1500, 2017, "iPhone4-", 2, 30},  {1000, 1400, 0, "iPadPro11", 2, 30},
      {1000, 1300, 2019, "iPad", 2, 60},      {1000, 1250, 2018, "Mac", 2, 60},
      {1536, 2048, 2016, "iPad", 2, 30},      {1668, 2388, 2018, "iPadPro11", 2, 60},
      {1125, 2436, 2018, "iPhone5+", 3, 60},  {1242, 2688, 2019, "iPhone5+", 3, 60},
      {1080, 2340, 2018, "iPhone5+", 2, 60},  {1125, 2437, 2018, "iPhone5+", 2, 60},
      {720, 1280, 2014, "iPhone5+", 2, 30},   {1600, 1900, 2022, "Mac", 2, 60},
      {2048, 2732, 2018, "iPad", 2, 60},
  };
  for (const auto& c : cases) {
    zt::Scratch scratch;
    auto s = zt::boot(zt::options(scratch, c.w, c.h, c.year));
    auto& g = s->game();
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(g._stageMode, c.mode);
    EXPECT_EQ(g._appScale, c.scale);
    EXPECT_EQ(g._targetFrameRate, c.fps);
    // A 30 fps device expects 0.5 here, a 60 fps one 1.
    EXPECT_DOUBLE_EQ(g._timeRate, c.fps / 60.0);
    EXPECT_EQ(s->services().device.frameRate(), c.fps);
  }
}

// The offsets are in layout units, not pixels: 1417.5 px at 1080/640 px per unit is 840 units, and
// half of the 200 beyond 640 gives x = -100.
TEST(DeviceProfiles, PortraitViewFitting) {
  struct Case {
    int w, h;
    float vw, vh, x, y;
  } cases[] = {
      {1080, 2340, 1417.5f, 2340, -100, -125},
      {1080, 1920, 1417.5f, 1920, -100, 0},
      {1536, 2048, 1536 * 1052 / 852.f, 1536 * 1136 / 852.f, -206, 0},
      {1668, 2388, 1668 * 994 / 794.f, 1668 * 1136 / 794.f, -177, 0},
  };
  for (const auto& c : cases) {
    zt::Scratch scratch;
    auto s = zt::boot(zt::options(scratch, c.w, c.h));
    const auto& v = *s->game()._view;
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_FLOAT_EQ(v.width(), c.vw);
    EXPECT_FLOAT_EQ(v.height(), c.vh);
    EXPECT_FLOAT_EQ(v.x, c.x);
    EXPECT_FLOAT_EQ(v.y, c.y);
  }
}

TEST(DeviceProfiles, TabletsMoveTheTwoPlayerItemsAndEnlargeThePads) {
  zt::Scratch scratch;
  auto s = zt::boot(zt::options(scratch, 1536, 2048));
  auto& g = s->game();
  EXPECT_EQ(g.item("mc_multiplay.btn_back")->x(), -417);
  EXPECT_EQ(g.item("mc_multiplay.tf_strengthB")->x(), 907);
  EXPECT_EQ(g.item("mc_pad_A")->scaleX(), 1.6);
  zt::Scratch phoneScratch;
  auto phone = zt::boot(zt::options(phoneScratch));
  EXPECT_EQ(phone->game().item("mc_pad_A")->scaleX(), 1);
  EXPECT_GE(phone->game().item("mc_multiplay.btn_back")->x(), 0);
}

// The match is on the whole code, so "ja-JP" gets English just like "fr".
TEST(Texts, JapaneseOnlyForExactlyJa) {
  for (const char* lang : {"ja", "en", "ja-JP", "fr"}) {
    zt::Scratch scratch;
    auto s = zt::boot(zt::options(scratch, 1080, 1920, 2018, lang));
    auto& g = s->game();
    auto memo = g.itemAs<runtime::TextField>("tf_timeMagicMemo")->text();
    auto quit = g.itemAs<runtime::TextField>("btn_quit.tf_quit")->text();
    auto hell = g.itemAs<runtime::TextField>("mc_stages.mc_list.mc_stage3.tf_format")->text();
    if (std::string(lang) == "ja") {
      EXPECT_EQ(memo, "スタートから18秒間\n周囲の動きが遅くなる");
      EXPECT_EQ(quit, "やめる");
      EXPECT_EQ(hell, "1対7 地獄の陣");
    } else {
      EXPECT_EQ(memo, "The others slow\ndown for 18 sec.") << lang;
      EXPECT_EQ(quit, "QUIT");
    }
  }
}

}  // namespace
