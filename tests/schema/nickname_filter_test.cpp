#include "schema/nickname_filter.h"

#include <gtest/gtest.h>

#include "schema/builtin_words.h"

namespace {

using schema::nickname::builtinWords;
using schema::nickname::parseWordList;
using schema::nickname::sanitize;
using schema::nickname::splitConfigWords;
using schema::nickname::wouldChange;

struct Case {
  const char* in;
  const char* out;
};

TEST(NicknameFilter, StripsSymbolsEmojiAndSpaces) {
  const std::vector<std::string> none;
  const Case cases[] = {
      {"ab\u3000cd", "abcd"},                  // ideographic space joins the letters
      {"  taro  ", "taro"},                    // leading and trailing spaces vanish
      {"\U0001F600\U0001F44D", ""},            // emoji only
      {"a\u2600b\u27BFc\u2700", "abc"},        // symbols and dingbats
      {"ok\uFE0Fok\uFE00", "okok"},            // variation selectors
      {"\U00020BB7野家", "野家"},              // anything above U+FFFF, CJK included
      {"Zoë", "Zoë"},                          // accented Latin passes
      {"ｶﾀｶﾅかなカナ", "ｶﾀｶﾅかなカナ"},        // kana of every width passes
      {"x\xff\xc3y\xe3\x81", "xy"},            // broken UTF-8 is dropped, never passed on
      {"\xed\xa0\x80z", "z"},                  // an encoded surrogate half
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize(c.in, none), c.out) << c.in;
}

TEST(NicknameFilter, MasksFirstOccurrenceOfEachWordByLength) {
  const std::vector<std::string> words = {"死", "バカ", "kill", "", "ｸｿ"};
  const Case cases[] = {
      {"死神", "#神"},
      {"死死", "#死"},                  // only the first occurrence per call
      {"大バカ者", "大##者"},
      {"ば か", "ばか"},                // hiragana is not the listed katakana
      {"バ カ", "##"},                  // spaces cannot split a word
      {"skill", "s###"},
      {"KILL", "KILL"},                 // matching is case-sensitive
      {"ｸ ｿ", "##"},                    // half-width forms match as listed
      {"クソ", "クソ"},                  // but are not the full-width word
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize(c.in, words), c.out) << c.in;
}

TEST(NicknameFilter, ReplacementsChainInListOrder) {
  // The second word is only formed after the first one has been masked.
  EXPECT_EQ(sanitize("aXYb", {"XY", "a##b"}), "###");
  // A word that is not valid UTF-8 never matches, so it cannot split a character.
  EXPECT_EQ(sanitize("あ", {"\x81"}), "あ");
}

TEST(NicknameFilter, WouldChangeGuardsUploads) {
  const std::vector<std::string> words = {"死"};
  EXPECT_FALSE(wouldChange("taro", words));
  EXPECT_TRUE(wouldChange("#死", words));  // a second occurrence survives one pass
  EXPECT_TRUE(wouldChange("ta ro", words));
}

TEST(NicknameFilter, ConfigWordsSplitOnEveryComma) {
  EXPECT_EQ(splitConfigWords("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(splitConfigWords(" a ,b,"), (std::vector<std::string>{" a ", "b", ""}));
  EXPECT_EQ(splitConfigWords(""), (std::vector<std::string>{""}));
  // The empty word filters nothing.
  EXPECT_EQ(sanitize("abc", splitConfigWords("x,,y")), "abc");
}

TEST(NicknameFilter, ShippedListCoversBothLanguages) {
  EXPECT_EQ(parseWordList("# note\r\nab\r\n\n#x\n"), (std::vector<std::string>{"ab", "#x"}));
  const auto& words = builtinWords();
  ASSERT_FALSE(words.empty());
  const Case cases[] = {
      {"死ね", "#ね"},  // the single character comes earlier in the list
      {"し ね", "##"},
      {"あほ太郎", "##太郎"},
      {"ｼﾈ", "##"},
      {"fuckyou", "###you"},
      {"Fuck", "###"},
      {"セ○クス", "###"},
      {"ゆうた", "ゆうた"},
      {"Sakura", "Sakura"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize(c.in, words), c.out) << c.in;
}

}  // namespace
