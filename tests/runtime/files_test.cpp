/*
 * Checks file access against a scratch folder with an asset root, a data root and one file outside
 * both. Asset reads and the Async calls take a callback that runs while the CompletionQueue is
 * drained, so the tests wait for them through pumpUntil; writeData, readData and removeData return
 * their result directly. The fixture rebuilds the folder for each test, and the last test shuts
 * Files down as its final step because later requests then fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "helpers.h"
#include "runtime/files.h"

using namespace runtime;
namespace fs = std::filesystem;

namespace {
struct FilesFixture : ::testing::Test {
  // The process id keeps test processes that run side by side out of each other's folder.
  fs::path base = fs::temp_directory_path() / ("zanmora-files-" + std::to_string(::getpid()));
  CompletionQueue queue;
  std::unique_ptr<Files> files;
  void SetUp() override {
    fs::remove_all(base);
    fs::create_directories(base / "assets/awd");
    // The length of 6 keeps the NUL in: four letters, then 0 and 2. Without it the string would
    // end after four bytes and the size check would fail.
    std::ofstream(base / "assets/awd/chara0.awd", std::ios::binary) << std::string("glTF\0\x02", 6);
    // A real file one level above the asset root, so following `awd/../../secret.txt` would return
    // data and not merely fail as missing.
    std::ofstream(base / "secret.txt") << "outside";
    files = std::make_unique<Files>(queue, base / "assets", base / "data");
  }
  void TearDown() override {
    files.reset();
    fs::remove_all(base);
  }
  // Turns the callback into a return value; a timeout fails the test and gives back a default
  // FileResult.
  FileResult readAsset(const std::string& path) {
    FileResult got;
    bool done = false;
    files->readAsset(path, [&](FileResult r) {
      got = std::move(r);
      done = true;
    });
    EXPECT_TRUE(rtest::pumpUntil(queue, [&] { return done; }));
    return got;
  }
};
}  // namespace

TEST_F(FilesFixture, AssetsAreReadOnAWorkerAndAnsweredOnTheMainThread) {
  const auto main = std::this_thread::get_id();
  std::thread::id answeredOn;
  bool done = false;
  files->readAsset("assets/awd/chara0.awd", [&](FileResult r) {
    answeredOn = std::this_thread::get_id();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data.size(), 6u);
    EXPECT_EQ(r.name, "assets/awd/chara0.awd");
    done = true;
  });
  EXPECT_FALSE(done) << "never answered inside the request";
  ASSERT_TRUE(rtest::pumpUntil(queue, [&] { return done; }));
  EXPECT_EQ(answeredOn, main);

  const FileResult missing = readAsset("assets/awd/chara99.awd");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("assets/awd/chara99.awd"), std::string::npos);
  EXPECT_NE(missing.error.find("No such file"), std::string::npos);
}

TEST_F(FilesFixture, NamesThatEscapeTheirFolderAreRefused) {
  // The NUL case needs its length of 3, or the string would be just "a", an ordinary name.
  for (const std::string& bad : std::vector<std::string>{"assets/../secret.txt", "/etc/passwd", "awd/../../secret.txt", std::string("a\0b", 3),
                                "", "awd\\..\\x"}) {
    SCOPED_TRACE(bad);
    const FileResult r = readAsset(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.data.empty());
    EXPECT_FALSE(files->writeData(bad, {1}).ok);
    EXPECT_FALSE(files->readData(bad).ok);
  }
  EXPECT_FALSE(fs::exists(base / "data/../x"));
}

TEST_F(FilesFixture, OnlyRegularFilesAreRead) {
  // A FIFO would block the worker for good; a folder is no model either.
  ASSERT_EQ(::mkfifo((base / "assets/awd/chara1.awd").c_str(), 0600), 0);
  fs::create_directories(base / "assets/awd/chara2.awd");
  // The link leads to a regular file, so the check has to judge the target and not the link.
  fs::create_symlink(base / "assets/awd/chara0.awd", base / "assets/awd/chara3.awd");
  const struct {
    const char* path;
    const char* says;
  } cases[] = {{"assets/awd/chara1.awd", "assets/awd/chara1.awd: is not a regular file (a FIFO)"},
               {"assets/awd/chara2.awd", "assets/awd/chara2.awd: is a folder, not a file"}};
  for (const auto& c : cases) {
    const FileResult r = readAsset(c.path);
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.error, c.says);
  }
  EXPECT_TRUE(readAsset("assets/awd/chara3.awd").ok) << "a link to a file is fine";
}

TEST_F(FilesFixture, PrivateStorageReadsAndWrites) {
  const std::vector<uint8_t> bytes{1, 2, 3, 0, 255};
  ASSERT_TRUE(files->writeData("houseAd/banner.png", bytes).ok) << "sub-folders are created";
  EXPECT_TRUE(files->dataExists("houseAd/banner.png"));
  EXPECT_EQ(files->readData("houseAd/banner.png").data, bytes);

  bool wrote = false, read = false;
  // `wrote` turns true only for an ok result, so a failed write shows up as a timeout. The read is
  // sent after this answer and cannot overtake the write.
  files->writeDataAsync("token", {'a', 'b'}, [&](FileResult r) { wrote = r.ok; });
  ASSERT_TRUE(rtest::pumpUntil(queue, [&] { return wrote; }));
  files->readDataAsync("token", [&](FileResult r) { read = r.ok && r.data == std::vector<uint8_t>{'a', 'b'}; });
  ASSERT_TRUE(rtest::pumpUntil(queue, [&] { return read; }));

  EXPECT_TRUE(files->removeData("token").ok);
  EXPECT_FALSE(files->readData("token").ok);

  // After shutdown requests still get an answer, as failures.
  files->shutdown();
  // The asset still exists, so it is the shutdown that makes this request fail.
  bool answered = false;
  files->readAsset("assets/awd/chara0.awd", [&](FileResult r) { answered = !r.ok; });
  ASSERT_TRUE(rtest::pumpUntil(queue, [&] { return answered; }));
}
