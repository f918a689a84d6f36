/*
 * Checks the helpers for names and addresses: which file names are accepted, how text is
 * percent-encoded, and how a base address and a path are joined. The tables pair an input with its
 * expected result.
 */
#include "schema/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BareFileName, OneRuleForGameAndServer) {
  // A name is judged as written, without decoding, so "%2e%2e" passes. 200 letters are accepted
  // and 201 are not. The explicit length keeps the embedded NUL, where a plain literal would end.
  const std::pair<std::string, bool> names[] = {
      {"tile1.png", true},     {"a-b_c.v2.gif", true},  {"x..png", true},
      {"%2e%2e", true},        {"告知 2.png", true},    {std::string(200, 'a'), true},
      {"", false},             {".", false},            {"..", false},
      {".hidden", false},      {"../x.png", false},     {"a/b.png", false},
      {"a\\b.png", false},     {"c:x", false},          {"x.png:stream", false},
      {"a\nb", false},         {"a\x7f", false},        {std::string("x\0y", 3), false},
      {std::string(201, 'a'), false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(schema::isBareFileName(name), ok) << name;
}

TEST(PercentEncode, OnlyUnreservedLettersPass) {
  const std::pair<std::string, std::string> cases[] = {
      {"activeChara12", "activeChara12"}, {"a-b_c~", "a-b_c~"},
      {"a/b", "a%2Fb"},                   {"..", "%2E%2E"},
      {std::string("x\0y", 3), "x%00y"},  {"?#% ", "%3F%23%25%20"},
      {"告", "%E5%91%8A"},                {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(schema::percentEncode(in), out) << in;
}

TEST(CloudAddresses, BaseAndHostAreJoinedOnce) {
  EXPECT_EQ(schema::timeServiceUrl("https://t.example"), "https://t.example/app/date");
  EXPECT_EQ(schema::timeServiceUrl("https://t.example//"), "https://t.example/app/date");
  // The dot is encoded too, so ".png" becomes "%2Epng".
  EXPECT_EQ(schema::houseAdUrl("http://127.0.0.1:80", "a b.png"), "http://127.0.0.1:80/houseAd/a%20b%2Epng");
  EXPECT_EQ(schema::houseAdUrl("https://cdn.example/", "t.png"), "https://cdn.example/houseAd/t%2Epng");
}

}  // namespace
