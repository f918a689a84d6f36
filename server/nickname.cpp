/*
 * Passes the server's nickname calls to the shared schema filter and picks the banned-word list
 * from the stored configs record.
 */
#include "server/nickname.h"

#include <nlohmann/json.hpp>

#include "schema/builtin_words.h"
#include "schema/nickname_filter.h"

namespace server {

std::string sanitizeNickname(const std::string& text, const std::vector<std::string>& words) {
  return schema::nickname::sanitize(text, words);
}

std::vector<std::string> splitBannedWords(const std::string& csv) {
  return schema::nickname::splitConfigWords(csv);
}

const std::vector<std::string>& builtinBannedWords() { return schema::nickname::builtinWords(); }

// The built-in list applies when there is no record, its text is not a JSON object, or bannedWords
// is not a string. Any string there replaces the built-in list entirely.
std::vector<std::string> bannedWordsFor(const std::string* configsJson) {
  if (configsJson) {
    auto j = nlohmann::json::parse(*configsJson, nullptr, false);
    if (j.is_object() && j.contains("bannedWords") && j["bannedWords"].is_string())
      return splitBannedWords(j["bannedWords"].get<std::string>());
  }
  return builtinBannedWords();
}

}  // namespace server
