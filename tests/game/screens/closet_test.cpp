// The character closet on the real controller: carousel drags, a condition card, a coin
// unlock with the header counting down, and equipping back to the home screen.
#include "tests/game/flow/rig.h"

namespace {

using ft::json;
using ft::Rig;

void flick(Rig& r, double x1, double x2) {
  auto& st = r.rt().stage();
  st.touchDown(4, x1, 450);
  for (int i = 1; i <= 3; ++i) {
    st.touchMove(4, x1 + (x2 - x1) * i / 3, 450);
    r.frames(1);
  }
  st.touchUp(4, x2, 450);
  r.frames(120);
}

TEST(Closet, BuyACharacterWithCoinsAndWearIt) {
  for (const char* lang : {"en", "ja"}) {
    const bool ja = std::string(lang) == "ja";
    Rig r({.language = lang,
           .profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_ownedCoins", 6000}, {"_installDate", {{"$date", ft::kDay0 + ft::kHour}}}}});
    auto& g = r.g();
    r.frames(30);
    r.tap("mc_home.btn_chara");
    ASSERT_TRUE(r.until([&] { return g._closet1Loop && r.visible("mc_closet"); }));
    r.frames(30);
    EXPECT_EQ(g._centerItemID, "0");
    EXPECT_TRUE(r.visible("mc_closet.btn_select"));
    EXPECT_FALSE(r.visible("mc_home"));

    flick(r, 420, 300);
    ASSERT_EQ(g._centerItemID, "1");
    EXPECT_EQ(r.text("mc_closet.tf_condition"), ja ? "明日も来たら\nプレゼント" : "Play again\ntomorrow");
    EXPECT_TRUE(r.visible("mc_closet.btn_unlock2"));

    flick(r, 420, 300);
    ASSERT_EQ(g._centerItemID, "2");
    EXPECT_EQ(r.text("mc_closet.tf_coin"), "5000");
    r.tap("mc_closet.btn_unlock");
    EXPECT_EQ(g._ownedCoins, 1000);
    r.frames(3);
    const long long mid = std::stoll(r.text("mc_header.tf_coin"));
    EXPECT_LT(mid, 6000);
    EXPECT_GT(mid, 1000);  // still counting down
    r.frames(90);
    EXPECT_EQ(r.text("mc_header.tf_coin"), "1000");
    EXPECT_TRUE(r.visible("mc_closet.btn_select"));
    EXPECT_EQ(r.profile()["_ownedCharas"], json({"0", "2"}));
    EXPECT_EQ(r.profile()["_activeChara"], "2");

    r.tap("mc_closet.btn_select");
    EXPECT_FALSE(r.visible("mc_closet"));
    EXPECT_TRUE(r.visible("mc_home.btn_start"));
    EXPECT_TRUE(g._homeLoop);
    EXPECT_FALSE(g._closet1Loop);
    EXPECT_EQ(g._activeChara, "2");
  }
}

TEST(Closet, WeaponClosetCentresAndHoldsTheEquippedWeapon) {
  Rig r({.profile = {{"_tutorialDone", true}, {"_playCount", 2}, {"_activeWeapon", "2"}, {"_ownedWeapons", {"0", "2"}}}});
  auto& g = r.g();
  r.frames(30);
  r.tap("mc_home.btn_weapon");
  ASSERT_TRUE(r.until([&] { return g._closet2Loop && r.visible("mc_closet"); }));
  r.frames(30);  // past the cover's fade-out
  EXPECT_EQ(g._centerItemID, "2");
  ASSERT_TRUE(g._chara && g._chara->tempWeapon);
  EXPECT_EQ(g._chara->tempWeapon->name, "weapon2");
  EXPECT_EQ(r.text("mc_closet.tf_strength"), "+15");
  EXPECT_EQ(r.text("mc_closet.tf_speed"), "+5");
  EXPECT_TRUE(r.visible("mc_closet.btn_select"));
  r.tap("mc_closet.btn_back");
  EXPECT_FALSE(r.visible("mc_closet"));
  EXPECT_TRUE(r.visible("mc_home.btn_start"));
  EXPECT_FALSE(g._closet2Loop);
}

}  // namespace
