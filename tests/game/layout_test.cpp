/*
 * Boots the real game from a scratch directory and checks its display tree against the names and
 * states the game relies on. The first test walks a table of dotted paths, looks each one up
 * through the game, derives the kind it must have from its path, and checks that it lies near the
 * screen. The second looks at the state start-up leaves behind: which items are hidden, that the
 * cover takes touches, and that a button now shows a picture. Each test boots its own game, so
 * neither depends on the other's changes.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "boot.h"
#include "runtime/runtime.h"

namespace {

// Every name the game looks up, as the game addresses it.
const char* const kNames[] = {
    "mc_home", "mc_home.btn_start", "mc_home.btn_chara", "mc_home.btn_weapon", "mc_home.btn_multiplay",
    "mc_home.tf_multiplay", "mc_home.btn_config", "mc_home.btn_audio", "mc_home.btn_share", "mc_home.btn_apps",
    "mc_home.btn_haptic", "mc_home.btn_ranking", "mc_home.mc_rankingFrame", "mc_home.tf_rankingTitle",
    "mc_home.tf_todayWins", "mc_home.tf_todayKills", "mc_home.btn_help", "mc_home.tf_version",
    "mc_header", "mc_header.tf_coin", "mc_header.icon_coin", "mc_header.tf_wins", "mc_header.tf_kills",
    "mc_header.tf_winsTitle", "mc_header.tf_killsTitle",
    "btn_timeMagic", "tf_timeMagic", "tf_timeMagicMemo", "icon_clock",
    "mc_stages", "mc_stages.btn_start", "mc_stages.btn_unlock", "mc_stages.btn_back", "mc_stages.tf_condition",
    "mc_stages.mc_list", "mc_stages.mc_list.mc_stage0.tf_wins", "mc_stages.mc_list.mc_stage0.tf_format",
    "mc_stages.mc_list.mc_stage1.tf_wins", "mc_stages.mc_list.mc_stage1.tf_format",
    "mc_stages.mc_list.mc_stage2.tf_wins", "mc_stages.mc_list.mc_stage2.tf_format",
    "mc_stages.mc_list.mc_stage3.tf_wins", "mc_stages.mc_list.mc_stage3.tf_format",
    "mc_stages.mc_list.mc_stage3.btn_info",
    "mc_closet", "mc_closet.btn_back", "mc_closet.btn_select", "mc_closet.btn_unlock", "mc_closet.btn_unlock2",
    "mc_closet.tf_coin", "mc_closet.tf_condition", "mc_closet.tf_strengthTitle", "mc_closet.tf_strength",
    "mc_closet.tf_speedTitle", "mc_closet.tf_speed", "mc_closet.tf_lengthTitle", "mc_closet.tf_length",
    "mc_result", "mc_result.tf_rank", "mc_result.tf_rankSuffix", "mc_result.tf_kills", "mc_result.tf_hits",
    "mc_result.tf_winBonus", "mc_result.tf_killsCoin", "mc_result.tf_hitsCoin", "mc_result.tf_winCoin",
    "mc_result.tf_coin", "mc_result.btn_claim", "mc_result.tf_claimTitle", "mc_result.btn_claim3x",
    "mc_result.tf_claim3xTitle", "mc_result.tf_coin3x",
    "mc_ranking", "mc_ranking.mc_frame", "mc_ranking.mc_frame.bg1", "mc_ranking.mc_frame.bg2",
    "mc_ranking.mc_frame.bg3", "mc_ranking.mc_mask", "mc_ranking.mc_list", "mc_ranking.mc_list.mc_frame",
    "mc_ranking.mc_list.tf_ranking", "mc_ranking.mc_list.tf_nickname", "mc_ranking.mc_list.tf_bestScore",
    "mc_ranking.tf_today", "mc_ranking.tf_allTime", "mc_ranking.tf_wins", "mc_ranking.tf_kills",
    "mc_ranking.tf_winsInHell", "mc_ranking.tf_rankingTitle", "mc_ranking.tf_bestScoreTitle",
    "mc_ranking.tf_ranking", "mc_ranking.tf_bestScore", "mc_ranking.tf_nickname", "mc_ranking.tf_nicknameTitle",
    "mc_ranking.tf_caution", "mc_ranking.btn_close",
    "mc_multiplay", "mc_multiplay.tf_title", "mc_multiplay.btn_back", "mc_multiplay.tf_back",
    "mc_multiplay.btn_select", "mc_multiplay.btn_start", "mc_multiplay.tf_ready", "mc_multiplay.tf_condition",
    "mc_multiplay.mc_statusFrame", "mc_multiplay.tf_strengthTitle", "mc_multiplay.tf_strength",
    "mc_multiplay.tf_speedTitle", "mc_multiplay.tf_speed", "mc_multiplay.mc_statusFrameA", "mc_multiplay.tf_playerA",
    "mc_multiplay.tf_strengthTitleA", "mc_multiplay.tf_strengthA", "mc_multiplay.tf_speedTitleA",
    "mc_multiplay.tf_speedA", "mc_multiplay.mc_statusFrameB", "mc_multiplay.tf_playerB",
    "mc_multiplay.tf_strengthTitleB", "mc_multiplay.tf_strengthB", "mc_multiplay.tf_speedTitleB",
    "mc_multiplay.tf_speedB", "mc_multiplay.tf_result", "mc_multiplay.btn_rematch", "mc_multiplay.tf_rematch",
    "mc_multiplay.btn_change", "mc_multiplay.tf_change",
    "mc_dailyBonus", "mc_dailyBonus.tf_title", "mc_dailyBonus.tf_coin", "mc_dailyBonus.btn_claim",
    "mc_dailyBonus.tf_claim", "mc_dailyBonus.tf_memo1", "mc_dailyBonus.tf_memo2",
    "tf_killsTitle", "tf_kills", "mc_killsFrame", "tf_hitsTitle", "tf_hits", "mc_hitsFrame", "mc_pad",
    "mc_pad.mc_stick", "mc_pad_A", "mc_pad_A.mc_stick", "mc_pad_B", "mc_pad_B.mc_stick", "mc_victory",
    "tf_countdown", "tf_revive", "tf_hp50", "btn_revive", "btn_quit", "btn_quit.tf_quit", "mc_handTrail", "mc_hand",
    "tf_tutorial", "tf_tutorialDone", "btn_tutorialDone", "tf_nickname", "mc_lv1", "mc_lv2", "mc_lv3", "mc_lv4",
    "mc_lv5", "mc_lv6", "mc_lv7", "mc_lv8", "mc_lv9", "mc_houseAdFrame", "mc_houseAdFrame.tf_appName",
    "cover.tf_loading", "cover.bitmap",
};

// Reads the kind from the prefix of the last path segment, so btn_quit.tf_quit is a TextField
// although its parent is a Button. Apart from two exceptions, a name without a btn_ or tf_ prefix,
// such as mc_victory, icon_clock or mc_ranking.mc_frame.bg1, must be a Container. A new name in
// the table that breaks this scheme needs its own exception here.
runtime::DisplayKind expectedKind(const std::string& path) {
  // For a path without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  std::string last = path.substr(path.rfind('.') + 1);
  if (last.rfind("btn_", 0) == 0) return runtime::DisplayKind::Button;
  if (last.rfind("tf_", 0) == 0) return runtime::DisplayKind::TextField;
  // The full path is compared because mc_ranking.mc_frame ends in the same segment and is a
  // Container.
  if (path == "mc_ranking.mc_list.mc_frame" || path == "cover.bitmap") return runtime::DisplayKind::Bitmap;
  return runtime::DisplayKind::Container;
}

TEST(Layout, EveryNameTheGameUsesExistsWithItsKind) {
  zt::Scratch scratch;
  auto s = zt::boot(zt::options(scratch));
  auto& g = s->game();
  for (const char* name : kNames) {
    auto item = g.item(name);
    ASSERT_TRUE(item) << name;
    EXPECT_EQ(item->kind(), expectedKind(name)) << name;
    auto b = item->boundsIn(nullptr);
    // Only the position check is skipped; existence and kind have already been tested for these
    // names.
    if (std::string(name).rfind("mc_stages.mc_list.", 0) == 0) continue;  // the strip scrolls
    // Everything sits on (or just around) the widest screen variant.
    EXPECT_GT(b.right(), -120) << name;
    // Together the two limits demand some overlap with the band from -120 to 760 across: an item
    // from -200 to -130 fails, one from -200 to -100 passes. Height is not looked at.
    EXPECT_LT(b.x, 760) << name;
  }
  // The leaderboard nickname is the one input field, limited to ten characters.
  auto nick = g.itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  EXPECT_EQ(nick->type(), runtime::TextField::Type::Input);
  // Start-up took the shared coin picture and removed the icon.
  EXPECT_FALSE(g.item("icon_coin"));
  // The icon checked above is the top-level icon_coin; mc_header.icon_coin in the table is another
  // item and stays. The picture data has to survive the removal of the icon.
  ASSERT_TRUE(g._coinBitmapData);
  EXPECT_GT(g._coinBitmapData->width(), 0);
  EXPECT_EQ(g._gameUI.size(), 17u);
  for (const auto& i : g._gameUI) {
    ASSERT_TRUE(i);
    EXPECT_FALSE(i->visible()) << i->name();
  }
}

TEST(Layout, StartupStateOfTheTree) {
  zt::Scratch scratch;
  auto s = zt::boot(zt::options(scratch));
  auto& g = s->game();
  EXPECT_EQ(g.item("mc_ranking")->x(), 20);
  // tf_nickname here is the top-level one, not the input field inside mc_ranking, and mc_lv5
  // stands as a sample for mc_lv1 to mc_lv9.
  for (const char* hidden : {"mc_stages", "mc_closet", "mc_multiplay", "mc_result", "mc_ranking", "mc_dailyBonus",
                             "mc_houseAdFrame", "tf_nickname", "mc_lv5", "mc_home.btn_help"})
    EXPECT_FALSE(g.item(hidden)->visible()) << hidden;
  EXPECT_EQ(g.itemAs<runtime::TextField>("mc_home.tf_version")->text(), "v.1.0.0");
  // Nothing reacts to touch but the cover, which sits on top.
  EXPECT_EQ(g.root().top(), g._cover);
  // Aims at the centre of a button that lies under the cover: for x 170 and width 300 that is 320.
  // Getting the cover back, and not the button, shows that the cover takes the touch first.
  auto c = g.item("mc_home.btn_start")->boundsIn(nullptr);
  EXPECT_EQ(g.rt().stage().hitTest(c.x + c.width / 2, c.y + c.height / 2), g._cover.get());
  // Buttons were turned into pictures at the device scale, keeping their size.
  auto btn = g.itemAs<runtime::Button>("mc_home.btn_start");
  EXPECT_EQ(btn->normalLook()->kind(), runtime::DisplayKind::Bitmap);
  // The tolerance accepts widths from 284 to 316, which leaves room for small differences after
  // the change to a picture.
  EXPECT_NEAR(btn->width(), 300, 16);
}

}  // namespace
