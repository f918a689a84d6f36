// The stores themselves: migrations, the indexes behind ordered queries, seeding.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "server/ghosts.h"
#include "server/nickname.h"
#include "server/rules.h"
#include "server/sql.h"
#include "support.h"

namespace servertest {
namespace {

using server::OrderField;

// Exercises the stores through their common interface on SQLite and PostgreSQL, then ghost
// seeding, schema upgrades and whole servers running on a store. SetUp hands each parameterised
// test a store that is open but not migrated, so a test must call migrate before it touches nodes
// or accounts. Times are passed to the store as plain numbers, which keeps expiry independent of
// the clock. Where a test needs a state the store interface does not offer, such as a newer
// version number or a dropped table, it opens a second, raw connection through server::sql.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    target = std::make_unique<StoreTarget>(GetParam());
    // A skip in SetUp keeps the test body from running, so no test dereferences the store that is
    // left null here.
    if (!target->available())
      GTEST_SKIP() << "ZANMORA_TEST_PG_URL is not set; PostgreSQL tests skipped";
    store = server::openStore(target->url, "");
  }
  // Members are destroyed in reverse order, so the store closes before the target it was opened on
  // goes away. Keep target declared first.
  std::unique_ptr<StoreTarget> target;
  std::unique_ptr<server::Store> store;
};

// A store that was never migrated reports version 0. The record put between the two migrate calls
// shows that the second one leaves existing data alone.
TEST_P(StoreTest, MigratesOnceAndRefusesANewerSchema) {
  EXPECT_EQ(store->schemaVersion(), 0);
  EXPECT_EQ(store->migrate(), server::latestSchemaVersion());
  server::OrderValues one;
  one.wins = 1;
  store->put("allTime", "u1", R"({"wins":1})", one, 0);
  EXPECT_EQ(store->migrate(), server::latestSchemaVersion());
  EXPECT_EQ(store->get("allTime", "u1"), R"({"wins":1})");
  EXPECT_TRUE(store->checkIntegrity());
}

TEST_P(StoreTest, OrderedQueriesAreServedByIndexes) {
  store->migrate();
  for (int i = 0; i < 3000; ++i) {
    server::OrderValues o;
    o.timeStamp = i;
    o.wins = i % 97;
    o.kills = i % 89;
    o.winsInHell = i % 7;
    // Odd i go to allTime and even i to the day's list, 1500 rows each, so a query for one parent
    // has to pass over as many rows of another.
    store->put(i % 2 ? "allTime" : "today/20270115", "u" + std::to_string(i), "{}", o, 0);
  }
  // A large configs record has no ordering field, so no index holds it.
  store->put("", "configs", json{{"bannedWords", std::string(20000, 'x')}}.dump(), {}, 0);
  if (GetParam() == "postgres") {
    // VACUUM marks the pages as visible to all, which index-only scans rely on, and ANALYZE gives
    // the planner statistics for the rows just written.
    auto admin = server::sql::openPostgres(target->url);
    admin->script("VACUUM ANALYZE nodes");  // as autovacuum would: index-only scans need it
  }
  // The plan wording belongs to the database: each string below is how SQLite or PostgreSQL names
  // a step, so a check for one database passes trivially on the other.
  for (auto f : {OrderField::TimeStamp, OrderField::Wins, OrderField::Kills, OrderField::WinsInHell}) {
    std::string plan = store->describeLastByField("allTime", f);
    SCOPED_TRACE(plan);
    EXPECT_NE(plan.find("nodes_by_"), std::string::npos);
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);  // SQLite sorting by hand
    EXPECT_EQ(plan.find("Seq Scan"), std::string::npos);     // PostgreSQL scanning
    EXPECT_EQ(plan.find("Sort"), std::string::npos);
    // Served from the index alone, never a lookup into the table per row.
    EXPECT_NE(plan.find(GetParam() == "sqlite" ? "COVERING INDEX" : "Index Only Scan"), std::string::npos);
  }
  // The highest wins value is 96, and 15 of the allTime rows have it (i = 193, 387, up to 2909).
  // All five rows returned are therefore ties, and the loop below tests the key order alone.
  auto rows = store->lastByField("allTime", OrderField::Wins, 5);
  ASSERT_EQ(rows.size(), 5u);
  // Ties broken by key, ascending like the scores.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].key, rows[i].key);
}

// The answer text is exactly what the API has always sent: each row's key as a JSON string
// and its stored value as it is, ascending.
TEST_P(StoreTest, OrderedAnswerIsTheRowsAsJsonText) {
  store->migrate();
  // The order value is passed apart from the record, as queries sort by OrderValues and not by the
  // stored text. The empty object below is still ordered by its wins of 1.
  auto put = [&](const std::string& parent, const std::string& key, const json& v, double wins) {
    server::OrderValues o;
    o.wins = wins;
    store->put(parent, key, v.dump(), o, 0);
  };
  put("allTime", "b", {{"nickname", "さくら"}, {"wins", 5}}, 5);
  put("allTime", "a", {{"nickname", "Ren"}, {"wins", 5}}, 5);
  put("allTime", "c", {{"nickname", "Kai"}, {"wins", 9}}, 9);
  put("allTime", "q\"\\\n\x01z", json::object(), 1);  // a key no player could write, still valid JSON
  put("today/20270115", "z", {{"wins", 1}}, 1);
  // Builds the expected text from the row query, so both ways of reading must agree on the rows,
  // their order and the limit.
  auto byRows = [&](const std::string& parent, int limit) {
    std::string out = "[";
    for (const auto& c : store->lastByField(parent, OrderField::Wins, limit)) {
      if (out.size() > 1) out += ',';
      out += "{\"key\":" + json(c.key).dump() + ",\"value\":" + c.value + "}";
    }
    return out + "]";
  };
  // The limits cover more than the four rows there are, a cut within the list and a single row;
  // the last parent has no rows at all.
  const std::pair<std::string, int> cases[] = {
      {"allTime", 200}, {"allTime", 3}, {"allTime", 1}, {"today/20270115", 5}, {"today/20270116", 5}};
  for (const auto& [parent, limit] : cases) {
    SCOPED_TRACE(parent + " " + std::to_string(limit));
    std::string text = store->lastByFieldJson(parent, OrderField::Wins, limit);
    EXPECT_EQ(text, byRows(parent, limit));
    EXPECT_TRUE(json::accept(text));
  }
  // In order of wins and then key the rows are the odd key (1), a (5), b (5) and c (9), so the
  // last two are b and c. Spelling the text out also pins the format without relying on byRows.
  EXPECT_EQ(store->lastByFieldJson("allTime", OrderField::Wins, 2),
            R"([{"key":"b","value":{"nickname":"さくら","wins":5}},{"key":"c","value":{"nickname":"Kai","wins":9}}])");
  EXPECT_EQ(store->lastByFieldJson("today/20270116", OrderField::Wins, 5), "[]");
}

TEST_P(StoreTest, ManyPutsAtOnceStoreEachValueAsGivenAndTheLastOfANodeWins) {
  store->migrate();
  server::OrderValues o;
  o.wins = 3;
  // The nickname holds characters with a meaning in JSON, SQL strings or PostgreSQL array
  // literals, so a batch that pasted values in without escaping would change or break it.
  const std::string tricky = json{{"nickname", "\"q\\,{}'さ"}, {"wins", 3}}.dump();
  // Key a comes twice under allTime and the later value must win. PostgreSQL refuses an upsert
  // statement that touches the same row twice, so a batch written as one statement has to drop the
  // earlier duplicate first.
  std::vector<server::PutItem> items = {
      {"allTime", "a", R"({"wins":1})", o}, {"allTime", "b", tricky, o}, {"allTime", "a", R"({"wins":2})", o},
      {"today/20270115", "a", "{}", {}}};
  store->putMany(items, 0);
  EXPECT_EQ(store->get("allTime", "a"), R"({"wins":2})");
  EXPECT_EQ(store->get("allTime", "b"), tricky);
  EXPECT_EQ(store->get("today/20270115", "a"), "{}");
  EXPECT_EQ(store->lastByField("allTime", OrderField::Wins, 10).size(), 2u);
  EXPECT_TRUE(store->lastByField("allTime", OrderField::Kills, 10).empty());  // no kills: not ordered by them
}

TEST_P(StoreTest, AccountsThatNeverWroteExpireAndOthersStay) {
  store->migrate();
  store->createAccount("idle", "h1", 1000);
  store->createAccount("player", "h2", 1000);
  store->createAccount("fresh", "h3", 5000);
  // Player is as old as idle, and even this write at 2000 lies before the cutoff of 4000. What
  // spares the account is that it wrote at all, not how recently.
  EXPECT_TRUE(store->putOwn("player", "allTime", "player", "{}", {}, 2000));
  // Only idle goes: it was created at 1000 and never wrote, while fresh was created at 5000, after
  // the cutoff.
  EXPECT_EQ(store->expireIdleAccounts(4000), 1);
  EXPECT_FALSE(store->accountByRefreshHash("h1"));
  EXPECT_EQ(store->accountByRefreshHash("h2"), "player");
  EXPECT_EQ(store->accountByRefreshHash("h3"), "fresh");
  // A write for an account that is gone stores nothing.
  EXPECT_FALSE(store->putOwn("idle", "allTime", "idle", "{}", {}, 6000));
  EXPECT_FALSE(store->get("allTime", "idle"));
  EXPECT_EQ(store->expireIdleAccounts(1'000'000), 1);  // "fresh" in its turn, never "player"
  EXPECT_EQ(store->accountByRefreshHash("h2"), "player");
}

TEST_P(StoreTest, AnalyticsStayWithinTheTotalOldestFirst) {
  store->migrate();
  auto events = [](int n, const std::string& tag) {
    std::vector<server::AnalyticsEvent> v;
    for (int i = 0; i < n; ++i) v.push_back({tag + std::to_string(i), "{}"});
    return v;
  };
  // The last argument caps the events of all accounts together. Three and then four make seven,
  // two over the cap of 5, so two of a's are dropped. Both calls pass the same remaining
  // arguments, so age has to follow from the order of arrival.
  store->appendAnalytics("a", events(3, "a"), {}, 0, 100, 5);
  store->appendAnalytics("b", events(4, "b"), {}, 0, 100, 5);
  EXPECT_EQ(store->analyticsTotal(), 5);
  EXPECT_EQ(store->analyticsEventCount("a"), 1);  // a's two oldest went first
  EXPECT_EQ(store->analyticsEventCount("b"), 4);
}

TEST_P(StoreTest, SeedsGhostsOverEveryCharacterAndWeapon) {
  store->migrate();
  EXPECT_TRUE(server::playerListsEmpty(*store));
  const auto& words = server::builtinBannedWords();
  // 130 ghosts over 13 characters give the ten per character expected below.
  EXPECT_EQ(server::seedGhosts(*store, 130, 1'800'000'000'000, words).written, 130);
  std::set<std::string> weapons, nicknames;
  for (int c = 0; c < 13; ++c) {
    auto rows = store->lastByField("users/activeChara" + std::to_string(c), OrderField::TimeStamp, 100);
    EXPECT_EQ(rows.size(), 10u) << "character " << c;
    for (const auto& r : rows) {
      auto v = json::parse(r.value);
      EXPECT_EQ(v["activeChara"], std::to_string(c));
      std::string nick = v["nickname"];
      // A stored nickname must come through the sanitizer unchanged, as it would if a player had
      // entered it.
      EXPECT_EQ(server::sanitizeNickname(nick, words), nick);
      nicknames.insert(nick);
      weapons.insert(v["realActiveWeapon"].get<std::string>());
      int real = std::stoi(v["realActiveWeapon"].get<std::string>());
      // activeWeapon stops at 4 while realActiveWeapon keeps the true number: a real 7 is stored
      // as "4" beside "7", a real 3 as "3" in both.
      EXPECT_EQ(v["activeWeapon"], std::to_string(real > 4 ? 4 : real));
    }
  }
  EXPECT_EQ(weapons.size(), 9u);
  EXPECT_GT(nicknames.size(), 100u);
  // They have played too, so a fresh cloud's leaderboards are not empty: every ghost has
  // all-time scores, hell stays locked for most, and many have scores for today (UTC).
  auto kills = store->lastByField("allTime", OrderField::Kills, 200);
  ASSERT_EQ(kills.size(), 130u);
  // Rows come in ascending order, so front has the fewest kills and back the most. The strict
  // comparison fails if all ghosts were given the same score.
  EXPECT_LT(json::parse(kills.front().value)["kills"].get<int>(), json::parse(kills.back().value)["kills"].get<int>());
  int locked = 0;
  // A negative winsInHell means hell is still locked, so each such record adds one.
  for (const auto& r : kills) locked += json::parse(r.value)["winsInHell"].get<int>() < 0;
  EXPECT_GT(locked, 30);
  EXPECT_LT(locked, 130);
  // The seeding time of 1'800'000'000'000 ms falls on 15 January 2027 at 08:00 UTC, which gives
  // this list its date.
  auto today = store->lastByField("today/20270115", OrderField::Kills, 200);
  EXPECT_GT(today.size(), 40u);
  EXPECT_LT(today.size(), 130u);
  EXPECT_FALSE(server::playerListsEmpty(*store));
  // Seeding again refreshes the same ghosts rather than adding more.
  server::seedGhosts(*store, 130, 1'800'000'100'000, words);
  EXPECT_EQ(store->lastByField("users/activeChara0", OrderField::TimeStamp, 100).size(), 10u);

}

// Under a word list that refuses even the fallback names, what is refused is reported and
// nothing of a refused ghost is stored.
TEST(Seeding, ReportsWhatWasRefused) {
  auto store = server::openStore("sqlite::memory:", "");
  store->migrate();
  auto report = server::seedGhosts(*store, 200, 1'800'000'000'000, {"i", "a"});
  EXPECT_GT(report.refused, 0);
  EXPECT_GT(report.written, 0);
  EXPECT_LT(report.written, 200);
  // Stops the test on an empty list, since reasons[0] is read below.
  ASSERT_FALSE(report.reasons.empty());
  // The report keeps a handful of reasons as a sample, however many ghosts were refused.
  EXPECT_LE(report.reasons.size(), 5u);
  EXPECT_NE(report.reasons[0].find("'nickname' is not allowed"), std::string::npos) << report.reasons[0];
  // A reason starts with the ghost's key and a colon, so the text before the first colon is the
  // key to look up.
  const std::string ghost = report.reasons[0].substr(0, report.reasons[0].find(':'));
  EXPECT_FALSE(store->get("allTime", ghost));
  int stored = 0;
  for (int c = 0; c < 13; ++c)
    stored += static_cast<int>(store->lastByField("users/activeChara" + std::to_string(c), OrderField::TimeStamp, 1000).size());
  // The limit of 1000 lies above the 200 ghosts asked for, so no list is cut short and the sum is
  // the number of user records really stored.
  EXPECT_EQ(stored, report.written);
}

// Every nickname a large seeding generates passes the record check.
TEST(Seeding, EveryGeneratedNicknamePassesTheRecordCheck) {
  const auto& words = server::builtinBannedWords();
  // The nicknames of a 100 000-ghost seeding, in interleaved slices checked side by side.
  constexpr int kGhosts = 100000;
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
  // thread, and otherwise stops at four.
  const int slices = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  std::atomic<bool> failed{false};
  std::vector<std::thread> checkers;
  for (int slice = 0; slice < slices; ++slice)
    checkers.emplace_back([&, slice] {
      // With four slices, slice 1 checks 1, 5, 9 and so on, so together the slices cover each
      // index once. The shared flag ends all of them soon after the first failure.
      for (int i = slice; i < kGhosts && !failed; i += slices) {
        const std::string nick = server::ghostNickname(i, words);
        server::OrderValues order;
        auto why = server::validateRecord({server::NodeKind::AllTimeRecord, "allTime", "g", ""},
                                          json{{"nickname", nick}, {"wins", 1}, {"kills", 1}, {"winsInHell", -1},
                                               {"updatedAt", "x"}},
                                          words, order);
        // exchange returns the old value, so only the first thread to fail reports, even if
        // several fail at the same moment.
        if (why && !failed.exchange(true)) ADD_FAILURE() << i << " " << nick << ": " << *why;
      }
    });
  // The threads hold references to locals of this test, and destroying a thread that was not
  // joined ends the program.
  for (auto& c : checkers) c.join();
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST(StoreSchema, RefusesASchemaNewerThanTheServer) {
  TempDir dir;
  const std::string file = dir.path + "/store.db";
  // The temporary store is closed at the end of this statement, before the raw connection below
  // edits the same file.
  server::openStore("sqlite:" + file, "")->migrate();
  server::sql::openSqlite(file)->script("UPDATE schema_version SET version = version + 1");
  EXPECT_THROW(server::openStore("sqlite:" + file, "")->migrate(), server::StoreError);
}

// A store as the first schema left it: the upgrade marks the accounts that own a record as
// writers, so expiry never takes them.
TEST(StoreSchema, UpgradeKeepsAccountsThatAlreadyWrote) {
  TempDir dir;
  const std::string file = dir.path + "/store.db";
  // The accounts table here has no mark for having written, so the upgrade must work it out from
  // the nodes whose key is an account's uid. Veteran has such a node and idle has none; configs is
  // a node that belongs to no account.
  server::sql::openSqlite(file)->script(R"(
CREATE TABLE nodes(parent TEXT NOT NULL, node_key TEXT NOT NULL, node_value TEXT NOT NULL,
  ord_timestamp REAL, ord_wins REAL, ord_kills REAL, ord_wins_in_hell REAL, updated_ms INTEGER NOT NULL,
  PRIMARY KEY(parent, node_key));
CREATE INDEX nodes_by_timestamp ON nodes(parent, ord_timestamp, node_key);
CREATE INDEX nodes_by_wins ON nodes(parent, ord_wins, node_key);
CREATE INDEX nodes_by_kills ON nodes(parent, ord_kills, node_key);
CREATE INDEX nodes_by_wins_in_hell ON nodes(parent, ord_wins_in_hell, node_key);
CREATE TABLE accounts(uid TEXT PRIMARY KEY, refresh_hash TEXT NOT NULL UNIQUE, created_ms INTEGER NOT NULL);
CREATE TABLE schema_version(version INTEGER NOT NULL);
INSERT INTO schema_version VALUES(1);
INSERT INTO accounts VALUES('veteran', 'h1', 0), ('idle', 'h2', 0);
INSERT INTO nodes VALUES('today/20270115', 'veteran', '{"wins":3}', NULL, 3, 1, NULL, 0);
INSERT INTO nodes VALUES('', 'configs', '{}', NULL, NULL, NULL, NULL, 0);
)");
  auto store = server::openStore("sqlite:" + file, "");
  EXPECT_EQ(store->migrate(), server::latestSchemaVersion());
  // Both accounts were created at 0, long before this cutoff, so only the mark set by the upgrade
  // tells them apart.
  EXPECT_EQ(store->expireIdleAccounts(1'000'000), 1);
  EXPECT_EQ(store->accountByRefreshHash("h1"), "veteran");
  EXPECT_FALSE(store->accountByRefreshHash("h2"));
  EXPECT_EQ(store->lastByFieldJson("today/20270115", OrderField::Wins, 10), R"([{"key":"veteran","value":{"wins":3}}])");
}

// Catching the error by hand gives access to its message, which has to name the problem and not
// merely be thrown.
TEST(StoreSchema, UnknownStoreUrlIsAClearError) {
  try {
    server::openStore("mysql://x", "");
    FAIL() << "accepted an unknown store";
  } catch (const server::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("unknown store"), std::string::npos);
  }
}

TEST(EmbeddedServer, SeedsAnEmptyStoreOnceAndKeepsPlayers) {
  TempDir dir;
  server::ServerOptions o;
  o.dataDir = dir.path;
  o.log = [](const std::string&) {};
  {
    // The block ends the first server before the second opens the same data directory, as in a
    // restart.
    server::EmbeddedServer s(o);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.baseUrl(), "http://127.0.0.1:" + std::to_string(s.port()));
    EXPECT_EQ(s.store().lastByField("users/activeChara5", OrderField::TimeStamp, 100).size(), 10u);
    // Removing one ghost makes a second seeding visible: it would bring the count back to ten,
    // while a store left alone keeps nine.
    s.store().remove("users/activeChara5", "ghost00005");
  }
  server::EmbeddedServer again(o);
  ASSERT_TRUE(again.start());
  EXPECT_EQ(again.store().lastByField("users/activeChara5", OrderField::TimeStamp, 100).size(), 9u);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path + "/token-secret").c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be 0600, so only the file's owner can
  // read or write the secret.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EmbeddedServer, APortInUseIsNotShared) {
  server::ServerOptions o;
  o.store = "sqlite::memory:";
  o.ghostsWhenEmpty = 0;
  o.log = [](const std::string&) {};
  server::EmbeddedServer first(o);
  ASSERT_TRUE(first.start());
  // The second server asks for the very port the first is listening on. Socket options such as
  // SO_REUSEPORT can let two listeners split one port's connections on Linux, so start has to fail
  // instead.
  o.port = first.port();
  server::EmbeddedServer second(o);
  std::string err;
  EXPECT_FALSE(second.start(&err));
  EXPECT_NE(err.find("cannot listen"), std::string::npos) << err;
}

TEST(EmbeddedServer, ReportsAStoreItCannotOpen) {
  server::ServerOptions o;
  // SQLite creates a missing database file but not a missing directory, so this path cannot be
  // opened.
  o.store = "sqlite:/nonexistent-dir/x/store.db";
  o.log = [](const std::string&) {};
  server::EmbeddedServer s(o);
  std::string err;
  EXPECT_FALSE(s.start(&err));
  EXPECT_NE(err.find("store"), std::string::npos) << err;
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// Server processes keep nothing of their own: two of them on one store and one data
// directory (the token secret) answer for each other.
TEST(SharedStore, TwoServersServeOneStore) {
  TempDir shared;
  std::vector<std::string> stores = {"sqlite:" + shared.path + "/store.db"};
  std::unique_ptr<StoreTarget> pg;
  if (!pgUrl().empty()) {
    pg = std::make_unique<StoreTarget>("postgres");
    stores.push_back(pg->url);
  }
  for (const auto& url : stores) {
    SCOPED_TRACE(url);
    server::ServerOptions o;
    // Both servers read the token secret from this directory; with separate ones, b would refuse
    // the tokens that a signs.
    o.dataDir = shared.path;
    o.store = url;
    o.ghostsWhenEmpty = 0;
    o.log = [](const std::string&) {};
    server::EmbeddedServer a(o), b(o);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    HttpClient ca(a.baseUrl()), cb(b.baseUrl());
    auto signIn = ca.Post("/v1/auth/anonymous", "{}", "application/json");
    ASSERT_TRUE(signIn);
    json acc = json::parse(signIn->body);
    Headers auth{{"Authorization", "Bearer " + acc["idToken"].get<std::string>()}};
    json rec = {{"nickname", "Kaito"}, {"wins", 3}, {"kills", 4}, {"updatedAt", "x"}};
    // The account was made through a and is written through b, so b must accept a's token and find
    // the account in the store, with nothing of it in its own memory.
    auto put = cb.Put("/v1/db/today/20270115/" + acc["uid"].get<std::string>(), auth, rec.dump(),
                      "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    auto list = ca.Get("/v1/db/today/20270115?orderBy=wins&limitToLast=10", auth);
    ASSERT_TRUE(list);
    // No ghosts are seeded and nobody else has written, so the first row is the record just put.
    EXPECT_EQ(json::parse(list->body)[0]["value"], rec);
    auto refresh = cb.Post("/v1/auth/token", json{{"refreshToken", acc["refreshToken"]}}.dump(),
                           "application/json");
    ASSERT_TRUE(refresh);
    EXPECT_EQ(json::parse(refresh->body)["uid"], acc["uid"]);
  }
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// A store that fails under a running server: requests get a clear 503, the server stays up.
TEST(SharedStore, AFailingStoreAnswersUnavailable) {
  TempDir shared;
  std::vector<std::string> stores = {"sqlite:" + shared.path + "/store.db"};
  std::unique_ptr<StoreTarget> pg;
  if (!pgUrl().empty()) {
    pg = std::make_unique<StoreTarget>("postgres");
    stores.push_back(pg->url);
  }
  for (const auto& url : stores) {
    SCOPED_TRACE(url);
    Harness h(url);
    Account a = h.signIn();
    const std::string path = "/v1/db/allTime/" + a.uid;
    const std::string rec = R"({"nickname":"Ren","wins":1,"kills":1,"winsInHell":0,"updatedAt":"x"})";
    // This write succeeds before the table goes, so the 503 below can only come from the failing
    // store and not from a bad path, token or record.
    ASSERT_EQ(h.call("PUT", path, a.idToken, rec).status, 200);
    // The prefix "sqlite:" is seven characters long, so substr(7) leaves the bare file path; a
    // PostgreSQL URL is used whole.
    auto admin = url.rfind("sqlite:", 0) == 0 ? server::sql::openSqlite(url.substr(7))
                                               : server::sql::openPostgres(url);
    admin->script("DROP TABLE nodes");
    Reply put = h.call("PUT", path, a.idToken, rec);
    EXPECT_EQ(put.status, 503);
    EXPECT_EQ(put.body["error"], "unavailable");
    EXPECT_EQ(h.call("GET", "/v1/db/allTime?orderBy=wins&limitToLast=5", a.idToken).status, 503);
    // Signing in left the accounts table alone and the date needs no nodes, so this request still
    // succeeds and shows that the server outlived the errors.
    EXPECT_EQ(h.call("GET", "/app/date", a.idToken).status, 200);
  }
}

}  // namespace
}  // namespace servertest
