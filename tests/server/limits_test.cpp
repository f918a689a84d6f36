// The limits' buckets in each place they can live, and the limits as the real server applies
// them to one address.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "server/limits.h"
#include "server/tokens.h"
#include "support.h"

namespace servertest {
namespace {

std::string redisUrl() {
  const char* u = std::getenv("ZANMORA_TEST_REDIS_URL");
  return u ? u : "";
}

TEST(Limits, AddressesGroupByNetwork) {
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, bucket] : cases) EXPECT_EQ(server::addressBucket(address), bucket) << address;
}

// Each place the buckets live; the shared ones get two independent clients, as two servers.
class BucketTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    prefix = "t" + std::to_string(std::random_device{}()) + ":";
    if (GetParam() == "memory") {
      first = server::memoryBuckets();
      return;
    }
    if (GetParam() == "postgres") {
      pg = std::make_unique<StoreTarget>("postgres");
      if (!pg->available()) GTEST_SKIP() << "ZANMORA_TEST_PG_URL is not set";
      server::openStore(pg->url, "")->migrate();
      first = server::postgresBuckets(pg->url);
      second = server::postgresBuckets(pg->url);
      return;
    }
    if (redisUrl().empty()) GTEST_SKIP() << "ZANMORA_TEST_REDIS_URL is not set";
    first = server::redisBuckets(redisUrl());
    second = server::redisBuckets(redisUrl());
  }
  server::BucketStore& other() { return second ? *second : *first; }
  std::string prefix;
  std::unique_ptr<StoreTarget> pg;
  std::unique_ptr<server::BucketStore> first, second;
};

TEST_P(BucketTest, TakesUpToTheBurstThenRefillsWithTime) {
  const server::RateLimit r{2, 5};  // 2 a second, 5 at once
  const std::string b = prefix + "x";
  std::int64_t now = 1'800'000'000'000;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE((i % 2 ? other() : *first).take(b, 1, r, now)) << i;
  EXPECT_FALSE(first->take(b, 1, r, now));
  EXPECT_FALSE(other().take(b, 1, r, now + 499));
  EXPECT_TRUE(other().take(b, 1, r, now + 500));  // one back after half a second
  EXPECT_FALSE(first->take(b, 1, r, now + 500));
  // A cost larger than what is there is refused whole and takes nothing.
  EXPECT_FALSE(first->take(b, 3, r, now + 1500));
  EXPECT_TRUE(first->take(b, 2, r, now + 1500));
  // Never more than the burst, however long the bucket rests; a clock behind the last take
  // refills nothing.
  EXPECT_TRUE(first->take(b, 5, r, now + 100000));
  EXPECT_FALSE(other().take(b, 1, r, now + 99000));
  // Buckets are separate.
  EXPECT_TRUE(first->take(prefix + "y", 5, r, now));
}

// A request's two buckets in one trip: both are charged, and it passes only when both grant.
TEST_P(BucketTest, TwoBucketsAtOnceChargeBoth) {
  const server::RateLimit small{0.000001, 2}, large{0.000001, 5};
  const std::string a = prefix + "address", b = prefix + "account";
  const std::int64_t now = 1'800'000'000'000;
  EXPECT_TRUE(first->takeBoth({a, 1, small}, {b, 1, large}, now));
  EXPECT_TRUE(other().takeBoth({a, 1, small}, {b, 1, large}, now));
  EXPECT_FALSE(first->takeBoth({a, 1, small}, {b, 1, large}, now));  // the address is spent
  EXPECT_TRUE(other().take(b, 2, large, now));                        // the account paid 3 of 5
  EXPECT_FALSE(first->take(b, 1, large, now));
}

TEST_P(BucketTest, ConcurrentTakesNeverExceedTheBucket) {
  const server::RateLimit r{0.000001, 60};
  const std::string b = prefix + "crowd";
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      server::BucketStore& s = t % 2 ? other() : *first;
      for (int i = 0; i < 20; ++i) granted += s.take(b, 1, r, 1'800'000'000'000 + i);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 60);
}

INSTANTIATE_TEST_SUITE_P(Places, BucketTest, ::testing::Values("memory", "postgres", "redis"),
                         [](const auto& info) { return info.param; });

TEST(Limits, ASharedStoreThatIsAwayLetsRequestsPass) {
  std::vector<std::string> logged;
  // Nothing listens on port 1 of loopback: every take fails at once.
  server::Limiter limiter({}, server::postgresBuckets("postgresql://zanmora@127.0.0.1:1/none?connect_timeout=2"),
                          [&](const std::string& m) { logged.push_back(m); });
  EXPECT_TRUE(limiter.request("203.0.113.7", std::nullopt, 0));
  EXPECT_TRUE(limiter.request("203.0.113.7", std::nullopt, 10));
  ASSERT_EQ(logged.size(), 1u);  // said once, not per request
  EXPECT_NE(logged[0].find("PostgreSQL"), std::string::npos) << logged[0];
  EXPECT_TRUE(limiter.request("203.0.113.7", std::nullopt, 60010));
  EXPECT_EQ(logged.size(), 2u);  // and again a minute later while it lasts
}

server::ServerOptions tight() {
  server::ServerOptions o;
  o.rate = {100, 100};
  o.perAddress = {1, 1000};
  o.signUpsPerAddress = {1, 1000};
  o.analyticsPerAddress = {1, 1000};
  return o;
}

// Fresh accounts from one address share that address's limits.
TEST(AddressLimits, SignUpsAreBoundedPerAddress) {
  auto o = tight();
  o.signUpsPerAddress = {1.0 / 60, 3};
  Harness h("sqlite::memory:", o);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(h.call("POST", "/v1/auth/anonymous", "", "{}").status, 200) << i;
  Reply r = h.call("POST", "/v1/auth/anonymous", "", "{}");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body["error"], "rate_limited");
  h.nowMs += 60000;  // one more a minute
  EXPECT_EQ(h.call("POST", "/v1/auth/anonymous", "", "{}").status, 200);
  EXPECT_EQ(h.call("POST", "/v1/auth/anonymous", "", "{}").status, 429);
}

TEST(AddressLimits, RequestsAreBoundedPerAddressWhateverTheAccount) {
  auto o = tight();
  o.perAddress = {1, 12};
  Harness h("sqlite::memory:", o);
  std::vector<Account> accounts;
  for (int i = 0; i < 3; ++i) accounts.push_back(h.signIn());  // 3 of the address's 12
  int ok = 0, refused = 0;
  for (int i = 0; i < 30; ++i) {
    int status = h.call("GET", "/app/date", accounts[i % 3].idToken).status;
    ok += status == 200;
    refused += status == 429;
  }
  EXPECT_EQ(ok, 9);
  EXPECT_EQ(refused, 21);
}

TEST(AddressLimits, AnalyticsVolumeIsBoundedPerAddress) {
  auto o = tight();
  o.analyticsPerAddress = {1, 150};
  Harness h("sqlite::memory:", o);
  Account a = h.signIn(), b = h.signIn();
  json batch = {{"events", json::array()}};
  for (int i = 0; i < 100; ++i) batch["events"].push_back({{"name", "e"}});
  json half = {{"events", json::array()}};
  for (int i = 0; i < 50; ++i) half["events"].push_back({{"name", "e"}});
  EXPECT_EQ(h.call("POST", "/v1/analytics", a.idToken, batch.dump()).status, 200);
  Reply r = h.call("POST", "/v1/analytics", b.idToken, batch.dump());
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body["error"], "rate_limited");
  EXPECT_EQ(h.call("POST", "/v1/analytics", b.idToken, half.dump()).status, 200);
  EXPECT_EQ(h.store().analyticsEventCount(b.uid), 50);
}

TEST(Accounts, ThoseThatNeverWroteExpireOthersStay) {
  server::ServerOptions o;
  o.rate.perSecond = 0;
  o.idleAccountExpiryS = 3600 * 24;
  Harness h("sqlite::memory:", o);
  Account idle = h.signIn(), player = h.signIn();
  const std::string rec = R"({"nickname":"Ren","wins":1,"kills":1,"updatedAt":"x"})";
  ASSERT_EQ(h.call("PUT", "/v1/db/today/20270115/" + player.uid, player.idToken, rec).status, 200);
  h.nowMs += 3600 * 24 * 1000 + 60000;
  h.signIn();  // sign-ups sweep now and then
  auto refresh = [&](const Account& a) {
    return h.call("POST", "/v1/auth/token", "", json{{"refreshToken", a.refreshToken}}.dump());
  };
  Reply gone = refresh(idle);
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(gone.body["error"], "invalid_refresh_token");
  Reply kept = refresh(player);
  ASSERT_EQ(kept.status, 200);
  // A token signed before the account went writes nothing for it.
  server::TokenSigner signer(server::loadOrCreateSecret(h.dir.path));
  const std::int64_t nowS = h.nowMs / 1000;
  Reply late = h.call("PUT", "/v1/db/today/20270115/" + idle.uid, signer.sign(idle.uid, nowS, nowS + 60), rec);
  EXPECT_EQ(late.status, 401);
  EXPECT_FALSE(h.store().get("today/20270115", idle.uid));
  EXPECT_EQ(h.call("PUT", "/v1/db/today/20270115/" + player.uid, kept.body["idToken"], rec).status, 200);
}

// Each token has one spelling: the unused low bits of a segment's last character are zero.
TEST(Tokens, OnlyTheCanonicalSpellingVerifies) {
  server::TokenSigner signer(std::string(64, 's'));
  const std::string token = signer.sign("player1", 1000, 5000);
  ASSERT_EQ(signer.verify(token, 2000), "player1");
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  int alternatives = 0;
  for (char c : alphabet) {
    if (c == token.back()) continue;
    std::string altered = token.substr(0, token.size() - 1) + c;
    EXPECT_FALSE(signer.verify(altered, 2000)) << altered;
    ++alternatives;
  }
  EXPECT_EQ(alternatives, 63);
  for (const std::string& altered : {token + "=", token + "A", " " + token, token.substr(0, token.size() - 1)})
    EXPECT_FALSE(signer.verify(altered, 2000)) << altered;
}

}  // namespace
}  // namespace servertest
