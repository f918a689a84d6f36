// House-ad tiles from the private cache: placed by the configuration, opened by a tap, and
// downloaded bytes only ever decoded as pictures.
#include <stb/stb_image_write.h>

#include "tests/game/flow/rig.h"

namespace {

using ft::json;
using ft::Rig;

// Builds a w by h picture with every byte 0xFF, so it is white and fully opaque. The encoder hands
// its output to the callback, which appends to the string passed as context, so no file is needed
// and split output still joins up.
std::string png(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0xFF);
  std::string out;
  stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
                         &out, w, h, 4, px.data(), w * 4);
  return out;
}

// Uses entry 1 as the working tile and varies the picture, name or address in the others.
TEST(HouseAds, TilesComeFromCachedPicturesAndOpenOnlyStorePages) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 1}}});
  r.frames(30);
  auto& g = r.g();
  ft::fs::create_directories(r.dataDir() / "houseAd");
  // Each temporary stream closes at the end of its statement, so the bytes are on disk before
  // tiles are created.
  std::ofstream(r.dataDir() / "houseAd/a.png", std::ios::binary) << png(8, 6);
  std::ofstream(r.dataDir() / "houseAd/evil.png", std::ios::binary) << "#!/bin/sh\nrm -rf ~\n";
  auto at = [](double x, double y) { return json{{"mc_home", {{"x", x}, {"y", y}}}}; };
  // Entry 1 is placed although its swf_60fps file does not exist. Entry 2 holds text instead of a
  // picture, 3 has no appName_en, and 4 points outside the houseAd folder. Entry 5 differs only in
  // its address, so it is placed and tested by tapping.
  g._houseAds = {
      {"1", {{"image", "a.png"}, {"swf_60fps", "missing.gif"}, {"appName_en", "Kite"}, {"AndroidURL", "https://store.example/kite"}, {"views", at(20, 400)}}},
      {"2", {{"image", "evil.png"}, {"appName_en", "Bad"}, {"AndroidURL", "https://x"}, {"views", at(20, 500)}}},
      {"3", {{"image", "a.png"}, {"appName", "日本だけ"}, {"AndroidURL", "https://x"}, {"views", at(20, 600)}}},
      {"4", {{"image", "../localData.json"}, {"appName_en", "Path"}, {"views", at(20, 700)}}},
      {"5", {{"image", "a.png"}, {"appName_en", "Script"}, {"AndroidURL", "javascript:alert(1)"}, {"views", at(200, 400)}}},
  };
  g.disposeHouseAds("mc_home");  // nothing placed yet: harmless
  g.createHouseAds("mc_home");
  EXPECT_TRUE(g.item("mc_home.houseAd1"));
  for (const char* n : {"mc_home.houseAd2", "mc_home.houseAd3", "mc_home.houseAd4"}) EXPECT_FALSE(g.item(n)) << n;
  EXPECT_DOUBLE_EQ(g.item("mc_home.houseAd1")->y(), 400);

  // Held by reference, so the size read after the second tap is current.
  auto& opened = r.services().browser.opened();
  r.tap("mc_home.houseAd1");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://store.example/kite");
  r.tap("mc_home.houseAd5");
  EXPECT_EQ(opened.size(), 1u) << "a script address must not reach the browser";

  g.disposeHouseAds("mc_home");
  EXPECT_FALSE(g.item("mc_home.houseAd1"));
  EXPECT_FALSE(g.item("mc_home.houseAd5"));
}

}  // namespace
