// The five leaderboards: fetched on each full home build, shown on the home screen (today's
// ranks) and in a panel with tabs, a scrolling list and the nickname field.
#include <algorithm>
#include <cmath>

#include "game/app/game.h"
#include "runtime/runtime.h"
#include "schema/cloud.h"

namespace game {

using nlohmann::json;

namespace {
// What sets one board apart from another: the record field it ranks by and the highest score it
// accepts.
struct Board {
  const char* field;
  double cap;  // records above the server's cap are not real scores
};
// The index is the board number used throughout: 0 today's wins, 1 today's kills, 2 all-time wins,
// 3 all-time kills, 4 wins in hell. boardOf, the ranks and lists arrays and the switches below
// rely on this order, so a change here must be made in all of them.
constexpr Board kBoards[5] = {{"wins", schema::kTodayWinsCap},
                              {"kills", schema::kTodayKillsCap},
                              {"wins", schema::kAllTimeCap},
                              {"kills", schema::kAllTimeCap},
                              {"winsInHell", schema::kAllTimeCap}};
constexpr int kTop = schema::kLeaderboardTop;

// A missing or non-number field scores 0, which onGetRankingBoard then drops, so a malformed
// record never becomes a row.
double scoreOf(const json& r, const char* field) {
  if (!r.is_object()) return 0;
  auto it = r.find(field);
  return it != r.end() && it->is_number() ? it->get<double>() : 0;
}
// Reads the player's own record for today, whose total is stored as bestScore for both wins and
// kills. It does not look at the date; callers that care compare todayDate themselves.
double todayTotal(const json& rec) {
  if (!rec.is_object()) return 0;
  auto it = rec.find("bestScore");
  return it != rec.end() && it->is_number() ? it->get<double>() : 0;
}
// Empty when there is no usable date, which cannot equal a real date key.
std::string todayDate(const json& rec) {
  if (!rec.is_object()) return {};
  auto it = rec.find("date");
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Rounds to the nearest whole number, halves away from zero: 12.5 becomes "13".
std::string whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }
// Wins in hell is checked first because it has a single board whatever the period. Otherwise a
// period other than "today" counts as all-time, and a score other than "wins" counts as kills.
int boardOf(const std::string& period, const std::string& score) {
  if (score == "winsInHell") return 4;
  if (period == "today") return score == "wins" ? 0 : 1;
  return score == "wins" ? 2 : 3;
}
}  // namespace

// Starts five independent queries, one per board. Their answers may come in any order, so each
// callback touches just its own board's list, rank and flags.
void Game::getRanking() {
  platform::Cloud* cloud = platform().cloud;
  if (!_database || !cloud || !cloud->isSignedIn()) {
    // No cloud: say so instead of "Loading" for ever; a later sign-in fetches them.
    for (int b = 0; b < 5; ++b) markRankingUnavailable(b);
    return;
  }
  // onGetRankingBoard shows the button again once one of today's boards is in. The signed-out path
  // returns earlier and leaves the button as it was.
  hide({item("mc_home.btn_ranking")});
  // Until its fresh answer comes, a board reads as loading rather than showing stale ranks.
  rankingArrived_.fill(false);
  rankingOffline_.fill(false);
  // Taken once and captured by today's callbacks, so an answer that lands after midnight is still
  // matched against the day that was queried.
  const std::string date = getDateString();
  auto today = _database->at(schema::todayListPath(date));
  auto all = _database->at(schema::allTimeListPath());
  // Asks for up to kTop records by the field. The order they come in is not relied on:
  // onGetRankingBoard sorts them itself.
  today.lastByField(
      "wins", kTop, [this, date](std::vector<platform::CloudChild> c) { onGetTodayWinsRanking(c, date); },
      [this](const std::string& m) { onErrorGetTodayWinsRanking(m); });
  today.lastByField(
      "kills", kTop, [this, date](std::vector<platform::CloudChild> c) { onGetTodayKillsRanking(c, date); },
      [this](const std::string& m) { onErrorGetTodayKillsRanking(m); });
  all.lastByField(
      "wins", kTop, [this](std::vector<platform::CloudChild> c) { onGetAllTimeWinsRanking(c); },
      [this](const std::string& m) { onErrorGetAllTimeWinsRanking(m); });
  all.lastByField(
      "kills", kTop, [this](std::vector<platform::CloudChild> c) { onGetAllTimeKillsRanking(c); },
      [this](const std::string& m) { onErrorGetAllTimeKillsRanking(m); });
  all.lastByField(
      "winsInHell", kTop, [this](std::vector<platform::CloudChild> c) { onGetAllTimeWinsInHellRanking(c); },
      [this](const std::string& m) { onErrorGetAllTimeWinsInHellRanking(m); });
}

void Game::onGetTodayWinsRanking(const std::vector<platform::CloudChild>& c, const std::string& d) {
  onGetRankingBoard(0, c, d);
}
void Game::onGetTodayKillsRanking(const std::vector<platform::CloudChild>& c, const std::string& d) {
  onGetRankingBoard(1, c, d);
}
// All-time boards have no day, so they pass an empty date key, which their cases in
// onGetRankingBoard do not read.
void Game::onGetAllTimeWinsRanking(const std::vector<platform::CloudChild>& c) { onGetRankingBoard(2, c, {}); }
void Game::onGetAllTimeKillsRanking(const std::vector<platform::CloudChild>& c) { onGetRankingBoard(3, c, {}); }
void Game::onGetAllTimeWinsInHellRanking(const std::vector<platform::CloudChild>& c) {
  onGetRankingBoard(4, c, {});
}
// A failed query keeps the board's previous list and rank, and stops it reading as loading.
void Game::onErrorGetTodayWinsRanking(const std::string&) { onErrorGetRankingBoard(0); }
void Game::onErrorGetTodayKillsRanking(const std::string&) { onErrorGetRankingBoard(1); }
void Game::onErrorGetAllTimeWinsRanking(const std::string&) { onErrorGetRankingBoard(2); }
void Game::onErrorGetAllTimeKillsRanking(const std::string&) { onErrorGetRankingBoard(3); }
void Game::onErrorGetAllTimeWinsInHellRanking(const std::string&) { onErrorGetRankingBoard(4); }

// Marks the board first, since the redraw reads the flags; the panel is redrawn only if it is open
// on this very board.
void Game::onErrorGetRankingBoard(int board) {
  markRankingUnavailable(board);
  if (rankingOpen_ && boardOf(_rankingPeriod, _rankingScore) == board)
    createRankingContents(_rankingPeriod, _rankingScore);
}

void Game::markRankingUnavailable(int board) {
  // Counts as arrived although nothing came, which is what ends the "Loading" text in
  // createRankingContents.
  rankingArrived_[board] = true;
  const std::string* ranks[5] = {&_myTodayWinsRanking, &_myTodayKillsRanking, &_myAllTimeWinsRanking,
                                 &_myAllTimeKillsRanking, &_myAllTimeWinsInHellRanking};
  // Offline is shown only when there is no earlier rank to fall back on. With 12 wins today and no
  // rank the home line reads "WINS:12  Offline"; with an earlier rank of "#5" it reads "WINS:12
  // #5".
  rankingOffline_[board] = ranks[board]->empty();
  // Only today's two boards have a line on the home screen.
  if (board > 1) return;
  const bool ja = isJapanese();
  const std::string rank = ranks[board]->empty() ? (ja ? "オフライン" : "Offline") : *ranks[board];
  const double total = board == 0 ? todayTotal(_todayWins) : todayTotal(_todayKills);
  const std::string head = board == 0 ? (ja ? "勝利:" : "WINS:") : (ja ? "キル:" : "KILLS:");
  if (auto t = itemAs<runtime::TextField>(board == 0 ? "mc_home.tf_todayWins" : "mc_home.tf_todayKills"))
    t->setText(head + whole(total) + "  " + rank);
}

// Turns one query's answer into a sorted list, adds the player's local score if the server's list
// lacks it, then derives the rank text from the row's position. The list, rank and flags are
// stored before the panel is redrawn, because createRankingContents reads them from there.
void Game::onGetRankingBoard(int board, const std::vector<platform::CloudChild>& children,
                             const std::string& dateKey) {
  const Board& b = kBoards[board];
  json* lists[5] = {&_todayWinsRankingData, &_todayKillsRankingData, &_allTimeWinsRankingData,
                    &_allTimeKillsRankingData, &_allTimeWinsInHellRankingData};
  std::string* ranks[5] = {&_myTodayWinsRanking, &_myTodayKillsRanking, &_myAllTimeWinsRanking,
                           &_myAllTimeKillsRanking, &_myAllTimeWinsInHellRanking};
  platform::Cloud* cloud = platform().cloud;
  // Empty when signed out; the player is then neither matched nor added.
  const std::string me = cloud && cloud->isSignedIn() ? cloud->uid() : std::string();

  bool found = false;
  json list = json::array();
  for (const auto& child : children) {
    if (!child.value.is_object()) continue;
    json rec = child.value;
    // The record's key is the player's id; it is copied into the row so the player can still be
    // found after sorting.
    rec["uid"] = child.key;
    const double s = scoreOf(rec, b.field);
    // Set before the cap is tested. If the player's server record is above the cap, it is left out
    // of the list but the local score is not added in its place; no row matches below and the old
    // rank text stays.
    if (!me.empty() && child.key == me && s > 0) found = true;
    if (s > 0 && s <= b.cap) list.push_back(std::move(rec));
  }
  auto byScore = [&](const json& x, const json& y) { return scoreOf(x, b.field) > scoreOf(y, b.field); };
  // A stable sort keeps equal scores in their present order, so repeated sorting does not shuffle
  // ties.
  std::stable_sort(list.begin(), list.end(), byScore);

  // The player's score as known on this device. Today's total counts only if it is dated the day
  // that was queried, so yesterday's score cannot enter today's board.
  double mine = 0;
  switch (board) {
    case 0: mine = todayDate(_todayWins) == dateKey ? todayTotal(_todayWins) : 0; break;
    case 1: mine = todayDate(_todayKills) == dateKey ? todayTotal(_todayKills) : 0; break;
    case 2: mine = _sumWins; break;
    case 3: mine = _sumKills; break;
    // Entry 3 of _stageWins holds the wins in hell; the array may be shorter, hence the size
    // check.
    default: mine = _stageWins.size() > 3 && _stageWins[3] > 0 ? _stageWins[3] : 0; break;
  }
  // An empty board, or one with room left, takes the player without comparing to a last row.
  const bool room = list.empty() || static_cast<int>(list.size()) < kTop ||
                    scoreOf(list.back(), b.field) <= mine;
  // Puts the player in from local data, for instance when the score has not reached the server
  // yet. The row goes in last, so the stable sort leaves it behind equal scores: with 50, 40, 30
  // and a local 40 the player ends up "#3". A full list grows to kTop + 1 rows.
  if (!me.empty() && mine > 0 && mine <= b.cap && !found && room) {
    list.push_back({{"uid", me}, {b.field, mine}, {"nickname", _nickname}});
    found = true;
    std::stable_sort(list.begin(), list.end(), byScore);
  }

  bool rankSet = false;
  const bool ja = isJapanese();
  // The text is fixed and does not follow kTop, so the two have to be changed together.
  if (!found) {
    *ranks[board] = ja ? "201位以下" : "#201~";
    rankSet = true;
  } else {
    // found is true only with a non-empty id, so a row without a uid cannot be taken for the
    // player here.
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].value("uid", std::string()) != me) continue;
      *ranks[board] = ja ? std::to_string(i + 1) + "位" : "#" + std::to_string(i + 1);
      rankSet = true;
      break;
    }
  }
  *lists[board] = std::move(list);
  rankingArrived_[board] = true;
  rankingOffline_[board] = false;

  if (board <= 1) {
    // The home line is left alone when this answer gave no new rank.
    if (rankSet) {
      const double total = board == 0 ? todayTotal(_todayWins) : todayTotal(_todayKills);
      const std::string head = board == 0 ? (ja ? "勝利:" : "WINS:") : (ja ? "キル:" : "KILLS:");
      if (auto t = itemAs<runtime::TextField>(board == 0 ? "mc_home.tf_todayWins" : "mc_home.tf_todayKills"))
        t->setText(head + whole(total) + "  " + *ranks[board]);
    }
    // New players, with no game played, do not get the button.
    if (_playCount > 0) show({item("mc_home.btn_ranking")});
  }
  // The panel may be open on this board, waiting for it.
  if (rankingOpen_ && boardOf(_rankingPeriod, _rankingScore) == board)
    createRankingContents(_rankingPeriod, _rankingScore);
}

// Opens the panel on today's kills and connects its buttons. It can be called again after
// hideRanking: the backdrop is built once and kept, while the listeners are added on each opening.
void Game::showRanking(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  auto panel = itemAs<runtime::Container>("mc_ranking");
  if (!panel) return;
  if (!rankingBackdrop_) {
    // Keeps taps from reaching the home screen behind the panel.
    rankingBackdrop_ = runtime::Container::create("mc_rankingBackdrop");
    // A single black pixel stretched to 852 by 1386 units, which saves a full-size bitmap.
    auto shape = runtime::Bitmap::create(std::make_shared<runtime::BitmapData>(1, 1, 0xFF000000u), "bg");
    shape->setScaleX(852);
    shape->setScaleY(1386);
    rankingBackdrop_->addChild(shape);
    // Subtracting the panel's own position cancels it out, so the backdrop lands at -106, -125 in
    // the panel's parent. For a panel at 40, 60 the local position is -146, -185.
    rankingBackdrop_->setPosition(-106 - panel->x(), -125 - panel->y());
    rankingBackdrop_->setAlpha(0.4);
    // Index 0 puts it behind everything else in the panel.
    panel->addChildAt(rankingBackdrop_, 0);
    shape->addEventListener(runtime::EventType::MouseDown, [](const runtime::Event&) {});
  }
  if (auto f = item("mc_ranking.mc_frame")) f->setTouchEnabled(true);
  hide({item("mc_ranking.tf_caution")});
  if (auto n = itemAs<runtime::TextField>("mc_ranking.tf_nickname")) {
    n->setText(_nickname);
    n->setMaxChars(10);
  }
  // Set before colourRankingTabs, which paints from these two fields.
  _rankingPeriod = "today";
  _rankingScore = "kills";
  colourRankingTabs();
  // From here on a late answer for the visible board redraws the panel.
  rankingOpen_ = true;
  createRankingContents("today", "kills");
  attachNicknameEditing();
  // Each listener added here is removed in hideRanking under the same event name: "click" for the
  // close button, "mouseDown" for the tabs. A new tab needs an entry in both places.
  addMouseListener(item("mc_ranking.btn_close"), "click", [this](bool t) { hideRanking(t); });
  addMouseListener(item("mc_ranking.tf_today"), "mouseDown", [this](bool t) { showTodayRanking(t); });
  addMouseListener(item("mc_ranking.tf_allTime"), "mouseDown", [this](bool t) { showAllTimeRanking(t); });
  addMouseListener(item("mc_ranking.tf_wins"), "mouseDown", [this](bool t) { showWinsRanking(t); });
  addMouseListener(item("mc_ranking.tf_kills"), "mouseDown", [this](bool t) { showKillsRanking(t); });
  addMouseListener(item("mc_ranking.tf_winsInHell"), "mouseDown", [this](bool t) { showWinsInHellRanking(t); });
  show({panel});
}

// Stops the scroll and closes nickname editing along with the listeners. The rows stay in the list
// until the next createRankingContents clears them.
void Game::hideRanking(bool byTouch) {
  if (byTouch) playSE(_clickSE);
  if (_rankingScroll) _rankingScroll->pause();
  detachNicknameEditing();
  removeMouseListener(item("mc_ranking.btn_close"), "click");
  for (const char* t : {"tf_today", "tf_allTime", "tf_wins", "tf_kills", "tf_winsInHell"})
    removeMouseListener(item(std::string("mc_ranking.") + t), "mouseDown");
  // Later answers still update the stored lists and ranks, but no longer redraw the hidden panel.
  rankingOpen_ = false;
  hide({item("mc_ranking")});
}

void Game::colourRankingTabs() {
  auto paint = [this](const char* name, bool on) {
    if (auto t = itemAs<runtime::TextField>(std::string("mc_ranking.") + name))
      t->setTextColor(on ? 0xFF0000 : 0x999999);
  };
  // Wins in hell exists only as an all-time board, so it lights the all-time tab and never
  // today's.
  const bool hell = _rankingScore == "winsInHell";
  paint("tf_today", _rankingPeriod == "today" && !hell);
  paint("tf_allTime", _rankingPeriod == "allTime" || hell);
  paint("tf_wins", _rankingScore == "wins");
  paint("tf_kills", _rankingScore == "kills");
  paint("tf_winsInHell", hell);
}

namespace {
// One tab tap: a tap on the active state does nothing.
template <class F>
void switchTab(Game& g, const std::string& period, const std::string& score, F&& rebuild) {
  // Also avoids a needless rebuild, which would throw the list back to its top.
  if (g._rankingPeriod == period && g._rankingScore == score) return;
  g._rankingPeriod = period;
  // score may refer to g._rankingScore itself, as from showAllTimeRanking; the assignment then
  // changes nothing.
  g._rankingScore = score;
  rebuild();
}
}  // namespace

// Defines one handler per tab. The period and score expressions are evaluated before switchTab
// changes the state, so they see the tab being left: from today's kills, the wins tab gives
// today's wins (board 0); from wins in hell it gives all-time wins (board 2). The fields are
// updated first, then the tabs are coloured and the rows rebuilt from them.
#define ZANMORA_TAB(fn, period, score)                                       \
  void Game::fn(bool byTouch) {                                              \
    if (byTouch) playSE(_clickSE);                                           \
    switchTab(*this, period, score, [this] {                                 \
      colourRankingTabs();                                                   \
      if (_rankingScroll) _rankingScroll->pause();                           \
      createRankingContents(_rankingPeriod, _rankingScore);                  \
    });                                                                      \
  }
// Leaving wins in hell for wins or kills keeps the all-time period.
ZANMORA_TAB(showTodayRanking, _rankingScore == "winsInHell" ? "allTime" : "today",
            _rankingScore == "winsInHell" ? "winsInHell" : _rankingScore)
ZANMORA_TAB(showAllTimeRanking, "allTime", _rankingScore)
ZANMORA_TAB(showWinsRanking, _rankingScore == "winsInHell" ? "allTime" : _rankingPeriod, "wins")
ZANMORA_TAB(showKillsRanking, _rankingScore == "winsInHell" ? "allTime" : _rankingPeriod, "kills")
ZANMORA_TAB(showWinsInHellRanking, "allTime", "winsInHell")
#undef ZANMORA_TAB

void Game::createRankingContents(const std::string& period, const std::string& score) {
  // Redraws the whole panel for one board: backgrounds, titles, rank and own score first, then the
  // rows and the scroll limits. It runs on opening, on a tab switch and when an answer or error
  // for the visible board comes in.
  const int board = boardOf(period, score);
  const bool hell = board == 4, today = board <= 1;
  const bool ja = isJapanese();
  // Exactly one of the three backgrounds is on: today, all-time or hell.
  if (auto b = item("mc_ranking.mc_frame.bg1")) b->setVisible(today);
  if (auto b = item("mc_ranking.mc_frame.bg2")) b->setVisible(!today && !hell);
  if (auto b = item("mc_ranking.mc_frame.bg3")) b->setVisible(hell);
  if (auto t = item("mc_ranking.tf_today")) t->setVisible(!hell);
  // With the today tab hidden, the all-time tab moves over to 180; other boards put it back at 60.
  if (auto t = item("mc_ranking.tf_allTime")) t->setX(hell ? 180 : 60);
  if (ja) {
    if (auto t = itemAs<runtime::TextField>("mc_ranking.tf_rankingTitle")) t->setText(today ? "今日の順位" : "通算の順位");
    if (auto t = itemAs<runtime::TextField>("mc_ranking.tf_bestScoreTitle"))
      t->setText(today ? "今日のスコア" : "通算のスコア");
  }
  const std::string* ranks[5] = {&_myTodayWinsRanking, &_myTodayKillsRanking, &_myAllTimeWinsRanking,
                                 &_myAllTimeKillsRanking, &_myAllTimeWinsInHellRanking};
  const json* lists[5] = {&_todayWinsRankingData, &_todayKillsRankingData, &_allTimeWinsRankingData,
                          &_allTimeKillsRankingData, &_allTimeWinsInHellRankingData};
  // The text is chosen in this order: still loading, offline with no earlier rank, answered but
  // without a rank ("-"), then the rank itself.
  const bool arrived = rankingArrived_[board];
  if (auto t = itemAs<runtime::TextField>("mc_ranking.tf_ranking"))
    t->setText(!arrived                 ? (ja ? "読み込み中" : "Loading")
               : rankingOffline_[board] ? (ja ? "オフライン" : "Offline")
               : ranks[board]->empty()  ? "-"
                                        : *ranks[board]);
  double own = 0;
  switch (board) {
    case 0: own = todayTotal(_todayWins); break;
    case 1: own = todayTotal(_todayKills); break;
    case 2: own = _sumWins; break;
    case 3: own = _sumKills; break;
    default: own = _stageWins.size() > 3 && _stageWins[3] > 0 ? _stageWins[3] : 0; break;
  }
  if (auto t = itemAs<runtime::TextField>("mc_ranking.tf_bestScore")) t->setText(whole(own));

  // Old rows go before new ones are made, since both use the same numbered names; leftovers from a
  // longer list would otherwise stay on screen.
  deleteRankingContents();
  auto list = itemAs<runtime::Container>("mc_ranking.mc_list");
  auto frameT = itemAs<runtime::Bitmap>("mc_ranking.mc_list.mc_frame");
  auto rankT = itemAs<runtime::TextField>("mc_ranking.mc_list.tf_ranking");
  auto nickT = itemAs<runtime::TextField>("mc_ranking.mc_list.tf_nickname");
  auto scoreT = itemAs<runtime::TextField>("mc_ranking.mc_list.tf_bestScore");
  // The rows are copies of these template items, so without all of them there is nothing to build;
  // the header above is already up to date.
  if (!list || !frameT || !rankT || !nickT || !scoreT) return;
  platform::Cloud* cloud = platform().cloud;
  const std::string me = cloud && cloud->isSignedIn() ? cloud->uid() : std::string();
  const double H = frameT->height();
  const json& rows = *lists[board];
  const char* field = kBoards[board].field;
  // A board still loading shows no rows even if an older list is stored. After a failed query the
  // board counts as arrived, so the older list is shown.
  size_t n = arrived && rows.is_array() ? rows.size() : 0;
  for (size_t i = 0; i < n; ++i) {
    const json& r = rows[i];
    // Rows are spaced by the frame's height plus 10: with a height of 60, row 3 sits 210 below the
    // template.
    const double dy = (H + 10) * static_cast<double>(i);
    const std::string k = std::to_string(i);
    // Names end in the row number, counted from 0 without gaps, which is how deleteRankingContents
    // finds them again.
    if (auto f = duplicateBitmap(frameT, "mc_frame" + k, frameT->x(), frameT->y() + dy)) f->setVisible(true);
    auto rank = duplicateTextField(rankT, "tf_rank" + k, rankT->x(), rankT->y() + dy);
    auto nick = duplicateTextField(nickT, "tf_nickname" + k, nickT->x(), nickT->y() + dy);
    auto sc = duplicateTextField(scoreT, "tf_bestScore" + k, scoreT->x(), scoreT->y() + dy);
    const bool mine = !me.empty() && r.is_object() && r.value("uid", std::string()) == me;
    std::string nickname = r.is_object() && r.contains("nickname") && r["nickname"].is_string()
                               ? r["nickname"].get<std::string>()
                               : std::string();
    if (rank) rank->setText(std::to_string(i + 1)), rank->setVisible(true);
    // The player's own row shows the nickname held locally, so a changed name appears without a
    // new fetch.
    if (nick) nick->setText(mine ? _nickname : nickname), nick->setVisible(true);
    if (sc) sc->setText(whole(scoreOf(r, field))), sc->setVisible(true);
    if (mine) {
      if (nick) nick->setTextColor(0xD00000);
      if (sc) sc->setTextColor(0xD00000);
    }
  }
  auto mask = item("mc_ranking.mc_mask");
  if (!mask) return;
  // Created once and reused for all boards; the limits given here are replaced just below on each
  // redraw.
  if (!_rankingScroll) {
    _rankingScroll = std::make_unique<Scroll>(rt(), item("mc_ranking.mc_frame"), mask, list, true, list->y(),
                                              list->y(), getTargetFrameRate(), 1);
    _rankingScroll->pause();
  }
  // The last row has no gap after it: 3 rows of height 60 give 70 * 2 + 60 = 200. The zero case is
  // separate because n - 1 would wrap round in an unsigned type.
  const double listH = n == 0 ? 0 : (H + 10) * static_cast<double>(n - 1) + H;
  // Each redraw starts from the top of the list, including one caused by a late answer.
  list->setY(mask->y());
  _rankingScroll->max = mask->y();
  // A list that fits, with 20 units to spare, gets min equal to max and cannot move. Otherwise min
  // stops the end of the list 10 units above the mask's lower edge: with the mask at 100, 500
  // high, and a list of 1390, min is 100 + 500 - 1400 = -800.
  _rankingScroll->min = listH + 20 <= mask->height() ? mask->y() : mask->y() + mask->height() - (listH + 10);
  // Needed after each rebuild, as closing the panel and switching tabs both pause the scroll.
  _rankingScroll->resume();
}

// Removes the numbered row copies and leaves the templates, whose names carry no number.
void Game::deleteRankingContents() {
  auto list = itemAs<runtime::Container>("mc_ranking.mc_list");
  if (!list) return;
  for (size_t i = 0;; ++i) {
    const std::string k = std::to_string(i);
    auto f = list->child("mc_frame" + k);
    // The first missing frame number ends the search, so a row's frame must exist for its texts to
    // be found.
    if (!f) break;
    list->removeChild(f);  // its pixels are the template's: not freed
    list->clearChildRef("mc_frame" + k);
    for (const char* n : {"tf_rank", "tf_nickname", "tf_bestScore"}) {
      if (auto t = list->child(n + k)) list->removeChild(t);
      // The named reference is dropped as well as the child, so a lookup by name cannot return a
      // removed row.
      list->clearChildRef(n + k);
    }
  }
}

}  // namespace game
