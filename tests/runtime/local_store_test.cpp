/*
 * Checks LocalStore through its file, localData.json, in a folder made for each test. Values are
 * set and flushed, then a fresh store loads them or the test reads the raw text. Hand-written
 * records cover damage: one that is not a readable object is moved aside and the store starts
 * empty, while a bad value costs just its own key. The fixture collects log lines to compare with
 * what happened, and kNow fixes the time used in the name of a kept copy.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/local_store.h"
#include "runtime/log.h"

using namespace runtime;
namespace fs = std::filesystem;

namespace {

struct StoreDir : ::testing::Test {
  fs::path dir;
  std::vector<std::string> logged;
  LogSink previous;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zanmora-store-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The sink holds `this`, so TearDown has to put the previous one back before the fixture is
    // gone.
    previous = setLogSink([this](LogLevel, std::string_view m) { logged.emplace_back(m); });
  }
  void TearDown() override {
    setLogSink(previous);
    fs::remove_all(dir);
  }
  // Replaces the whole file; binary mode keeps the bytes as given.
  void write(const std::string& text) { std::ofstream(dir / "localData.json", std::ios::binary) << text; }
  // A file that cannot be opened reads as an empty string.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Counts every entry directly in the folder, so a leftover temporary file shows up.
  size_t files() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }
};

// 2026-12-23 02:15:00 UTC
constexpr int64_t kNow = 1797992100000;

}  // namespace

TEST_F(StoreDir, EveryKindSurvivesARoundTrip) {
  {
    LocalStore s(dir);
    EXPECT_EQ(s.load(kNow), LocalStore::LoadResult::Missing);
    s.set("_tutorialDone", true);
    s.set("_ownedCoins", 1234.5);
    s.set("_playCount", 3);
    s.set("_nickname", "にんじゃ\"quote\"");
    s.setDate("_installDate", 1700000000123);
    s.set("_stageWins", Json::array({0, 2, 5}));
    s.set("_todayWins", Json{{"date", "20261223"}, {"bestScore", 4}});
    // Dates must survive inside an array too, and before 1970: -86400000 ms is one day before the
    // epoch.
    s.set("_dates", Json::array({makeDate(1), makeDate(-86400000)}));
    s.set("_nothing", nullptr);
    ASSERT_TRUE(s.flush());
    EXPECT_FALSE(s.dirty());
  }
  // A second store has nothing in memory, so what it returns comes from the file.
  LocalStore s(dir);
  ASSERT_EQ(s.load(kNow), LocalStore::LoadResult::Loaded);
  EXPECT_EQ(s.get("_tutorialDone"), true);
  EXPECT_TRUE(s.get("_tutorialDone").is_boolean());
  EXPECT_EQ(s.get("_ownedCoins").get<double>(), 1234.5);
  EXPECT_EQ(s.get("_playCount"), 3);
  EXPECT_EQ(s.get("_nickname"), "にんじゃ\"quote\"");
  EXPECT_EQ(s.getDate("_installDate"), 1700000000123);
  EXPECT_EQ(s.get("_stageWins"), Json::array({0, 2, 5}));
  EXPECT_EQ(s.get("_todayWins")["bestScore"], 4);
  EXPECT_EQ(dateOf(s.get("_dates")[1]), -86400000);
  EXPECT_TRUE(s.get("_nothing").is_null());
  EXPECT_FALSE(s.has("missing"));
  // A string is no date, so the result is empty and not zero.
  EXPECT_FALSE(s.getDate("_nickname").has_value());
  EXPECT_NE(read(dir / "localData.json").find("{\"$date\":1700000000123}"), std::string::npos);
  EXPECT_EQ(files(), 1u) << "no temporary files left behind";
}

TEST_F(StoreDir, UnreadableRecordsAreMovedAsideAndTheStoreStartsEmpty) {
  // Cutting seven characters ends this record at `{"$da`, in the middle of a key.
  const std::string good = R"({"_ownedCoins":10,"_installDate":{"$date":5}})";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 7)},
      {"empty", ""},
      {"garbage", std::string("\x00\x01\xff{", 4)},
      {"not an object", "[1,2,3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from an empty folder, because a copy kept by the previous case would give this one a
    // numbered name.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write(c.text);
    logged.clear();
    LocalStore s(dir);
    EXPECT_EQ(s.load(kNow), LocalStore::LoadResult::MovedAside);
    EXPECT_TRUE(s.data().empty());
    EXPECT_EQ(s.movedAsidePath().filename(), "localData.corrupt-20261223-021500.json");
    EXPECT_EQ(read(s.movedAsidePath()), c.text) << "the bad record is kept byte for byte";
    EXPECT_FALSE(fs::exists(dir / "localData.json"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("localData.corrupt-20261223-021500.json"), std::string::npos);
    // The game carries on and saves afresh beside the kept copy.
    s.set("_ownedCoins", 0);
    EXPECT_TRUE(s.flush());
  }
  // A second bad record in the same second does not overwrite the first kept one.
  write("{oops");
  // The last case's copy is still there and kNow gives the same time stamp, so the new name gets
  // "-1".
  LocalStore again(dir);
  EXPECT_EQ(again.load(kNow), LocalStore::LoadResult::MovedAside);
  EXPECT_EQ(again.movedAsidePath().filename(), "localData.corrupt-20261223-021500-1.json");
}

TEST_F(StoreDir, ABadValueIsDroppedAndTheRestOfTheRecordKept) {
  // The value 1e300 is a valid number but does not fit a 64-bit count of milliseconds. The nested
  // arrays are well-formed, 100000 levels deep, so it is their depth that gets them dropped.
  const struct {
    const char* what;
    std::string value;
  } cases[] = {
      {"a date that is not a number", R"({"$date":"yesterday"})"},
      {"a date beyond any clock", R"({"$date":1e300})"},
      {"a nested bad date", R"([{"$date":null}])"},
      {"absurdly deep nesting", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The bad value stands between two good ones, which shows that loading goes on after it.
    write(R"({"_ownedCoins":10,"_x":)" + c.value + R"(,"_installDate":{"$date":5}})");
    logged.clear();
    LocalStore s(dir);
    EXPECT_EQ(s.load(kNow), LocalStore::LoadResult::Loaded);
    EXPECT_EQ(s.get("_ownedCoins"), 10);
    EXPECT_EQ(s.getDate("_installDate"), 5);
    EXPECT_FALSE(s.has("_x"));
    EXPECT_EQ(s.droppedKeys(), std::vector<std::string>{"_x"});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("\"_x\""), std::string::npos) << logged[0];
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "nothing moved aside";
  }
}

TEST_F(StoreDir, AFailedFlushNeverReplacesTheGoodRecord) {
  LocalStore s(dir);
  s.load(kNow);
  s.set("_ownedCoins", 500);
  ASSERT_TRUE(s.flush());
  const std::string before = read(dir / "localData.json");

  // The OS refuses to let the file grow: the write of the new record fails part-way.
  s.set("_nickname", std::string(4096, 'x'));
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // Passing the file size limit raises SIGXFSZ, which ends the process by default; when it is
  // ignored, the write fails with an error instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  // Just the soft limit is lowered, so the process may raise it again afterwards.
  struct rlimit small = old;
  // Smaller than the 4096-character nickname, so the new record cannot fit.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept in a variable so that the limit and the signal handler are restored before the checks
  // run.
  const bool ok = s.flush();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  // The change stays marked as unsaved, which lets the later flush write it.
  EXPECT_TRUE(s.dirty());
  EXPECT_EQ(read(dir / "localData.json"), before);
  EXPECT_EQ(files(), 1u) << "the partial temporary file is removed";
  EXPECT_NE(logged.back().find("flush failed"), std::string::npos);
  EXPECT_TRUE(s.flush()) << "and the next flush goes through";

  // Strings that are not UTF-8 (from outside) are saved, not thrown on.
  s.set("_nickname", std::string("\xff\xfe", 2));
  EXPECT_TRUE(s.flush());
  // The bytes 0xff and 0xfe never occur in UTF-8, so the test asks just that a string comes back,
  // not which one.
  LocalStore back(dir);
  EXPECT_EQ(back.load(kNow), LocalStore::LoadResult::Loaded);
  EXPECT_TRUE(back.get("_nickname").is_string());
}
