#pragma once
// The server's view of the game's nickname filter: a nickname is accepted only when the
// game's own filter would leave it unchanged, under the same word list.
#include <string>
#include <vector>

namespace server {

std::string sanitizeNickname(const std::string& utf8, const std::vector<std::string>& bannedWords);

// The operator's "bannedWords" value: split on every comma, nothing trimmed.
std::vector<std::string> splitBannedWords(const std::string& csv);

// The list shipped with the game, in force until an operator sets "bannedWords".
const std::vector<std::string>& builtinBannedWords();

// The list in force for a stored "configs" record (JSON text, or none).
std::vector<std::string> bannedWordsFor(const std::string* configsJson);

}  // namespace server
