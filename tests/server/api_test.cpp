// The HTTP API against the real server on loopback, on both stores.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "server/sql.h"
#include "server/tokens.h"
#include "support.h"

namespace servertest {
namespace {

// Builds a valid character record. The ids are sent as strings, and activeWeapon is capped at 4
// while realActiveWeapon keeps the true number: weapon 6 gives "4" and "6". The time stamp stays a
// number.
json userRec(const std::string& nick, int chara, int weapon, std::int64_t ts) {
  return {{"nickname", nick},
          {"activeChara", std::to_string(chara)},
          {"activeWeapon", std::to_string(weapon > 4 ? 4 : weapon)},
          {"realActiveWeapon", std::to_string(weapon)},
          {"timeStamp", ts}};
}
json allTimeRec(const std::string& nick, int wins, int kills, int hell) {
  return {{"nickname", nick}, {"wins", wins}, {"kills", kills}, {"winsInHell", hell},
          {"updatedAt", "2027/01/15 10:00:00"}};
}
// Has no winsInHell, unlike the all-time record; the daily lists have no board for it.
json todayRec(const std::string& nick, int wins, int kills) {
  return {{"nickname", nick}, {"wins", wins}, {"kills", kills}, {"updatedAt", "2027/01/15 10:00:00"}};
}

// Everything a refused request could have touched.
std::string snapshot(server::Store& s) {
  using server::OrderField;
  std::string out;
  auto add = [&](const std::string& parent, OrderField f) {
    // The limit of 1000 is far above what a test that compares snapshots writes, so the lists come
    // back whole.
    for (const auto& c : s.lastByField(parent, f, 1000)) out += parent + "/" + c.key + "=" + c.value + "\n";
  };
  for (int c = 0; c < 13; ++c) add("users/activeChara" + std::to_string(c), OrderField::TimeStamp);
  // The same records are listed once for each field they can be ordered by, so a changed order
  // value would show even if the stored text stayed the same.
  for (auto f : {OrderField::Wins, OrderField::Kills, OrderField::WinsInHell}) add("allTime", f);
  for (auto f : {OrderField::Wins, OrderField::Kills}) add("today/20270115", f);
  out += "configs=" + s.get("", "configs").value_or("none");
  return out;
}

// Runs each test once for every store named at the instantiation below. The target supplies the
// store's address and the harness runs a server on it. The harness is declared after the target,
// so it is destroyed first and the server is gone before the store it uses is released.
class ApiTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    target = std::make_unique<StoreTarget>(GetParam());
    // Skipping in SetUp() also keeps the test body from running, so no test sees the harness
    // pointer while it is still null.
    if (!target->available())
      GTEST_SKIP() << "ZANMORA_TEST_PG_URL is not set; PostgreSQL tests skipped";
    h = std::make_unique<Harness>(target->url, options());
  }
  // Limits have their own tests; here many sign-ins come from one address at one instant.
  virtual server::ServerOptions options() {
    server::ServerOptions o;
    // The test clock stands still unless a test moves it, so a bucket that refills by that clock
    // would never recover during, say, the 250 sign-ins of the ordered query test.
    o.rate.perSecond = 0;
    return o;
  }
  // Reads the signing secret from the running server's own directory, so that a test can make
  // tokens with a genuine signature but with times of its choice.
  std::string secret() {
    std::ifstream in(h->dir.path + "/token-secret");
    std::string s;
    std::getline(in, s);
    return s;
  }
  std::unique_ptr<StoreTarget> target;
  std::unique_ptr<Harness> h;
};

TEST_P(ApiTest, AnonymousAccountSurvivesTokenRefresh) {
  Account a = h->signIn();
  EXPECT_FALSE(a.uid.empty());
  EXPECT_NE(a.idToken, a.refreshToken);
  Reply d = h->call("GET", "/app/date", a.idToken);
  ASSERT_EQ(d.status, 200) << d.raw;
  // The answer must equal the harness clock exactly, which shows that the server takes its time
  // from there and not from the system.
  EXPECT_EQ(d.body["timestamp"], h->nowMs.load());

  // The refresh call carries no bearer token; the refresh token in the body is enough, as it must
  // be once the id token has run out.
  Reply r = h->call("POST", "/v1/auth/token", "", json{{"refreshToken", a.refreshToken}}.dump());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["uid"], a.uid);
  EXPECT_EQ(r.body["expiresIn"], 3600);
  // The fresh token writes the same player's records.
  ASSERT_EQ(h->call("PUT", "/v1/db/allTime/" + a.uid, r.body["idToken"], allTimeRec("Taro", 1, 2, 0).dump())
                .status,
            200);

  // A well-formed request with an unknown token is a failed sign-in (401), while a body that is
  // not JSON is a bad request (400).
  EXPECT_EQ(h->call("POST", "/v1/auth/token", "", R"({"refreshToken":"nope"})").status, 401);
  EXPECT_EQ(h->call("POST", "/v1/auth/token", "", "garbage").status, 400);
  EXPECT_NE(h->signIn().uid, a.uid);
}

TEST_P(ApiTest, TokensExpire) {
  Account a = h->signIn();
  // A token lives 3600 seconds and the end is exclusive: it still works at 3599 s and is refused
  // at exactly 3600 s.
  h->nowMs += 3599 * 1000;
  EXPECT_EQ(h->call("GET", "/app/date", a.idToken).status, 200);
  h->nowMs += 1000;
  Reply r = h->call("GET", "/app/date", a.idToken);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body["error"], "invalid_token");
}

TEST_P(ApiTest, RecordsReadReplaceRemove) {
  Account a = h->signIn();
  const std::string path = "/v1/db/users/activeChara3/" + a.uid;
  // Reading a record that does not exist answers JSON null, not an error.
  EXPECT_EQ(h->call("GET", path, a.idToken).raw, "null");
  // Weapon 6 gives an activeWeapon of "4" beside a realActiveWeapon of "6", so the round trip
  // covers a record where the two differ. The time stamp needs more than 32 bits.
  json rec = userRec("さくら", 3, 6, 1'700'000'000'000);
  Reply put = h->call("PUT", path, a.idToken, rec.dump());
  ASSERT_EQ(put.status, 200) << put.raw;
  EXPECT_EQ(h->call("GET", path, a.idToken).body, rec);
  rec["realActiveWeapon"] = "2";
  rec["activeWeapon"] = "2";
  // The second PUT replaces the whole record, so the read must match the changed one field by
  // field.
  ASSERT_EQ(h->call("PUT", path, a.idToken, rec.dump()).status, 200);
  EXPECT_EQ(h->call("GET", path, a.idToken).body, rec);
  // Another player reads it (the opponent pool) but cannot remove it.
  Account b = h->signIn();
  EXPECT_EQ(h->call("GET", path, b.idToken).body, rec);
  EXPECT_EQ(h->call("DELETE", path, b.idToken).status, 403);
  EXPECT_EQ(h->call("DELETE", path, a.idToken).status, 200);
  EXPECT_EQ(h->call("GET", path, a.idToken).raw, "null");
  EXPECT_EQ(h->call("DELETE", path, a.idToken).status, 200);  // already gone: still fine
}

TEST_P(ApiTest, OrderedQueryAnswersLastNAscending) {
  // 250 players on one day; the board asks for the top 200 by kills.
  std::vector<Account> players;
  for (int i = 0; i < 250; ++i) players.push_back(h->signIn());
  // 7 and 100 share no factor, so each run of 100 players gets every kill count from 1 to 100
  // once. With 250 players each count occurs two or three times.
  for (int i = 0; i < 250; ++i) {
    // Kills repeat every 100 so equal scores occur; wins run the other way.
    json rec = todayRec("p" + std::to_string(i), 250 - i, (i * 7) % 100 + 1);
    ASSERT_EQ(h->call("PUT", "/v1/db/today/20270115/" + players[i].uid, players[i].idToken, rec.dump()).status, 200);
  }
  // The field name is sent in quotes here and bare in the wins query below; both forms are
  // accepted.
  Reply r = h->call("GET", "/v1/db/today/20270115?orderBy=%22kills%22&limitToLast=200", players[0].idToken);
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_TRUE(r.body.is_array());
  ASSERT_EQ(r.body.size(), 200u);
  std::vector<int> all;
  for (int i = 0; i < 250; ++i) all.push_back((i * 7) % 100 + 1);
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < 200; ++i) {
    const json& row = r.body[i];
    ASSERT_TRUE(row["key"].is_string());
    // The expected counts are sorted upwards, so the top 200 of 250 begin at index 50. Only the
    // kills are compared, because this test sets no rule for the order of players with equal
    // scores.
    EXPECT_EQ(row["value"]["kills"].get<int>(), all[50 + i]) << "row " << i;
  }
  // Player i has 250 - i wins, so the last three rows are 248, 249 and 250, and the best one,
  // player 0, comes last.
  Reply w = h->call("GET", "/v1/db/today/20270115?orderBy=wins&limitToLast=3", players[0].idToken);
  ASSERT_EQ(w.body.size(), 3u);
  EXPECT_EQ(w.body[0]["value"]["wins"], 248);
  EXPECT_EQ(w.body[2]["value"]["wins"], 250);
  EXPECT_EQ(w.body[2]["key"], players[0].uid);
  // Another day's list is separate.
  EXPECT_EQ(h->call("GET", "/v1/db/today/20270116?orderBy=wins&limitToLast=3", players[0].idToken).raw, "[]");
}

// Boards are kept between reads, yet every write shows in the next read, whoever made it: this
// server, or another server or the operator's command line on the same store.
TEST_P(ApiTest, BoardsShowEveryWriteAtOnce) {
  const bool sqlite = GetParam() == "sqlite";
  // This replaces the harness made in SetUp(), so it has to come before the sign-ins: the accounts
  // and tokens belong to the server that issued them.
  if (sqlite) h = std::make_unique<Harness>("", options());  // a file that others can open too
  Account a = h->signIn(), b = h->signIn();
  // Two connections, which the server serves on different threads: each keeps what it read.
  HttpClient second(h->server->baseUrl());
  // Reads the board over both connections and demands the same bytes from each, then returns the
  // keys with the fewest wins first. Every check below therefore tests both connections at once.
  auto board = [&] {
    const std::string path = "/v1/db/allTime?orderBy=wins&limitToLast=10";
    Reply r = h->call("GET", path, a.idToken);
    EXPECT_EQ(r.status, 200) << r.raw;
    auto other = second.Get(path, {{"Authorization", "Bearer " + a.idToken}});
    EXPECT_TRUE(other && other->body == r.raw) << (other ? other->body : "no answer");
    std::vector<std::string> keys;
    for (const json& row : r.body) keys.push_back(row["key"]);
    return keys;
  };
  auto put = [&](const Account& who, int wins) {
    // ASSERT_EQ leaves only this lambda when it fails, and it needs a function that returns
    // nothing; the board check after each call would then report the missing write as well.
    ASSERT_EQ(h->call("PUT", "/v1/db/allTime/" + who.uid, who.idToken, allTimeRec("P", wins, 1, 0).dump()).status, 200);
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(board(), Keys{});
  put(a, 5);
  EXPECT_EQ(board(), Keys{a.uid});
  // Nothing was written since the last read, so this one may come from the kept answer and must be
  // the same.
  EXPECT_EQ(board(), Keys{a.uid});
  put(b, 9);
  EXPECT_EQ(board(), (Keys{a.uid, b.uid}));
  // Player a goes from 5 wins to 12 and passes b's 9, so the two keys change places without a new
  // record being added.
  put(a, 12);
  EXPECT_EQ(board(), (Keys{b.uid, a.uid}));
  ASSERT_EQ(h->call("DELETE", "/v1/db/allTime/" + b.uid, b.idToken).status, 200);
  EXPECT_EQ(board(), Keys{a.uid});

  // Another writer: this server hears of it from the store (PostgreSQL's notification may
  // take a moment to arrive; SQLite tells at once).
  auto other = server::openStore(sqlite ? "" : target->url, h->dir.path);
  // Runs a write through the second store, then waits until this server's store reports a new
  // version. The version is read before the write, because a notice that arrives during it would
  // otherwise be missed. After 10 seconds the wait gives up, and the board check that follows
  // decides.
  auto otherWrites = [&](const std::function<void()>& write) {
    const std::int64_t before = h->store().nodesVersion();
    write();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (h->store().nodesVersion() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  };
  server::OrderValues order;
  order.wins = 30;
  order.kills = 1;
  otherWrites([&] { other->put("allTime", "ghost", allTimeRec("Ghost", 30, 1, 0).dump(), order, h->nowMs); });
  EXPECT_EQ(board(), (Keys{a.uid, "ghost"}));
  // The batch write has to raise the version just as a single put does. With 1 win, ghost2 goes to
  // the front, before a with 12 and ghost with 30.
  otherWrites([&] {
    other->putMany({{"allTime", "ghost2", allTimeRec("Ghost", 1, 1, 0).dump(), {std::nullopt, 1.0, 1.0, 0.0}}},
                   h->nowMs);
  });
  EXPECT_EQ(board(), (Keys{"ghost2", a.uid, "ghost"}));
  otherWrites([&] { other->remove("allTime", "ghost"); });
  EXPECT_EQ(board(), (Keys{"ghost2", a.uid}));
}

// A PostgreSQL server that stops hearing the others' writes keeps no answer until it hears
// again: a write made meanwhile shows in its next board.
TEST_P(ApiTest, BoardsOfAServerDeafToTheOthersAreReadAfresh) {
  if (GetParam() != "postgres") GTEST_SKIP() << "SQLite tells of every commit without a connection to lose";
  Account a = h->signIn();
  auto board = [&] {
    Reply r = h->call("GET", "/v1/db/allTime?orderBy=wins&limitToLast=10", a.idToken);
    std::vector<std::string> keys;
    for (const json& row : r.body) keys.push_back(row["key"]);
    return keys;
  };
  ASSERT_EQ(h->call("PUT", "/v1/db/allTime/" + a.uid, a.idToken, allTimeRec("P", 5, 1, 0).dump()).status, 200);
  // This read gives the server an answer it could keep. The later check then fails if that answer
  // is served again after the listener is lost.
  EXPECT_EQ(board(), std::vector<std::string>{a.uid});
  // Ends only the database connection on which this store listens, found by an application name
  // that includes the test's own schema; other connections to the same database go on working.
  server::sql::openPostgres(target->url)
      ->query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1",
              {"zanmora listener " + target->schema});
  // Deaf, the store answers a number of its own for every call (until it listens again).
  bool deaf = false;
  // The connection may take a moment to be seen as lost, so this polls. Two calls in a row
  // normally give the same number; once they differ, no kept answer can match the current version.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !deaf && std::chrono::steady_clock::now() < until;)
    deaf = h->store().nodesVersion() != h->store().nodesVersion();
  ASSERT_TRUE(deaf);
  auto other = server::openStore(target->url, "");
  server::OrderValues order;
  order.wins = 30;
  order.kills = 1;
  other->put("allTime", "ghost", allTimeRec("Ghost", 30, 1, 0).dump(), order, h->nowMs);
  EXPECT_EQ(board(), (std::vector<std::string>{a.uid, "ghost"}));
}

TEST_P(ApiTest, RefusedRequestsChangeNothing) {
  Account me = h->signIn();
  Account other = h->signIn();
  const std::string mine = "/v1/db/allTime/" + me.uid;
  // These two records give the refused requests something to spoil. The rejected all-time bodies
  // mostly claim 6 wins where 5 are stored, so a write that slipped through would change the
  // snapshot.
  ASSERT_EQ(h->call("PUT", mine, me.idToken, allTimeRec("Taro", 5, 9, 0).dump()).status, 200);
  ASSERT_EQ(h->call("PUT", "/v1/db/users/activeChara2/" + me.uid, me.idToken, userRec("Taro", 2, 1, 5).dump())
                .status,
            200);

  const std::int64_t nowS = h->nowMs / 1000;
  // One signer uses the server's own secret and the other a made-up one. The expired token is
  // signed correctly and fails by its times alone, having ended an hour ago; the forged one has
  // good times and fails by its signature.
  server::TokenSigner real(secret()), fake(std::string(64, 'x'));
  std::string forged = fake.sign(me.uid, nowS, nowS + 3600);
  std::string expired = real.sign(me.uid, nowS - 7200, nowS - 3600);
  // Our header and signature around another player's payload.
  std::string otherPayload = fake.sign(other.uid, nowS, nowS + 3600);
  // Returns the dot-separated piece with index i. For "h.p.s" and i = 1 the loop moves a to 2 and
  // the result is "p". For the last piece find() returns npos, and substr() cuts the huge length
  // down to the end of the string.
  auto part = [](const std::string& t, int i) {
    size_t a = 0;
    for (int k = 0; k < i; ++k) a = t.find('.', a) + 1;
    return t.substr(a, t.find('.', a) - a);
  };
  // Its case below writes to the other player's path, so the uid would match the payload and only
  // the signature check can refuse it.
  std::string tampered = part(me.idToken, 0) + "." + part(otherPayload, 1) + "." + part(me.idToken, 2);
  // Keeps the genuine payload but ends in a dot, so the signature part is empty.
  std::string noneAlg = "eyJhbGciOiJub25lIn0." + part(me.idToken, 1) + ".";
  // The same signature bytes spelled otherwise: the last character's two unused bits set.
  const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string respelled = me.idToken;
  // Flipping the lowest bit of the index picks the neighbour in the alphabet: 'A' (0) becomes 'B'
  // (1) and back. A decoder that ignores the spare bits would read the same signature, so the
  // server has to refuse the spelling itself.
  respelled.back() = b64[b64.find(respelled.back()) ^ 1];

  // 10,240 bytes fit within the body limit, so the case is answered by the nickname rule with 400
  // and not by the size check with 413.
  std::string tenKb(10 * 1024, 'a');
  // Each of these three starts as a complete, valid record and gets a single change, so only the
  // set of field names can be the reason for the refusal.
  json extra = allTimeRec("Taro", 6, 9, 0);
  extra["isAdmin"] = true;
  json sqlField = allTimeRec("Taro", 6, 9, 0);
  sqlField["wins) VALUES(1);DROP TABLE nodes;--"] = 1;
  json missing = allTimeRec("Taro", 6, 9, 0);
  missing.erase("kills");

  struct Case {
    const char* name;
    std::string method, path, token, body;
    int status;
  };
  const std::string t = me.idToken;
  // The rows go from token to path to body. A refused path answers 403 whatever the body holds, as
  // with "{}" sent to a whole list; activeChara13 is refused as a path, while a body that
  // disagrees with a valid path gets 400. The oversized body is a valid record behind 20 KB of
  // spaces, so its size alone is at fault. The banned word is refused by the built-in list, as no
  // configs are stored here.
  const Case cases[] = {
      {"no token", "PUT", mine, "", allTimeRec("Taro", 6, 9, 0).dump(), 401},
      {"forged token", "PUT", mine, forged, allTimeRec("Taro", 6, 9, 0).dump(), 401},
      {"expired token", "PUT", mine, expired, allTimeRec("Taro", 6, 9, 0).dump(), 401},
      {"tampered token", "PUT", "/v1/db/allTime/" + other.uid, tampered, allTimeRec("X", 6, 9, 0).dump(), 401},
      {"unsigned token", "PUT", mine, noneAlg, allTimeRec("Taro", 6, 9, 0).dump(), 401},
      {"respelled token", "PUT", mine, respelled, allTimeRec("Taro", 6, 9, 0).dump(), 401},
      {"garbage token", "GET", "/v1/db/configs", "a.b.c", "", 401},
      {"another player's uid", "PUT", "/v1/db/allTime/" + other.uid, t, allTimeRec("X", 6, 9, 0).dump(), 403},
      {"another player's day", "PUT", "/v1/db/today/20270115/" + other.uid, t, todayRec("X", 1, 1).dump(), 403},
      {"another player's delete", "DELETE", "/v1/db/users/activeChara2/" + other.uid, t, "", 403},
      {"configs is read-only", "PUT", "/v1/db/configs", t, R"({"bannedWords":""})", 403},
      {"configs delete", "DELETE", "/v1/db/configs", t, "", 403},
      {"whole list", "PUT", "/v1/db/allTime", t, "{}", 403},
      {"whole list delete", "DELETE", "/v1/db/today/20270115", t, "", 403},
      {"unknown path", "PUT", "/v1/db/accounts/" + me.uid, t, "{}", 403},
      {"unknown read", "GET", "/v1/db/users", t, "", 403},
      {"parent step", "GET", "/v1/db/allTime/..", t, "", 403},
      {"encoded parent step", "PUT", "/v1/db/allTime/%2e%2e/configs", t, "{}", 403},
      {"sql in a key", "PUT", "/v1/db/allTime/x'%3BDROP%20TABLE%20nodes%3B--", t, allTimeRec("T", 1, 1, 0).dump(), 403},
      {"nul in a key", "PUT", "/v1/db/allTime/" + me.uid + "%00x", t, allTimeRec("T", 1, 1, 0).dump(), 403},
      {"character outside the catalogue", "PUT", "/v1/db/users/activeChara13/" + me.uid, t,
       userRec("Taro", 12, 1, 5).dump(), 403},
      {"bad date key", "PUT", "/v1/db/today/20271332/" + me.uid, t, todayRec("Taro", 1, 1).dump(), 403},
      {"not json", "PUT", mine, t, "{nickname:", 400},
      {"not an object", "PUT", mine, t, "[1,2]", 400},
      {"deeply nested body", "PUT", mine, t, std::string(15000, '['), 400},
      {"deeply nested field", "PUT", mine, t,
       R"({"nickname":"Taro","wins":)" + std::string(7000, '[') + std::string(7000, ']') + "}", 400},
      {"wrong type", "PUT", mine, t, R"({"nickname":"Taro","wins":"6","kills":9,"winsInHell":0,"updatedAt":"x"})", 400},
      {"nickname not a string", "PUT", mine, t, R"({"nickname":7,"wins":6,"kills":9,"winsInHell":0,"updatedAt":"x"})", 400},
      {"extra field", "PUT", mine, t, extra.dump(), 400},
      {"sql in a field name", "PUT", mine, t, sqlField.dump(), 400},
      {"missing field", "PUT", mine, t, missing.dump(), 400},
      {"10 kB nickname", "PUT", mine, t, allTimeRec(tenKb, 6, 9, 0).dump(), 400},
      {"11-character nickname", "PUT", mine, t, allTimeRec("abcdefghijk", 6, 9, 0).dump(), 400},
      {"empty nickname", "PUT", mine, t, allTimeRec("", 6, 9, 0).dump(), 400},
      {"nickname with a space", "PUT", mine, t, allTimeRec("Ta ro", 6, 9, 0).dump(), 400},
      {"nickname with emoji", "PUT", mine, t, allTimeRec("Taro\xF0\x9F\x98\x80", 6, 9, 0).dump(), 400},
      {"banned word in nickname", "PUT", mine, t, allTimeRec("宣伝Taro", 6, 9, 0).dump(), 400},
      {"all-time wins above cap", "PUT", mine, t, allTimeRec("Taro", 10000000, 9, 0).dump(), 400},
      {"negative kills", "PUT", mine, t, allTimeRec("Taro", 6, -1, 0).dump(), 400},
      {"hell wins below -1", "PUT", mine, t, allTimeRec("Taro", 6, 9, -2).dump(), 400},
      {"fractional wins", "PUT", mine, t, R"({"nickname":"Taro","wins":6.5,"kills":9,"winsInHell":0,"updatedAt":"x"})", 400},
      {"today wins above cap", "PUT", "/v1/db/today/20270115/" + me.uid, t, todayRec("Taro", 1441, 1).dump(), 400},
      {"today kills above cap", "PUT", "/v1/db/today/20270115/" + me.uid, t, todayRec("Taro", 1, 14401).dump(), 400},
      {"activeChara differs from path", "PUT", "/v1/db/users/activeChara2/" + me.uid, t, userRec("Taro", 3, 1, 5).dump(), 400},
      {"weapon outside the catalogue", "PUT", "/v1/db/users/activeChara2/" + me.uid, t, userRec("Taro", 2, 9, 5).dump(), 400},
      {"weapon with leading zero", "PUT", "/v1/db/users/activeChara2/" + me.uid, t,
       R"({"nickname":"Taro","activeChara":"2","activeWeapon":"01","timeStamp":5})", 400},
      {"negative time stamp", "PUT", "/v1/db/users/activeChara2/" + me.uid, t, userRec("Taro", 2, 1, -5).dump(), 400},
      {"oversized body", "PUT", mine, t, std::string(20 * 1024, ' ') + allTimeRec("Taro", 6, 9, 0).dump(), 413},
      {"query on a record", "GET", mine + "?orderBy=wins&limitToLast=5", t, "", 400},
      {"list without query", "GET", "/v1/db/allTime", t, "", 400},
      {"order by an unindexed field", "GET", "/v1/db/allTime?orderBy=nickname&limitToLast=5", t, "", 400},
      {"sql in orderBy", "GET", "/v1/db/allTime?orderBy=wins%3BDROP%20TABLE%20nodes&limitToLast=5", t, "", 400},
      {"today has no hell board", "GET", "/v1/db/today/20270115?orderBy=winsInHell&limitToLast=5", t, "", 400},
      {"limit zero", "GET", "/v1/db/allTime?orderBy=wins&limitToLast=0", t, "", 400},
      {"limit too large", "GET", "/v1/db/allTime?orderBy=wins&limitToLast=100000", t, "", 400},
      {"limit not a number", "GET", "/v1/db/allTime?orderBy=wins&limitToLast=5%20OR%201=1", t, "", 400},
      {"repeated limit", "GET", "/v1/db/allTime?orderBy=wins&limitToLast=5&limitToLast=abc", t, "", 400},
  };
  // One snapshot is compared after all cases have run. A difference shows that some case wrote,
  // but the per-case output names it only if its status was wrong too.
  const std::string before = snapshot(h->store());
  for (const auto& c : cases) {
    Reply r = h->call(c.method, c.path, c.token, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    // is_object() has to come first: looking up a name in an array or a string would throw. In an
    // object a missing name yields null, which then fails is_string().
    EXPECT_TRUE(r.body.is_object() && r.body["error"].is_string() && r.body["message"].is_string())
        << c.name << " should answer a JSON error: " << r.raw;
  }
  EXPECT_EQ(snapshot(h->store()), before);
  EXPECT_EQ(h->call("GET", mine, me.idToken).body, allTimeRec("Taro", 5, 9, 0));
}

TEST_P(ApiTest, NicknamesFollowTheOperatorsWordList) {
  // No configs are stored at this point, so the built-in words apply. The list is later put
  // straight into the store, because the API refuses writes to configs, and the very next request
  // must follow it.
  Account a = h->signIn();
  const std::string path = "/v1/db/today/20270115/" + a.uid;
  ASSERT_EQ(h->call("PUT", path, a.idToken, todayRec("宣伝", 1, 1).dump()).status, 400);
  ASSERT_EQ(h->call("PUT", path, a.idToken, todayRec("Kenji", 1, 1).dump()).status, 200);
  // The operator's list replaces the built-in one; an empty piece masks nothing.
  h->store().put("", "configs", R"({"bannedWords":"Ken,,ba"})", {}, 0);
  // "Kenji" passed a moment ago and is now refused because it contains "Ken", while the built-in
  // word refused above is accepted.
  EXPECT_EQ(h->call("PUT", path, a.idToken, todayRec("Kenji", 2, 1).dump()).status, 400);
  EXPECT_EQ(h->call("PUT", path, a.idToken, todayRec("宣伝", 2, 1).dump()).status, 200);
  // A masked name is itself clean unless a second occurrence remains.
  EXPECT_EQ(h->call("PUT", path, a.idToken, todayRec("##", 3, 1).dump()).status, 200);
  EXPECT_EQ(h->call("PUT", path, a.idToken, todayRec("#ba", 4, 1).dump()).status, 400);
  EXPECT_EQ(h->call("GET", "/v1/db/configs", a.idToken).body, json({{"bannedWords", "Ken,,ba"}}));
}

TEST_P(ApiTest, AnalyticsAreStoredAndBounded) {
  Account a = h->signIn();
  // Property values are strings here and event parameters are numbers; the second event has no
  // parameters at all, which is allowed.
  json batch = {{"userProperties", {{"language", "ja"}, {"screenResolutionX", "1080"}}},
                {"events",
                 {{{"name", "sign_in"}, {"params", {{"playCount", 3}, {"daysFromInstall", 1.5}}}},
                  {{"name", "show_help"}}}}};
  Reply r = h->call("POST", "/v1/analytics", a.idToken, batch.dump());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(h->store().analyticsEventCount(a.uid), 2);
  EXPECT_EQ(h->store().userProperty(a.uid, "language"), "ja");

  // The first event is fine and the second is not. The batch is refused as a whole: the later
  // count of 102 leaves no room for a stored "ok".
  json bad = {{"events", {{{"name", "ok"}}, {{"name", "bad name;--"}}}}};
  EXPECT_EQ(h->call("POST", "/v1/analytics", a.idToken, bad.dump()).status, 400);
  json nested = {{"events", {{{"name", "ok"}, {"params", {{"deep", {{"x", 1}}}}}}}}};
  EXPECT_EQ(h->call("POST", "/v1/analytics", a.idToken, nested.dump()).status, 400);
  // A full batch of 100 events fits its larger body limit; more than 100 do not.
  json full = {{"events", json::array()}};
  for (int i = 0; i < 100; ++i)
    full["events"].push_back({{"name", "click_houseAd"},
                              {"params", {{"appName", "Another Fine App"},
                                          {"url", "https://store.example/apps/details?id=com.example.another.fine.app"},
                                          {"daysFromInstall", 12.345678901234}}}});
  // Makes sure that the batch is larger than 16 KiB, so that its acceptance really shows the
  // larger limit for analytics.
  ASSERT_GT(full.dump().size(), 16u * 1024);
  EXPECT_EQ(h->call("POST", "/v1/analytics", a.idToken, full.dump()).status, 200);
  // The 2 events of the first batch and the 100 of this one; the refused batches in between added
  // nothing.
  EXPECT_EQ(h->store().analyticsEventCount(a.uid), 102);
  // The loop below pads the batch to 64 KiB with properties of 200 characters. Their names come
  // from the current size, which grows each round, so no name repeats and the loop ends. With 101
  // events the batch also breaks the count rule, yet the size is answered first, with 413.
  full["events"].push_back(full["events"][0]);
  while (full.dump().size() < 64 * 1024) full["userProperties"]["p" + std::to_string(full.dump().size())] = std::string(200, 'x');
  EXPECT_EQ(h->call("POST", "/v1/analytics", a.idToken, full.dump()).status, 413);
  // The 60,000 brackets stay under 64 KiB, so this body passes the size check and must be refused
  // for its depth, without exhausting the parser.
  std::string deep = R"({"events":[{"name":"ok","params":{"x":)" + std::string(30000, '[') +
                     std::string(30000, ']') + "}}]}";
  EXPECT_EQ(h->call("POST", "/v1/analytics", a.idToken, deep).status, 400);
  json many = {{"events", json::array()}};
  // 101 tiny events are far below the size limit, so only the count can refuse them.
  for (int i = 0; i < 101; ++i) many["events"].push_back({{"name", "e"}});
  EXPECT_EQ(h->call("POST", "/v1/analytics", a.idToken, many.dump()).status, 400);
  EXPECT_EQ(h->call("POST", "/v1/analytics", "", batch.dump()).status, 401);
  EXPECT_EQ(h->store().analyticsEventCount(a.uid), 102);
}

// The store's name becomes the suffix of each test's name. Such suffixes must be made of letters,
// digits and underscores, which both values are.
INSTANTIATE_TEST_SUITE_P(Stores, ApiTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// Analytics kept per user stay bounded; the oldest go first.
TEST(ServerLimits, AnalyticsKeepOnlyTheNewestEvents) {
  server::ServerOptions o;
  o.analyticsKeepPerUser = 5;
  Harness h("sqlite::memory:", o);
  Account a = h.signIn();
  // Four batches of two events make 8, of which 5 may stay, so the trimming also has to cut
  // through a batch.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(h.call("POST", "/v1/analytics", a.idToken, R"({"events":[{"name":"a"},{"name":"b"}]})").status, 200);
  EXPECT_EQ(h.store().analyticsEventCount(a.uid), 5);
}

TEST(ServerLimits, BurstAboveTheRateIsRefusedPerClient) {
  server::ServerOptions o;
  // One request per second, with a burst of 5. The sign-ins count against the address and not the
  // player, so a still has its full five requests for the loop below.
  o.rate = {1, 5};
  Harness h("sqlite::memory:", o);
  Account a = h.signIn();  // one request of the address's bucket
  Account b = h.signIn();
  const std::string path = "/v1/db/allTime/" + a.uid;
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(h.call("PUT", path, a.idToken, allTimeRec("Taro", i + 1, 1, 0).dump()).status, 200) << i;
  // The clock has not moved since the burst, so nothing was refilled. The 99 wins would give this
  // write away if it were stored in spite of the 429.
  Reply r = h.call("PUT", path, a.idToken, allTimeRec("Taro", 99, 1, 0).dump());
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body["error"], "rate_limited");
  // Another player has its own bucket; the refused write left the record as it was.
  Reply read = h.call("GET", path, b.idToken);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body["wins"], 5);
  // One second returns exactly one request: the next write passes and the one after it is refused
  // again.
  h.nowMs += 1000;  // one token back
  EXPECT_EQ(h.call("PUT", path, a.idToken, allTimeRec("Taro", 6, 1, 0).dump()).status, 200);
  EXPECT_EQ(h.call("PUT", path, a.idToken, allTimeRec("Taro", 7, 1, 0).dump()).status, 429);
}

TEST(ServerHouseAds, ServesBareNamesOnly) {
  TempDir ads;
  { std::ofstream(ads.path + "/tile_1.png", std::ios::binary) << std::string("\x89PNG\r\n\0x", 8); }
  { std::ofstream(ads.path + "/.hidden") << "no"; }
  { std::ofstream(ads.path + "/告知 2.png") << "kana"; }
  // A second directory with a real file in it, so that a path which climbs out of the ads
  // directory would have something to find.
  TempDir outside;
  { std::ofstream(outside.path + "/secret.txt") << "secret"; }
  server::ServerOptions o;
  o.houseAdsDir = ads.path;
  Harness h("sqlite::memory:", o);
  Reply ok = h.call("GET", "/houseAd/tile_1.png");
  ASSERT_EQ(ok.status, 200);
  // The content holds a line break and a NUL, so the comparison with an explicit length shows that
  // the file is sent byte for byte and not cut at the NUL.
  EXPECT_EQ(ok.raw, std::string("\x89PNG\r\n\0x", 8));
  EXPECT_EQ(h.client->Get("/houseAd/tile_1.png")->header("Content-Type"), "image/png");
  // Any name the game would ask for, spaces and kana included.
  EXPECT_EQ(h.call("GET", "/houseAd/%E5%91%8A%E7%9F%A5%202.png").raw, "kana");

  // Builds a relative path from one temporary directory to the other by the last part of its name:
  // "/tmp/abc" gives "../abc/secret.txt". The encoded case drops the first three characters,
  // "../", and spells them as %2e%2e%2f.
  const std::string up = "../" + outside.path.substr(outside.path.rfind('/') + 1) + "/secret.txt";
  const std::pair<std::string, int> cases[] = {
      {"/houseAd/missing.png", 404},      {"/houseAd/..", 400},
      {"/houseAd/%2e%2e", 400},           {"/houseAd/%2e%2e%2f" + up.substr(3), 400},
      {"/houseAd/" + up, 400},            {"/houseAd/a%2fb.png", 400},
      {"/houseAd/tile_1.png%00.txt", 400}, {"/houseAd/.hidden", 400},
      {"/houseAd/", 400},                 {"/houseAd/%2Fetc%2Fpasswd", 400},
      {"/houseAd/..%5C..%5Csecret.txt", 400}, {"/houseAd/%0A", 404},
  };
  for (const auto& [path, status] : cases) {
    Reply r = h.call("GET", path);
    EXPECT_EQ(r.status, status) << path << ": " << r.raw;
    // Several of the requested paths contain the word "secret" themselves, so this also fails if
    // an error message repeats the requested name.
    EXPECT_EQ(r.raw.find("secret"), std::string::npos) << path;
  }
}

TEST(ServerHouseAds, NoDirectoryServesNothing) {
  // Default options name no ads directory; even a well-formed file name must then answer 404.
  Harness h("sqlite::memory:");
  EXPECT_EQ(h.call("GET", "/houseAd/tile_1.png").status, 404);
}

// What `curl -X POST` sends: no body and no Content-Length.
TEST(ServerErrors, SignInNeedsNoBody) {
  Harness h("sqlite::memory:");
  // A raw socket sends exactly the bytes written below, whereas an HTTP client could add a
  // Content-Length by itself.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(h.server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // "Connection: close" makes the server hang up after its answer. The read loop below depends on
  // this, since it ends only when read() returns 0 or fails.
  const std::string req =
      "POST /v1/auth/anonymous HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // rfind() with position 0 can match only at the start of the text, so this checks that the
  // answer begins with the status line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"idToken\""), std::string::npos) << answer;
}

TEST(ServerErrors, UnknownEndpointsAnswerJson) {
  Harness h("sqlite::memory:");
  // A path outside every known route still gets the JSON error form that the other refusals use.
  Reply r = h.call("GET", "/v2/whatever");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"], "not_found");
}

}  // namespace
}  // namespace servertest
