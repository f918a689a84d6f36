#pragma once
// The game's nickname filter, as the server applies it: a nickname is accepted only
// when filtering it would leave it unchanged.
#include <string>
#include <vector>

namespace server {

// Drops spaces, ideographic spaces, symbol/dingbat blocks, variation selectors and every
// character beyond the basic plane; then masks the first occurrence of each banned word.
std::string sanitizeNickname(const std::string& utf8, const std::vector<std::string>& bannedWords);

// Splits an operator's "bannedWords" value on every comma, trimming nothing.
std::vector<std::string> splitBannedWords(const std::string& csv);

// Reads a built-in word list: a JSON array of strings, a JSON object of groups
// (arrays or nested objects, flattened in order), or plain text with one word a line.
// Returns false (and leaves `out` empty) when the file is missing or unreadable.
bool loadBannedWordsFile(const std::string& path, std::vector<std::string>& out);

}  // namespace server
