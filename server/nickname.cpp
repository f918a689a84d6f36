#include "server/nickname.h"

#include <nlohmann/json.hpp>

#include "game/online/builtin_words.h"
#include "game/online/nickname_filter.h"

namespace server {

std::string sanitizeNickname(const std::string& text, const std::vector<std::string>& words) {
  return game::nickname::sanitize(text, words);
}

std::vector<std::string> splitBannedWords(const std::string& csv) {
  return game::nickname::splitConfigWords(csv);
}

const std::vector<std::string>& builtinBannedWords() { return game::nickname::builtinWords(); }

std::vector<std::string> bannedWordsFor(const std::string* configsJson) {
  if (configsJson) {
    auto j = nlohmann::json::parse(*configsJson, nullptr, false);
    if (j.is_object() && j.contains("bannedWords") && j["bannedWords"].is_string())
      return splitBannedWords(j["bannedWords"].get<std::string>());
  }
  return builtinBannedWords();
}

}  // namespace server
