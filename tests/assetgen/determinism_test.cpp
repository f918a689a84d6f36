/*
 * Checks that the asset generator gives the same files on a second run, that the assets folder
 * matches them byte for byte, and that the listed game files are among them. Both tests read one
 * cached run from firstRun; the first test builds again to have something to compare it with.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "assetgen.h"

namespace {
const std::vector<assetgen::OutFile>& firstRun() {
    static const auto files = assetgen::buildAll();
    return files;
}
}  // namespace

TEST(Assetgen, SameBytesEveryRunAndOnDisk) {
    const auto& a = firstRun();
    const auto b = assetgen::buildAll();
    // Has to stop here on a mismatch, since the loop indexes b with a's size.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].path, b[i].path);
        EXPECT_TRUE(a[i].bytes == b[i].bytes) << a[i].path;
        // The build's assets folder holds exactly what the generator makes now.
        std::ifstream in(std::string(ZANMORA_TEST_ASSETS) + "/" + a[i].path, std::ios::binary);
        // A missing file reads as zero bytes and so differs from generated content.
        const std::vector<uint8_t> disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(disk == a[i].bytes) << a[i].path;
    }
}

TEST(Assetgen, WritesEveryFileTheGameLoads) {
    std::set<std::string> paths;
    for (const auto& f : firstRun()) {
        EXPECT_GT(f.bytes.size(), 40u) << f.path;
        paths.insert(f.path);
    }
    // Names run from chara0 to chara12, weapon0 to weapon8 and landscape0 to landscape3; extra
    // files do not fail the test.
    for (int i = 0; i < 13; ++i) EXPECT_TRUE(paths.count("awd/chara" + std::to_string(i) + ".awd"));
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(paths.count("awd/weapon" + std::to_string(i) + ".awd"));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(paths.count("awd/landscape" + std::to_string(i) + ".awd"));
    for (const char* p : {"awp/rain.awp", "awp/weapon5.awp", "awp/weapon6.awp"}) EXPECT_TRUE(paths.count(p)) << p;
    for (const char* s : {"ClickSE", "StrikeSE1", "StrikeSE2", "HitSE", "VictorySE", "ConfettiSE", "WhistleSE", "CoinSE", "SlowSE"})
        EXPECT_TRUE(paths.count(std::string("sound/") + s + ".wav")) << s;
}
