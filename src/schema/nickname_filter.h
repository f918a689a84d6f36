#pragma once
// The nickname filter, free of the game: the server links it to refuse any nickname that
// the game itself would change. Text is UTF-8; word lists are passed in.

#include <string>
#include <string_view>
#include <vector>

namespace schema::nickname {

// Drops symbols, dingbats, variation selectors, every character above U+FFFF (emoji) and
// both kinds of space, then masks the first occurrence of each banned word, in list order,
// with "#", "##" or "###" by the word's length. Bytes that are not valid UTF-8 are dropped.
std::string sanitize(std::string_view text, const std::vector<std::string>& bannedWords);

// True when sanitize would return something other than the text itself.
bool wouldChange(std::string_view text, const std::vector<std::string>& bannedWords);

// The operator's "bannedWords" value: split on every comma, nothing trimmed, empty pieces
// kept as empty words (which mask nothing).
std::vector<std::string> splitConfigWords(std::string_view commaSeparated);

// The shipped list (assets/bannedwords.txt): one word a line; lines starting with "# " are
// comments and blank lines are skipped. A trailing CR is ignored.
std::vector<std::string> parseWordList(std::string_view fileText);

}  // namespace schema::nickname
