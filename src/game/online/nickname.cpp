// Nickname editing in the leaderboard panel, through the shared filter.

#include "game/app/game.h"
#include "runtime/display.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"
#include "schema/cloud.h"
#include "schema/nickname_filter.h"

namespace game {

// Filters against _bannedWords as it stands at this call, so the same text can come out
// differently once that list changes.
std::string Game::sanitizeNickname(const std::string& text) const {
  return schema::nickname::sanitize(text, _bannedWords);
}

// Run by the focusIn handler. The caution is shown before the input checks, so it appears even
// where no keyboard is supported; finishEditNickname hides it again.
void Game::startEditNickname() {
  if (auto caution = item("mc_ranking.tf_caution")) caution->setVisible(true);
  // The device keyboard edits the field; its own end (return, escape) ends the editing too.
  platform::TextInput* input = platform_.textInput;
  auto field = itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  if (!input || !input->supported() || !field) return;
  // The listener is handed to the platform input, so it holds the field weakly: it must not keep a
  // closed panel's field alive, and late edits to a field that is gone do nothing.
  std::weak_ptr<runtime::TextField> weak = field;
  input->setListener({[weak](const std::string& text) {
                        if (auto f = weak.lock()) f->setInputText(text);
                      },
                      {},
                      [this, weak] {
                        auto f = weak.lock();
                        // Dropping the focus leads to finishEditNickname through the focusOut
                        // handler. The comparison leaves the focus alone if something else has
                        // taken it meanwhile.
                        if (f && rt().stage().focus() == f) rt().stage().setFocus(nullptr);
                      }});
  input->begin(field->text(), field->maxChars() > 0 ? field->maxChars() : static_cast<int>(schema::kNicknameMaxLength));
  placeNicknameCaret(true);
}

// Creates the caret and its blink timer on first use and then reuses both. Without editing, a
// field or a parent to draw in, it stops the timer and hides the caret instead.
void Game::placeNicknameCaret(bool editing) {
  auto field = itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  auto& caret = online_.caret;
  if (!editing || !field || !field->parent()) {
    if (online_.caretBlink) online_.caretBlink->stop();
    if (caret) caret->setVisible(false);
    return;
  }
  const runtime::TextFormat& f = field->format();
  if (!caret) {
    // One pixel high on purpose: setScaleY below then gives the height directly. The colour is the
    // field's text colour at this moment, with full alpha.
    caret = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(3, 1, 0xFF000000 | f.color), "mc_nicknameCaret");
    online_.caretBlink = std::make_shared<runtime::Timer>(rt().scheduler(), 530);
    online_.caretBlink->onTick([this](int) {
      if (online_.caret) online_.caret->setVisible(!online_.caret->visible());
    });
  }
  // Just after the last character, as tall as a line of the field's text.
  if (caret->parent() != field->parent()) field->parent()->addChild(caret);
  constexpr double kGutter = 2;
  const double w = field->textMetrics().width, box = field->boxWidth();
  // Left edge of the text inside the box. Centred text 80 wide in a box of 200 starts at 60, which
  // puts the caret at 60 + 80 + 1 = 141 before scaling.
  const double start = f.align == runtime::TextAlign::Center  ? (box - w) / 2
                       : f.align == runtime::TextAlign::Right ? box - kGutter - w
                                                              : kGutter;
  caret->setScaleY(f.size * 1.15 * field->scaleY());
  // The cap at box - 3 keeps the three-pixel bar inside the field when the text fills it.
  caret->setX(field->x() + std::min(start + w + 1, box - 3) * field->scaleX());
  caret->setY(field->y() + (field->boxHeight() - f.size * 1.15) / 2 * field->scaleY());
  caret->setVisible(true);
  online_.caretBlink->reset();  // solid while typing, blinking once the typing stops
  online_.caretBlink->start();
}

// A click only sets the focus; focusIn then starts the editing and focusOut ends it, so every way
// of losing the focus goes through finishEditNickname.
void Game::attachNicknameEditing() {
  auto field = itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  if (!field) return;
  addMouseListener(field, "focusIn", [this](bool) { startEditNickname(); });
  addMouseListener(field, "focusOut", [this](bool) { finishEditNickname(); });
  // The caret follows whatever the keyboard (or a script) types.
  field->addEventListener(runtime::EventType::Change, [this](const runtime::Event&) {
    // Until the first edit has placed a caret there is nothing to move, and a change made while
    // the input is inactive hides it.
    if (online_.caret && online_.caret->parent()) placeNicknameCaret(platform_.textInput && platform_.textInput->active());
  });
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
  // Handlers go only after the focus is cleared above, because focusOut is what filters and saves
  // the typed name.
  removeMouseListener(field, "focusIn");
  removeMouseListener(field, "focusOut");
  field->removeEventListeners(runtime::EventType::Change);
  removeMouseListener(field, "click");
}

// Returns a pointer to one of the member lists, never null and not owned by the caller.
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

// Ends the input, filters the text, and saves and uploads the name only if it changed. Then it
// repaints the player's own row on the board.
void Game::finishEditNickname() {
  if (platform::TextInput* input = platform_.textInput; input && input->active()) input->end();
  if (auto caution = item("mc_ranking.tf_caution")) caution->setVisible(false);
  placeNicknameCaret(false);
  auto field = itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  if (!field) return;
  field->setText(sanitizeNickname(field->text()));
  // When nothing is left after filtering, the stored name comes back, and the next line then
  // returns without saving or uploading.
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
    // The type test must come before get_ref, which throws on a value that is not a string.
    if (uid == record.end() || !uid->is_string() || uid->get_ref<const std::string&>() != me) continue;
    // Rows are numbered by list index, so a match at i = 4 repaints tf_nickname4. Only the text on
    // screen changes, not the record.
    if (auto row = itemAs<runtime::TextField>("mc_ranking.mc_list.tf_nickname" + std::to_string(i))) {
      row->setText(_nickname);
      row->setTextColor(0xD00000);
    }
    break;
  }
}

}  // namespace game
