// The game's online layer: the real controller on the headless backend, talking to the real
// embedded server on loopback (in-memory store), or to servers that are down or hostile.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "../../support/stub_http_server.h"
#include "backends/headless/headless.h"
#include "game/app/game.h"
#include "host/host.h"
#include "runtime/display.h"
#include "runtime/files.h"
#include "runtime/runtime.h"
#include "server/embedded.h"
#include "server/store.h"
#include "services/cloud/make_cloud.h"
#include "tests/game/online/faulty_proxy.h"

#ifndef ZANMORA_SOURCE_ASSETS
#define ZANMORA_SOURCE_ASSETS "assets"
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json readJsonFile(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in, nullptr, false);
}

int64_t realEpochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zanmora-online-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The embedded server, whose clock follows the device's clock plus a skew the test sets.
struct Cloud {
  std::atomic<int64_t> deviceEpoch{0};
  std::atomic<int64_t> skewMs{0};
  TempDir houseAds;
  std::unique_ptr<server::EmbeddedServer> server;

  explicit Cloud(int ghosts = 130) {
    server::ServerOptions o;
    o.store = "sqlite::memory:";
    o.ghostsWhenEmpty = ghosts;
    o.rate.perSecond = 0;
    o.threads = 16;  // idle keep-alive connections of several devices hold threads
    o.houseAdsDir = houseAds.path.string();
    o.clockMs = [this] { return deviceEpoch.load() + skewMs.load(); };
    o.log = [](const std::string&) {};
    deviceEpoch = realEpochMs();
    server = std::make_unique<server::EmbeddedServer>(o);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
  }
  std::string url() const { return server->baseUrl(); }
  void setConfigs(const json& configs) {
    server->store().put("", "configs", configs.dump(), {}, deviceEpoch.load());
  }
  std::optional<json> node(const std::string& parent, const std::string& key) {
    auto v = server->store().get(parent, key);
    if (!v) return std::nullopt;
    return json::parse(*v);
  }
};

// The items of the shipped layout that the online layer touches, with their parents: building
// the whole interface art takes seconds under the sanitizers.
json keepItems(const json& items, const std::set<std::string>& names) {
  json out = json::array();
  for (const json& it : items) {
    json copy = it;
    json kids = it.contains("children") ? keepItems(it["children"], names) : json::array();
    if (!kids.empty()) {
      copy["children"] = kids;
      copy.erase("art");
    } else {
      copy.erase("children");
    }
    if (!kids.empty() || names.count(it.value("name", ""))) out.push_back(copy);
  }
  return out;
}

const json& onlineLayout() {
  static const json layout = [] {
    std::ifstream in(fs::path(ZANMORA_SOURCE_ASSETS) / "layout" / "layout.json");
    json full = json::parse(in);
    full["items"] = keepItems(full["items"], {"btn_help", "tf_today", "tf_nickname", "tf_caution", "tf_loading"});
    return full;
  }();
  return layout;
}

// One device: the real controller on the headless backend with a cloud client.
struct Device {
  runtime::ManualClock clock;
  backends::headless::Services services;
  Cloud* world = nullptr;
  services::CloudClient* cloud = nullptr;
  std::unique_ptr<host::Host> host;
  runtime::Runtime& rt;
  backends::headless::FrameDriver driver;
  game::Game* game;

  // withLayout builds the online items of the interface and the cover; without it the
  // controller has no screens, which most of the online layer does not need.
  Device(const fs::path& dataDir, const std::string& serverUrl, Cloud* w, const std::string& language = "en",
         bool withLayout = false)
      : clock(w ? w->deviceEpoch.load() : realEpochMs(), 1000),
        services(backends::headless::DeviceConfig{1080, 1920, language, 2018, "1.0.0"}),
        world(w),
        host(makeHost(dataDir, serverUrl)),
        rt(host->rt()),
        driver(clock, rt, services.device),
        game(&host->game()) {
    if (withLayout) {
      auto error = game->loadLayout("layout.json", onlineLayout().dump());
      EXPECT_FALSE(error) << *error;
      game->start();  // stops at the missing model files, on the loading cover
    }
    game->initCloud();  // once per run, whoever calls it first
  }

  std::unique_ptr<host::Host> makeHost(const fs::path& dataDir, const std::string& serverUrl) {
    host::Options o;
    o.headless = true;
    o.assetsDir = ZANMORA_SOURCE_ASSETS;
    o.dataDir = dataDir.string();
    o.serverUrl = serverUrl;
    o.seed = 7;
    host::Backend b;
    b.clock = &clock;
    b.services = services.platform();
    b.cloud = [this, dataDir, serverUrl](runtime::CompletionQueue& q) -> std::unique_ptr<platform::Cloud> {
      services::CloudOptions co;
      co.completions = &q;
      co.serverUrl = serverUrl;
      co.dataDir = dataDir.string();
      co.timeoutMs = 1500;
      co.connectTimeoutMs = 1500;
      auto c = services::makeCloud(co);
      cloud = c.get();
      return c;
    };
    return std::make_unique<host::Host>(o, std::move(b));
  }

  // Frames on the virtual clock; each frame waits for the loopback answers on their way (the
  // driver holds game time for them), so the network keeps up however busy the machine is.
  bool until(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      frames(1);
    }
    return true;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      driver.frame();
      if (world) world->deviceEpoch = clock.epochMs();
    }
  }
  // Completions only, with the clock standing still (exact clock comparisons).
  bool settle(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (rt.completions().pending() == 0) rt.completions().waitPosted(end);
      rt.step();
    }
    return true;
  }
  json state(const std::string& name) { return game->state().get(name).value_or(json("<unset>")); }
  bool signedIn() { return cloud->isSignedIn(); }
  bool poolSettled() { return game->_enemyPool.is_array() && game->onlinePoolQueriesPending() == 0; }
  std::string alertTitle() {
    auto* a = services.alerts.current();
    return a ? a->title : "";
  }
};

TEST(Online, SignInFillsThePoolWithoutThePlayersOwnRecord) {
  Cloud cloud;
  TempDir data;
  Device d(data.path, cloud.url(), &cloud);
  ASSERT_TRUE(d.until([&] { return d.signedIn() && d.poolSettled(); }));
  const std::string uid = d.cloud->uid();
  EXPECT_EQ(d.game->_enemyPool.size(), 130u);  // 13 characters x their 10 newest records
  EXPECT_EQ(d.state("_enemyPool.length"), 130);
  // Analytics: the account, the five device properties and the "sign_in" event.
  ASSERT_TRUE(d.until([&] { return cloud.server->store().analyticsEventCount(uid) == 1; }));
  auto& store = cloud.server->store();
  EXPECT_EQ(store.userProperty(uid, "language").value_or(""), "en");
  EXPECT_EQ(store.userProperty(uid, "screenResolutionX").value_or(""), "1080");
  EXPECT_EQ(store.userProperty(uid, "screenResolutionY").value_or(""), "1920");
  EXPECT_TRUE(store.userProperty(uid, "manufacturer"));
  EXPECT_TRUE(store.userProperty(uid, "os"));

  // Publish the player's record (newest of its character), then refill.
  d.game->_nickname = "taro";
  d.game->_activeChara = "3";
  d.game->_activeWeapon = "6";
  d.game->sendUserData();
  ASSERT_TRUE(d.until([&] { return cloud.node("users/activeChara3", uid).has_value(); }));
  const json mine = *cloud.node("users/activeChara3", uid);
  EXPECT_EQ(mine["activeWeapon"], "4");
  EXPECT_EQ(mine["realActiveWeapon"], "6");
  // Records of newer versions (ids beyond the catalogue) join the pool, to be played as "7" and
  // "4"; records no match could read (bypassing the server's checks) are left out.
  server::OrderValues newest;
  newest.timeStamp = 9e12;
  const json records[] = {
      {{"nickname", "new1"}, {"activeChara", "99"}, {"activeWeapon", "0"}, {"timeStamp", 9e12}},
      {{"nickname", "new2"}, {"activeChara", "1"}, {"activeWeapon", "4"}, {"realActiveWeapon", "11"}},
      {{"nickname", "evil"}, {"activeChara", "1"}, {"activeWeapon", "0"}, {"realActiveWeapon", "-1"}},
      {{"nickname", 5}, {"activeChara", "1"}, {"activeWeapon", "0"}, {"timeStamp", 9e12}},
      {{"nickname", "evil"}, {"activeChara", "../2"}, {"activeWeapon", "0"}}};
  for (size_t i = 0; i < std::size(records); ++i)
    cloud.server->store().put("users/activeChara1", (i < 2 ? "new" : "evil") + std::to_string(i), records[i].dump(),
                              newest, 0);
  d.game->createEnemyPool();
  ASSERT_TRUE(d.until([&] { return d.poolSettled(); }));
  EXPECT_EQ(d.game->_enemyPool.size(), 126u) << "the ten newest of character 1 hold two of a newer version";
  int newer = 0;
  for (const json& r : d.game->_enemyPool) {
    ASSERT_TRUE(r.contains("uid"));
    EXPECT_NE(r["uid"], uid);
    EXPECT_FALSE(r["uid"].get<std::string>().starts_with("evil"));
    newer += r["uid"].get<std::string>().starts_with("new");
  }
  EXPECT_EQ(newer, 2);

  // Changing character moves the record; selecting the same one removes and rewrites it, and
  // the rewrite must land last.
  d.game->_activeChara = "5";
  d.game->sendUserData("3");
  for (int i = 0; i < 5; ++i) d.game->sendUserData("5");
  const std::string today = d.game->getDateString();
  d.game->sendTodayBestScore(1, 1, today);  // queued behind them
  ASSERT_TRUE(d.until([&] { return cloud.node("today/" + today, uid).has_value(); }));
  EXPECT_TRUE(cloud.node("users/activeChara5", uid));
  EXPECT_FALSE(cloud.node("users/activeChara3", uid));
}

TEST(Online, TheAccountSurvivesARestart) {
  Cloud cloud(0);
  TempDir data;
  std::string first;
  {
    Device d(data.path, cloud.url(), &cloud, "en", true);
    ASSERT_TRUE(d.until([&] { return d.signedIn(); }));
    first = d.state("uid").get<std::string>();
    ASSERT_FALSE(first.empty());
  }
  Device again(data.path, cloud.url(), &cloud, "en", true);
  ASSERT_TRUE(again.until([&] { return again.signedIn(); }));
  EXPECT_EQ(again.state("uid"), first);
  EXPECT_EQ(again.game->onlineSignInCount(), 1);
}

TEST(Online, UploadsWaitForANicknameTheFilterLeavesAlone) {
  Cloud cloud(0);
  cloud.setConfigs({{"bannedWords", "バカ,死,,"}});
  TempDir data;
  Device d(data.path, cloud.url(), &cloud, "en", true);
  ASSERT_TRUE(d.until([&] { return d.signedIn() && d.game->_bannedWords.size() == 4; }));
  const std::string uid = d.cloud->uid();
  const std::string today = d.game->getDateString();

  // A second occurrence survives one pass of the filter: stored, never uploaded.
  d.game->_nickname = "死死";
  d.game->sendUserData();
  d.game->sendAllTimeBestScore(3, 4, 0);
  d.game->sendTodayBestScore(1, 2, today);
  // Nothing blocks these: they show when the blocked ones would have landed.
  d.game->_nickname = "taro";
  d.game->sendAllTimeBestScore(0, 0, 5);  // no score yet: not written either
  d.game->sendTodayBestScore(1, 2, today);
  ASSERT_TRUE(d.until([&] { return cloud.node("today/" + today, uid).has_value(); }));
  EXPECT_EQ((*cloud.node("today/" + today, uid))["nickname"], "taro");
  EXPECT_FALSE(cloud.node("users/activeChara0", uid));
  EXPECT_FALSE(cloud.node("allTime", uid));

  // Editing in the leaderboard panel: filtered, stored, and published at once.
  auto field = d.game->itemAs<runtime::TextField>("mc_ranking.tf_nickname");
  ASSERT_TRUE(field);
  struct Edit {
    const char* typed;
    const char* stored;
    bool published;
  };
  const Edit edits[] = {
      {"大 バカ", "大##", true},   // spaces go, the word is masked
      {"\U0001F600", "大##", false},  // filters to nothing: the old name stays, nothing sent
      {"死神死", "#神死", false},   // stored, but the filter would still change it
      {"ハナコ", "ハナコ", true},
  };
  // As the driver does it: focus, type, blur.
  d.game->attachNicknameEditing();
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.typed);
    d.rt.stage().setFocus(field);
    EXPECT_TRUE(d.game->item("mc_ranking.tf_caution")->visible());
    field->setText("");
    field->typeText(e.typed);
    d.rt.stage().setFocus(nullptr);
    EXPECT_FALSE(d.game->item("mc_ranking.tf_caution")->visible());
    EXPECT_EQ(field->text(), e.stored);
    EXPECT_EQ(d.game->_nickname, e.stored);
    if (e.published) {
      EXPECT_TRUE(d.until([&] {
        auto r = cloud.node("users/activeChara0", uid);
        return r && (*r)["nickname"] == e.stored;
      }));
    }
  }
  d.game->detachNicknameEditing();
  d.rt.stage().setFocus(field);
  EXPECT_FALSE(d.game->item("mc_ranking.tf_caution")->visible());
  d.rt.stage().setFocus(nullptr);

  // A newer list that bans part of the stored name blocks uploads again.
  d.game->onGetConfigs(json{{"bannedWords", "ハナ"}});
  EXPECT_NE(d.game->sanitizeNickname(d.game->_nickname), d.game->_nickname);
}

TEST(Online, ClockCheckHasThreeOutcomes) {
  Cloud cloud(0);
  TempDir data;
  Device d(data.path, cloud.url(), &cloud, "en", true);
  ASSERT_TRUE(d.until([&] { return d.signedIn() && d.game->onlineTimeChecksDone() == 1; }));
  EXPECT_EQ(d.state("_timeIsCorrect"), true);  // the silent check after sign-in
  // ... whose success step records today as a play day.
  EXPECT_EQ(d.game->_weapon6ConditionDates, std::vector<std::string>{d.game->getDateString()});

  struct Case {
    int64_t deviceAheadMs;
    bool correct;
  };
  const Case cases[] = {{59000, true}, {-59000, true}, {60000, false}, {-60000, false}, {3600000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceAheadMs);
    cloud.skewMs = -c.deviceAheadMs;
    int successes = 0;
    const int before = d.game->onlineTimeChecksDone();
    d.game->testTimeIsCorrect([&] { ++successes; }, true);
    EXPECT_EQ(d.state("cover.shown"), true);
    EXPECT_EQ(d.state("_timeIsCorrect"), false);
    ASSERT_TRUE(d.settle([&] { return d.game->onlineTimeChecksDone() > before; }));
    EXPECT_EQ(d.state("_timeIsCorrect"), c.correct);
    EXPECT_EQ(successes, c.correct ? 1 : 0);
    EXPECT_EQ(d.state("cover.shown"), false);
    if (c.correct) {
      EXPECT_FALSE(d.services.alerts.hasOpen());
    } else {
      ASSERT_TRUE(d.services.alerts.hasOpen());
      EXPECT_EQ(d.services.alerts.current()->message,
                "Please check the time settings on your device and try again.");
      d.services.alerts.press("Close");
      EXPECT_FALSE(d.services.alerts.hasOpen());
    }
  }
}

int refusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Signs in, then answers the rest with nonsense.
class HostileServer {
 public:
  std::string url() const { return http_.url(); }

 private:
  teststub::StubHttpServer http_{[](const teststub::Request& req, teststub::Response& res) {
    if (req.path.starts_with("/v1/auth/"))
      teststub::setContent(res, R"({"uid":"u1","idToken":"t1","refreshToken":"r1","expiresIn":3600})", "application/json");
    else if (req.path == "/app/date")
      teststub::setContent(res, "<html>busy</html>", "text/html");
    else
      teststub::setContent(res, std::string("\x00\xff[{", 4), "application/json");
  }};
};

TEST(Online, OnlyOurServersOwnRefusalReplacesTheSavedAccount) {
  Cloud cloud(0);
  zt::FaultyProxy proxy(cloud.server->port());
  TempDir data;
  const fs::path accounts = data.path / "cloud_account.json";
  std::string first;
  {
    Device d(data.path, proxy.url(), &cloud);
    ASSERT_TRUE(d.until([&] { return d.signedIn(); }));
    first = d.cloud->uid();
  }
  const json saved = readJsonFile(accounts);
  // A gateway's 401 during a deploy: the account stays, and the next attempt gets it back.
  proxy.refuseRenewals = 1;
  {
    Device d(data.path, proxy.url(), &cloud);
    ASSERT_TRUE(d.until([&] { return d.game->onlineSignInFinished(); }));
    EXPECT_FALSE(d.signedIn());
    EXPECT_EQ(readJsonFile(accounts), saved) << "the only copy of the credentials is untouched";
    ASSERT_TRUE(d.until([&] { return d.game->signInAgainIfDue(); }, 10000)) << "tried again after a back-off";
    ASSERT_TRUE(d.until([&] { return d.signedIn(); }));
    EXPECT_EQ(d.cloud->uid(), first);
  }
  // Our server saying the token is unknown: a new account, the old one kept aside.
  json forged = saved;
  forged["accounts"][proxy.url()]["refreshToken"] = "no-such-token";
  std::ofstream(accounts) << forged.dump();
  Device d(data.path, proxy.url(), &cloud);
  ASSERT_TRUE(d.until([&] { return d.signedIn(); }));
  EXPECT_NE(d.cloud->uid(), first);
  const json after = readJsonFile(accounts);
  ASSERT_TRUE(after.contains("previous"));
  EXPECT_EQ(after["previous"].back()["uid"], first);
  EXPECT_EQ(after["previous"].back()["refreshToken"], "no-such-token");
}

TEST(Online, ADownServerLeavesTheGameRunningSignedOut) {
  TempDir data;
  Device d(data.path, "http://127.0.0.1:" + std::to_string(refusedPort()), nullptr, "ja");
  ASSERT_TRUE(d.until([&] { return d.game->onlineSignInFinished(); }));
  EXPECT_FALSE(d.signedIn());
  EXPECT_EQ(d.state("_enemyPool.length"), 0);
  // Not signed in: the network alert at once, without a request.
  d.game->testTimeIsCorrect([] { ADD_FAILURE(); }, false);
  EXPECT_EQ(d.alertTitle(), "通信エラー");
  EXPECT_EQ(d.services.alerts.current()->message, "ネット接続状況をご確認ください");
  d.services.alerts.press("とじる");
  // Uploads and refills quietly do nothing; the game keeps running.
  d.game->_nickname = "taro";
  d.game->sendUserData();
  d.game->sendAllTimeBestScore(1, 1, 0);
  d.game->createEnemyPool();
  d.frames(30);
  EXPECT_TRUE(d.until([&] { return d.poolSettled(); }));
  EXPECT_EQ(d.game->_enemyPool.size(), 0u);
  EXPECT_FALSE(d.services.alerts.hasOpen());
}

TEST(Online, AGarbageServerLeavesTheGameRunning) {
  HostileServer hostile;
  TempDir data;
  Device d(data.path, hostile.url(), nullptr);
  ASSERT_TRUE(d.until([&] { return d.signedIn() && d.poolSettled() && d.game->onlineTimeChecksDone() == 1; }));
  EXPECT_EQ(d.game->_enemyPool.size(), 0u);
  EXPECT_FALSE(d.game->_helpUrlJapanese);
  EXPECT_FALSE(d.game->_bannedWords.empty());  // the built-in list stays
  // An answer that is not JSON is a network error, not a clock error.
  EXPECT_EQ(d.alertTitle(), "Error");
  EXPECT_EQ(d.services.alerts.current()->message, "Please try again with a stable connection.");
  EXPECT_EQ(d.state("_timeIsCorrect"), false);
  d.frames(10);
}

TEST(Online, AnImpossibleServerTimeIsNoAnswer) {
  // 1e308 ms, or before 1970: not a time to compare the device's clock with.
  for (const char* stamp : {"1e308", "-5"}) {
    SCOPED_TRACE(stamp);
    teststub::StubHttpServer server([stamp](const teststub::Request& req, teststub::Response& res) {
      if (req.path.starts_with("/v1/auth/"))
        teststub::setContent(res, R"({"uid":"u1","idToken":"t1","refreshToken":"r1","expiresIn":3600})",
                             "application/json");
      else if (req.path == "/app/date")
        teststub::setContent(res, std::string(R"({"timestamp":)") + stamp + "}", "application/json");
      else
        teststub::setContent(res, "null", "application/json");
    });
    TempDir data;
    Device d(data.path, server.url(), nullptr);
    ASSERT_TRUE(d.until([&] { return d.signedIn() && d.game->onlineTimeChecksDone() == 1; }));
    EXPECT_EQ(d.state("_timeIsCorrect"), false);
    ASSERT_TRUE(d.services.alerts.hasOpen());
    EXPECT_EQ(d.services.alerts.current()->message, "Please try again with a stable connection.");
  }
}

TEST(Online, ConfigurationBringsHelpAndHouseAdPictures) {
  Cloud cloud(0);
  { std::ofstream(cloud.houseAds.path / "tile1.png", std::ios::binary) << std::string("\x89PNG\0\1", 6); }
  cloud.setConfigs({{"helpUrlJapanese", "https://zanmora.example/help"},
                    {"houseAds",
                     {{"a", {{"image", "tile1.png"}, {"appName_en", "A"}}},
                      {"b", {{"image", "../localData.json"}}},
                      {"c", {{"swf_30fps", "anim.bin"}}}}}});
  TempDir data, otherData;
  Device d(data.path, cloud.url(), &cloud, "ja", true);
  Device english(otherData.path, cloud.url(), &cloud, "en", true);
  ASSERT_TRUE(english.until([&] { return english.game->_helpUrlJapanese.has_value(); }));
  EXPECT_FALSE(english.game->item("mc_home.btn_help")->visible());  // a Japanese page only
  ASSERT_TRUE(d.until([&] { return fs::exists(data.path / "houseAd" / "tile1.png"); }));
  std::ifstream in(data.path / "houseAd" / "tile1.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\x89PNG\0\1", 6));  // unchanged
  EXPECT_EQ(d.game->_helpUrlJapanese.value_or(""), "https://zanmora.example/help");
  EXPECT_TRUE(d.game->item("mc_home.btn_help")->visible());
  EXPECT_TRUE(d.game->_houseAds.contains("c"));
  EXPECT_FALSE(fs::exists(data.path / "houseAd" / "anim.bin"));  // 30 fps only, and 404 anyway
}

}  // namespace
