// The fixed labels: the layout holds the English texts; Japanese devices get these.
#include <cmath>

#include "game/app/game.h"

namespace game {

namespace {
// Each pair joins the path of a text field to its Japanese text, and "\n" breaks the line. The
// paths are plain strings looked up at run time: one that finds no text field is skipped without a
// message and the layout's own text stays, so rename an item here and in the layout together.
const std::pair<const char*, const char*> kJapanese[] = {
    {"mc_ranking.tf_caution", "10文字以内"},
    {"mc_ranking.tf_nicknameTitle", "ニックネーム"},
    {"mc_ranking.tf_rankingTitle", "今日の順位"},
    {"mc_ranking.tf_bestScoreTitle", "今日のスコア"},
    {"mc_ranking.tf_allTime", "通算"},
    {"mc_ranking.tf_today", "今日"},
    {"mc_ranking.tf_winsInHell", "地獄の陣\n勝利数"},
    {"mc_ranking.tf_wins", "勝利数"},
    {"mc_ranking.tf_kills", "キル数"},
    {"mc_header.tf_winsTitle", "勝利数"},
    {"mc_header.tf_killsTitle", "キル数"},
    {"mc_home.tf_rankingTitle", "今日のランキング"},
    {"mc_home.tf_multiplay", "2人で\n対戦する"},
    {"mc_home.tf_online", "オンライン"},
    {"mc_closet.tf_lengthTitle", "刃の長さ"},
    {"mc_closet.tf_strengthTitle", "攻撃力"},
    {"mc_closet.tf_speedTitle", "移動速度"},
    {"mc_result.tf_winBonus", "勝利ボーナス"},
    {"mc_result.tf_claim3xTitle", "3倍もらう!!"},
    {"mc_result.tf_claimTitle", "うけとる"},
    {"tf_killsTitle", "キル"},
    {"tf_hitsTitle", "ヒット"},
    {"tf_revive", "ふっかつ!!"},
    {"btn_quit.tf_quit", "やめる"},
    {"tf_tutorialDone", "準備オッケー"},
    {"mc_stages.mc_list.mc_stage0.tf_format", "8人 バトルロワイヤル"},
    {"mc_stages.mc_list.mc_stage1.tf_format", "4対4 チームバトル"},
    {"mc_stages.mc_list.mc_stage2.tf_format", "ペア4チーム 落下なし"},
    {"mc_stages.mc_list.mc_stage3.tf_format", "1対7 地獄の陣"},
    {"tf_timeMagic", "時幻の術"},
    {"mc_dailyBonus.tf_title", "デイリーボーナス"},
    {"mc_dailyBonus.tf_claim", "うけとる"},
    {"mc_dailyBonus.tf_memo1", "毎日昼12時に更新"},
    {"mc_dailyBonus.tf_memo2", "12時~15時まで3倍!!"},
    {"mc_multiplay.tf_condition", "もってない"},
    {"mc_multiplay.tf_strengthTitle", "攻撃力"},
    {"mc_multiplay.tf_strengthTitleA", "攻撃力"},
    {"mc_multiplay.tf_strengthTitleB", "攻撃力"},
    {"mc_multiplay.tf_speedTitle", "移動速度"},
    {"mc_multiplay.tf_speedTitleA", "移動速度"},
    {"mc_multiplay.tf_speedTitleB", "移動速度"},
    {"mc_multiplay.tf_playerA", "プレイヤーA"},
    {"mc_multiplay.tf_playerB", "プレイヤーB"},
    {"mc_multiplay.tf_rematch", "再戦"},
    {"mc_multiplay.tf_change", "キャラと武器を\n変更する"},
};

// A whole value prints without decimals, 3.0 as "3". Any other keeps the six decimals of
// std::to_string: 2.5 rounds to 3, differs from it and prints as "2.500000".
std::string number(double v) {
  double r = std::round(v);
  return r == v ? std::to_string(static_cast<long long>(r)) : std::to_string(v);
}
}  // namespace

// The duration is written into the memo as text, so a later change of _timeMagicDuration shows
// only after another call.
void Game::localizeTexts() {
  auto set = [this](const std::string& path, const std::string& text) {
    if (auto tf = itemAs<runtime::TextField>(path)) tf->setText(text);
  };
  std::string seconds = number(_timeMagicDuration);
  // The memo is set in both languages because it holds a number the layout cannot know. The other
  // branch touches nothing else, so labels once set to Japanese are not turned back by a later
  // call in English.
  if (isJapanese()) {
    for (const auto& [path, text] : kJapanese) set(path, text);
    set("tf_timeMagicMemo", "スタートから" + seconds + "秒間\n周囲の動きが遅くなる");
  } else {
    set("tf_timeMagicMemo", "The others slow\ndown for " + seconds + " sec.");
  }
}

}  // namespace game
