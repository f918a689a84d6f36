/*
 * Boots the game headlessly over a scratch folder and checks how start-up treats the saved profile
 * and the assets it needs. Profile tests put localData.json in place, boot, compare the game's
 * fields with what was stored, and may read the file again to see what start-up saved. Whatever a
 * test writes or removes must be in place before boot runs, and the scratch folder is declared
 * ahead of the session so that it outlives it. Tests that expect start-up to fail build the
 * session directly and examine the error from boot() or the list in startupErrors().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot.h"
#include "runtime/runtime.h"

namespace {

using nlohmann::json;

TEST(Startup, FirstLaunchWritesOnlyTheDerivedKeysAndASecondRunKeepsThem) {
  zt::Scratch scratch;
  auto opts = zt::options(scratch);
  {
    // The inner scope ends this session before the file is read and before a second one opens the
    // same folder.
    auto s = zt::boot(opts);
    ASSERT_TRUE(s->game().startupDone());
    EXPECT_TRUE(s->game().startupErrors().empty());
  }
  json rec = zt::readJson(scratch.data() / "localData.json");
  ASSERT_TRUE(rec.is_object());
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  // The default json object iterates its keys in sorted order, so the expected list is
  // alphabetical; one extra saved key fails the comparison.
  EXPECT_EQ(keys, (std::vector<std::string>{"_initialNickname", "_installDate", "_nickname", "_stageWins"}));
  // Launched at millisecond 1589000012345: the last eight digits, leading zeros kept.
  EXPECT_EQ(rec["_initialNickname"], "id00012345");
  EXPECT_EQ(rec["_nickname"], rec["_initialNickname"]);
  EXPECT_EQ(rec["_stageWins"], json::array({0}));
  EXPECT_EQ(rec["_installDate"], json({{"$date", 1589000012345}}));

  // A later launch reads them back instead of deriving new ones.
  opts.startEpochMs += 86400000;
  {
    auto s = zt::boot(opts);
    // This launch is a day later, at 1589086412345, so a nickname derived again would be
    // "id86412345".
    EXPECT_EQ(s->game()._initialNickname, "id00012345");
    EXPECT_EQ(s->game()._installDate, 1589000012345);
  }
  EXPECT_EQ(zt::readJson(scratch.data() / "localData.json"), rec);
}

TEST(Startup, StoredValuesAndDerivedDefaults) {
  zt::Scratch scratch;
  zt::writeFile(scratch.data() / "localData.json",
                R"({"_sumWins": 12, "_nickname": null, "_initialNickname": "id11112222", "_soundOn": 0,
                    "_ownedCoins": "35", "_activeWeapon": "../../etc/passwd"})");
  auto s = zt::boot(zt::options(scratch));
  auto& g = s->game();
  EXPECT_EQ(g._stageWins, (std::vector<double>{12}));  // wins from before stages carry over to stage 0
  EXPECT_EQ(g._nickname, "id11112222");                // null counts as absent
  // Stored types are converted where they make sense: the number 0 reads as false, and the string
  // "35" below as 35.
  EXPECT_FALSE(g._soundOn);
  EXPECT_EQ(g._ownedCoins, 35);
  EXPECT_EQ(g._activeWeapon, "0");  // never reaches a file path
  EXPECT_TRUE(g.startupDone());
}

TEST(Startup, WornAndOwnedIdsOutsideTheCatalogueFallBackToOwnedOnes) {
  // A newer version's character, garbage, a path, and a catalogue id that is not owned.
  for (const char* worn : {"13", "99", "-1", "", "../../../etc/passwd", "5"}) {
    // Each id needs its own folder, because the save at the end of the loop body rewrites the
    // profile.
    zt::Scratch scratch;
    json rec = {{"_tutorialDone", true}, {"_playCount", 3}, {"_activeChara", worn},
                {"_ownedCharas", {"3", "13", "../x"}}, {"_activeWeapon", "12"}, {"_ownedWeapons", {"0", "2"}}};
    zt::writeFile(scratch.data() / "localData.json", rec.dump());
    auto s = zt::boot(zt::options(scratch));
    auto& g = s->game();
    EXPECT_EQ(g._activeChara, "0") << worn;
    EXPECT_EQ(g._activeWeapon, "0") << worn;
    // Character 0 is added although the stored list lacks it, 3 stays, 13 is held back as unknown,
    // and "../x" is dropped.
    EXPECT_EQ(g._ownedCharas, (std::vector<std::string>{"0", "3"})) << worn;
    // Writing the list back keeps the newer version's item and loses only the garbage.
    g.saveLocalData("_ownedCharas");
    // The file is read only after a flush, so the check does not depend on when a save reaches the
    // disk.
    g.flushLocalData();
    // The unknown 13 is written after the ids the game knows: stored 3, 13, "../x" becomes 0, 3 in
    // memory and 0, 3, 13 on disk.
    EXPECT_EQ(zt::readJson(scratch.data() / "localData.json")["_ownedCharas"], json({"0", "3", "13"}));
  }
}

TEST(Startup, OneBadValueCostsOnlyThatValue) {
  zt::Scratch scratch;
  std::string deep;
  // A hundred balanced brackets form valid JSON that is merely very deep. The key _sumWins follows
  // it in the text, so reading 7 there shows that parsing resumed correctly after the nested
  // value.
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  zt::writeFile(scratch.data() / "localData.json",
                R"({"_tutorialDone": true, "_playCount": 4, "_ownedCoins": 900, "_installDate": {"$date": "x"},
                    "_dailyBonusClaimedDate": {"$date": 1e300}, "_fromANewerVersion": )" + deep +
                    R"(, "_sumWins": 7})");
  auto s = zt::boot(zt::options(scratch));
  auto& g = s->game();
  EXPECT_TRUE(g._tutorialDone);
  EXPECT_EQ(g._playCount, 4);
  EXPECT_EQ(g._ownedCoins, 900);
  EXPECT_EQ(g._sumWins, 7);
  EXPECT_EQ(g._installDate, 1589000012345) << "the bad date takes its default";
  EXPECT_FALSE(g._dailyBonusClaimedDate);
  // A profile that is set aside carries "corrupt" in its file name, which is what the later tests
  // count and read too.
  for (const auto& e : zt::fs::directory_iterator(scratch.data()))
    EXPECT_EQ(e.path().filename().string().find("corrupt"), std::string::npos) << "nothing is moved aside";
  json rec = zt::readJson(scratch.data() / "localData.json");
  EXPECT_EQ(rec["_ownedCoins"], 900);
  // The nested value is not carried into the saved file, unlike the newer version's character id
  // in the test above.
  EXPECT_FALSE(rec.contains("_fromANewerVersion"));
  EXPECT_EQ(rec["_installDate"], json({{"$date", 1589000012345}}));
}

// The three columns are pasted into the JSON text as they stand, so the inner quotes count: JSON
// has no literal for NaN or infinity, and those arrive as strings. The third row holds the
// integers just outside the signed 64-bit range, 2^63 and -2^63 - 1. The values in a row are
// independent, and each must fall back by itself.
TEST(Startup, NumbersOutOfRangeTakeTheirDefaults) {
  struct Case {
    const char* coins;
    const char* interval;
    const char* stage;
  } cases[] = {
      {R"("NaN")", R"("inf")", "7"},
      {"1e308", "1e308", "-1"},
      {"9223372036854775808", "-9223372036854775809", "1.5"},
      {R"("-Infinity")", "0", "1e300"},
      {"-5", "null", R"("2x")"},
  };
  for (const auto& c : cases) {
    zt::Scratch scratch;
    zt::writeFile(scratch.data() / "localData.json",
                  std::string(R"({"_tutorialDone": true, "_playCount": 1, "_ownedCoins": )") + c.coins +
                      R"(, "_actionInterval": )" + c.interval + R"(, "_currentStage": )" + c.stage +
                      R"(, "_stageWins": [1e308, "NaN", 2], "_todayWins": {"date": "20200509", "bestScore": 1e308}})");
    auto s = zt::boot(zt::options(scratch));
    auto& g = s->game();
    EXPECT_EQ(g._ownedCoins, 0) << c.coins;
    EXPECT_EQ(g.itemAs<runtime::TextField>("mc_header.tf_coin")->text(), "0") << c.coins;
    EXPECT_EQ(g._actionInterval, 40) << c.interval;
    EXPECT_EQ(g._currentStage, 0) << c.stage;
    // A list is repaired entry by entry: the unusable first one becomes 0, the unusable second one
    // -1, and the valid 2 keeps its place.
    EXPECT_EQ(g._stageWins, (std::vector<double>{0, -1, 2}));
    // The fallback of -1 tells a missing bestScore apart from one that was reset to 0.
    EXPECT_EQ(g._todayWins.value("bestScore", -1.0), 0) << "today's count starts afresh";
  }
}

TEST(Startup, UnfinishedSavesOfGoneProcessesAreCleared) {
  zt::Scratch scratch;
  // A process id above the kernel's limit is never running.
  const auto gone = scratch.data() / ".localData.json.tmp-4194305-3";
  const auto running = scratch.data() / (".localData.json.tmp-" + std::to_string(::getppid()) + "-0");
  // It has the same dead process id as the first file but another base name, so the id alone must
  // not decide what is deleted.
  const auto other = scratch.data() / ".notes.json.tmp-4194305-1";
  for (const auto& p : {gone, running, other}) zt::writeFile(p, "{\"_ownedCoins\": 1");
  auto s = zt::boot(zt::options(scratch));
  EXPECT_FALSE(zt::fs::exists(gone));
  EXPECT_TRUE(zt::fs::exists(running)) << "another process may still finish it";
  EXPECT_TRUE(zt::fs::exists(other)) << "not the profile's";
}

TEST(Startup, AProfileThatIsNotAFileIsNamedAndSetAside) {
  for (bool fifo : {true, false}) {
    zt::Scratch scratch;
    const auto path = scratch.data() / "localData.json";
    // Opening a FIFO for reading normally blocks until a writer appears. The folder gets a
    // subfolder so that it is not empty and a plain remove would fail on it.
    if (fifo) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else zt::fs::create_directories(path / "inside");
    auto s = zt::boot(zt::options(scratch));  // never waits on the FIFO
    EXPECT_TRUE(s->game().startupDone());
    EXPECT_TRUE(zt::fs::is_regular_file(path)) << "a fresh profile is saved";
    int aside = 0;
    for (const auto& e : zt::fs::directory_iterator(scratch.data()))
      aside += e.path().filename().string().find("corrupt") != std::string::npos;
    // Exactly one entry is expected: the odd profile is renamed once, and the fresh one saved in
    // its place is left alone.
    EXPECT_EQ(aside, 1) << (fifo ? "FIFO" : "folder");
  }
}

TEST(Startup, TruncatedProfileIsKeptAsideAndTheGameStartsWithDefaults) {
  zt::Scratch scratch;
  // The text breaks off inside "true". The coins before the break are readable, yet they come out
  // as 0 below, because a document that does not parse is given up as a whole.
  std::string broken = R"({"_ownedCoins": 900, "_tutorialDone": tr)";
  zt::writeFile(scratch.data() / "localData.json", broken);
  auto s = zt::boot(zt::options(scratch));
  EXPECT_TRUE(s->game().startupDone());
  EXPECT_EQ(s->game()._ownedCoins, 0);
  bool kept = false;
  for (const auto& e : zt::fs::directory_iterator(scratch.data())) {
    if (e.path().filename().string().find("corrupt") == std::string::npos) continue;
    std::ifstream in(e.path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // One set-aside file must match the broken text byte for byte, so the player's data can still
    // be recovered by hand.
    kept = kept || content == broken;
  }
  EXPECT_TRUE(kept);
  EXPECT_TRUE(zt::readJson(scratch.data() / "localData.json").contains("_initialNickname"));
}

TEST(Startup, MissingStartupFileStaysOnTheCoverAndSaysWhich) {
  zt::Scratch scratch;
  zt::fs::remove(scratch.assets() / "awd/chara7.awd");
  auto s = std::make_unique<backends::headless::Session>(zt::options(scratch));
  // boot() returns an error when it fails and nothing when it succeeds. A missing model does not
  // stop it; the failure shows up later, while the files load.
  ASSERT_FALSE(s->boot());
  EXPECT_FALSE(s->runUntilStarted(3000));
  auto& g = s->game();
  EXPECT_FALSE(g.startupDone());
  // The failed file stays in the count of files being loaded, so start-up never finishes.
  EXPECT_EQ(g._numLoadingFiles, 1);
  ASSERT_EQ(g.startupErrors().size(), 1u);
  EXPECT_NE(g.startupErrors()[0].find("chara7.awd"), std::string::npos);
  auto shown = g.itemAs<runtime::TextField>("cover.tf_loadError");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->visible());
  EXPECT_NE(shown->text().find("chara7.awd"), std::string::npos);
  EXPECT_TRUE(g._cover->parent() != nullptr);
}

TEST(Startup, ALayoutThatIsNotAFileIsNamedInsteadOfHanging) {
  zt::Scratch scratch;
  const auto layout = scratch.assets() / "layout/layout.json";
  zt::fs::remove(layout);
  ASSERT_EQ(::mkfifo(layout.c_str(), 0600), 0);
  backends::headless::Session s(zt::options(scratch));
  // A layout problem ends boot() itself with a message, whereas the missing model above is
  // reported through startupErrors().
  auto e = s.boot();
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("layout.json: cannot be opened: is not a regular file (a FIFO)"), std::string::npos) << *e;
}

// Each case pairs a layout with a fragment the message must contain. Nested items are named by
// their dotted path, as in mc_home.btn_start, and art shapes are counted from 0.
TEST(Startup, MalformedLayoutRefusesToStartNamingFileItemAndProblem) {
  struct Case {
    const char* layout;
    const char* mentions;
  } cases[] = {
      {R"({"items": [{"name": "mc_home", "kind": "container", "children": [{"name": "btn_start", "kind": "text"}]}]})",
       "mc_home.btn_start"},
      {R"({"items": [{"name": "tf_a", "kind": "text", "width": 10, "height": 10, "x": "left"}]})", "tf_a: \"x\""},
      {R"({"items": [{"name": "mc_a", "kind": "container", "art": [{"type": "hexagon"}]}]})", "mc_a: art shape 0"},
      {R"({"items": [)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    zt::Scratch scratch;
    zt::writeFile(scratch.assets() / "layout/layout.json", c.layout);
    backends::headless::Session s(zt::options(scratch));
    auto e = s.boot();
    ASSERT_TRUE(e) << c.layout;
    EXPECT_NE(e->find("layout.json"), std::string::npos) << *e;
    EXPECT_NE(e->find(c.mentions), std::string::npos) << *e;
    EXPECT_FALSE(s.game().startupDone());
  }
}

}  // namespace
