// Reminder fire times, texts and ids, and the rank suffix, on a controller that has not
// started (nothing else is needed for these).
#include <gtest/gtest.h>

#include <filesystem>

#include "backends/headless/headless.h"
#include "host/host.h"
#include "host/local_time.h"
#include "game/app/game.h"
#include "runtime/runtime.h"
#include "services/notify/local_notifications.h"
#include "tests/game/flow/rig.h"

namespace {

using ft::kDay0;
using ft::kHour;

// Owns one host on a hand-driven clock and gives the tests its game and its reminder scheduler.
// The member order matters: the host is given a pointer to clock, so clock and services are
// declared first and destroyed after it, while game and notes are plain pointers obtained from the
// host and are of no use once it is gone.
struct Bare {
  runtime::ManualClock clock;
  backends::headless::Services services;
  std::unique_ptr<host::Host> host;
  game::Game* game = nullptr;
  services::LocalNotifications* notes = nullptr;
  Bare(int64_t epoch, const std::string& lang, const std::filesystem::path& data)
      : clock(epoch, 1000), services(backends::headless::DeviceConfig{1080, 1920, lang, 2018, "1.0.0"}) {
    // kDay0 is midnight UTC; in another zone the local noons and mornings would no longer fall on
    // the expected values.
    host::setTimeZone("UTC");
    host::Options o;
    o.assetsDir = data.string();
    o.dataDir = data.string();
    host::Backend b;
    b.clock = &clock;
    b.services = services.platform();
    b.services.notifications = nullptr;  // the game's own scheduler
    b.showNotification = [](const auto&) {};
    b.offline = true;
    host = std::make_unique<host::Host>(o, std::move(b));
    game = &host->game();
    notes = host->reminders();
  }
  // Keyed by id, so two pending requests with the same id would show as one here; a test for
  // duplicates has to count pending() itself.
  std::map<int, int64_t> fireTimes() const {
    std::map<int, int64_t> m;
    for (const auto& n : notes->pending()) m[n.id] = n.fireAtEpochMs;
    return m;
  }
};

struct TempDir {
  std::filesystem::path p;
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char t[] = "/tmp/zanmora-notes-XXXXXX";
    p = mkdtemp(t);
  }
  ~TempDir() { std::filesystem::remove_all(p); }
};

TEST(Reminders, FireTimesFollowTheLocalClockAtStartUp) {
  const int64_t m = 60 * 1000, day = ft::kDayMs;
  struct Row {
    const char* name;
    int64_t now;
    const char* lang;
    std::map<int, int64_t> expected;
  };
  const int64_t install = kDay0 + 3 * kHour;  // 03:00 on day 0
  // The clock time decides between today and tomorrow. At 11:59 reminder 4 is due at noon the same
  // day, but at exactly 12:00 that noon counts as past, and 4 and 5 both move on one day. Reminder
  // 1 appears in the Japanese rows alone and takes the next 08:00 or 20:00: 07:00 gives 08:00,
  // 09:00 gives 20:00, and 20:30 gives 08:00 tomorrow.
  const Row rows[] = {
      {"11:59", kDay0 + 11 * kHour + 59 * m, "en",
       {{2, kDay0 + day}, {4, kDay0 + 12 * kHour}, {5, kDay0 + day + 12 * kHour}}},
      {"12:00", kDay0 + 12 * kHour, "en",
       {{2, kDay0 + day}, {4, kDay0 + day + 12 * kHour}, {5, kDay0 + 2 * day + 12 * kHour}}},
      {"20:30 ja", kDay0 + 20 * kHour + 30 * m, "ja",
       {{1, kDay0 + day + 8 * kHour}, {2, kDay0 + day}, {4, kDay0 + day + 12 * kHour}, {5, kDay0 + 2 * day + 12 * kHour}}},
      {"07:00 ja", kDay0 + 7 * kHour, "ja",
       {{1, kDay0 + 8 * kHour}, {2, kDay0 + day}, {4, kDay0 + 12 * kHour}, {5, kDay0 + day + 12 * kHour}}},
      {"09:00 ja", kDay0 + 9 * kHour, "ja",
       {{1, kDay0 + 20 * kHour}, {2, kDay0 + day}, {4, kDay0 + 12 * kHour}, {5, kDay0 + day + 12 * kHour}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    Bare b(row.now, row.lang, dir.p);
    b.game->_installDate = install;
    b.game->scheduleDailyBonusNotifications();
    b.game->scheduleFirstPlayNotifications();
    EXPECT_EQ(b.fireTimes(), row.expected);
    for (const auto& n : b.notes->pending()) {
      EXPECT_EQ(n.badge, 1);
      EXPECT_EQ(n.title, std::string(row.lang) == "ja" ? "師匠からメッセージ" : "Message from the Master");
    }
  }
}

TEST(Reminders, ReactivationsKeepOnePerIdAndPlayedGamesSkipTheFirstRunOnes) {
  TempDir dir;
  Bare b(kDay0 + 9 * kHour, "en", dir.p);
  b.game->_installDate = kDay0 + 9 * kHour;
  b.game->scheduleFirstPlayNotifications();
  b.game->_playCount = 1;
  for (int i = 0; i < 3; ++i) {
    // 09:00 plus three half hours ends at 10:30, so no pass crosses noon and reminder 4 must keep
    // its time.
    b.clock.advance(kHour / 2);  // still the morning: today's noon
    b.game->scheduleDailyBonusNotifications();
    b.game->scheduleFirstPlayNotifications();  // no effect once a match was played
  }
  ASSERT_EQ(b.notes->pending().size(), 3u);  // 2, 4, 5; the help reminder is Japanese only
  auto times = b.fireTimes();
  EXPECT_EQ(times.count(1), 0u);
  EXPECT_EQ(times[2], kDay0 + ft::kDayMs);  // still pending from the first start
  EXPECT_EQ(times[4], kDay0 + 12 * kHour);
  for (const auto& n : b.notes->pending()) {
    if (n.id == 4) {
      EXPECT_EQ(n.body, "Today's daily bonus is here.\nGet it after playing once. You can get 3x from 12pm to 3pm. Hurry.");
    }
  }
}

TEST(RankSuffix, EnglishOrdinalsAndTheJapaneseCounter) {
  TempDir dir;
  Bare en(kDay0, "en", dir.p);
  // The last two digits decide before the last one: 21 and 101 take st, but 11 and 111 take th,
  // and 213 takes th because it ends in 13.
  const std::pair<int, const char*> rows[] = {{1, "st"},  {2, "nd"},  {3, "rd"},  {4, "th"},   {8, "th"},
                                              {11, "th"}, {12, "th"}, {13, "th"}, {21, "st"},  {22, "nd"},
                                              {23, "rd"}, {101, "st"}, {111, "th"}, {112, "th"}, {213, "th"}};
  for (auto [rank, suffix] : rows) EXPECT_EQ(en.game->getRankSuffix(rank), suffix) << rank;
  TempDir dir2;
  Bare ja(kDay0, "ja", dir2.p);
  EXPECT_EQ(ja.game->getRankSuffix(2), "位");
  EXPECT_EQ(ja.game->getRankSuffix(11), "位");
}

}  // namespace
