// Nickname editing in the leaderboard panel, through the shared filter.

#include "game/app/game.h"
#include "runtime/display.h"
#include "runtime/runtime.h"
#include "schema/cloud.h"
#include "schema/nickname_filter.h"

namespace game {

std::string Game::sanitizeNickname(const std::string& text) const {
  return schema::nickname::sanitize(text, _bannedWords);
}

void Game::startEditNickname() {
  if (auto caution = item("mc_ranking.tf_caution")) caution->setVisible(true);
  // The device keyboard edits the field; its own end (return, escape) ends the editing too.
  platform::TextInput* input = platform_.textInput;
  auto field = itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  if (!input || !input->supported() || !field) return;
  std::weak_ptr<runtime::TextField> weak = field;
  input->setListener({[weak](const std::string& text) {
                        if (auto f = weak.lock()) f->setInputText(text);
                      },
                      {},
                      [this, weak] {
                        auto f = weak.lock();
                        if (f && rt().stage().focus() == f) rt().stage().setFocus(nullptr);
                      }});
  input->begin(field->text(), field->maxChars() > 0 ? field->maxChars() : static_cast<int>(schema::kNicknameMaxLength));
}

void Game::attachNicknameEditing() {
  auto field = itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  if (!field) return;
  addMouseListener(field, "focusIn", [this](bool) { startEditNickname(); });
  addMouseListener(field, "focusOut", [this](bool) { finishEditNickname(); });
  // A tap on the field starts the editing, as on a phone.
  std::weak_ptr<runtime::TextField> weak = field;
  addMouseListener(field, "click", [this, weak](bool) {
    if (auto f = weak.lock()) rt().stage().setFocus(f);
  });
}

void Game::detachNicknameEditing() {
  auto field = itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  if (!field) return;
  // Closing the panel mid-edit keeps what was typed.
  if (rt().stage().focus() == field) rt().stage().setFocus(nullptr);
  removeMouseListener(field, "focusIn");
  removeMouseListener(field, "focusOut");
  removeMouseListener(field, "click");
}

const nlohmann::json* Game::shownRankingList() const {
  // The hell board has no "today" tab: while the tab is hidden the panel shows hell wins.
  auto todayTab = item("mc_ranking.tf_today");
  if (todayTab && !todayTab->visible()) return &_allTimeWinsInHellRankingData;
  if (_rankingPeriod == "today")
    return _rankingScore == "wins" ? &_todayWinsRankingData : &_todayKillsRankingData;
  if (_rankingScore == "wins") return &_allTimeWinsRankingData;
  if (_rankingScore == "kills") return &_allTimeKillsRankingData;
  return &_allTimeWinsInHellRankingData;
}

void Game::finishEditNickname() {
  if (platform::TextInput* input = platform_.textInput; input && input->active()) input->end();
  if (auto caution = item("mc_ranking.tf_caution")) caution->setVisible(false);
  auto field = itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  if (!field) return;
  field->setText(sanitizeNickname(field->text()));
  if (field->text().empty()) field->setText(_nickname);
  if (field->text() == _nickname) return;
  _nickname = field->text();
  saveLocalData("_nickname");
  flushLocalData();
  sendUserData();

  const std::string me = online_.cloud && online_.cloud->isSignedIn() ? online_.cloud->uid() : "";
  const nlohmann::json* list = shownRankingList();
  if (me.empty() || !list || !list->is_array()) return;
  for (size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& record = (*list)[i];
    if (!record.is_object()) continue;
    auto uid = record.find("uid");
    if (uid == record.end() || !uid->is_string() || uid->get_ref<const std::string&>() != me) continue;
    if (auto row = itemAs<runtime::TextField>("mc_ranking.mc_list.tf_nickname" + std::to_string(i))) {
      row->setText(_nickname);
      row->setTextColor(0xD00000);
    }
    break;
  }
}

}  // namespace game
