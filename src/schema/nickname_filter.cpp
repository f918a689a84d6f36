/*
 * Cleans nicknames in two passes: sanitize decodes the text character by character and copies the
 * bytes of those it keeps, then masks banned words in the result. wouldChange runs the same code
 * and compares, so the two can't disagree. The two parsers turn configuration text and a word file
 * into the lists that sanitize takes. Words match by exact bytes, with no case folding.
 */
#include "schema/nickname_filter.h"

#include <cstdint>

namespace schema::nickname {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid UTF-8.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  // Smallest code point that needs this length. C0 AF, for example, decodes to 0x2F, which is
  // below 0x80 and so refused.
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF) return 0;  // overlong or out of range
  return len;
}

bool dropped(uint32_t cp) {
  return cp > 0xFFFF || (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0xD800 && cp <= 0xDFFF) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x20 || cp == 0x3000;
}

// Length in characters, or 0 when the word is not valid UTF-8 (such a word never matches,
// so a match can never split a character).
size_t characters(std::string_view word) {
  size_t n = 0;
  for (size_t i = 0; i < word.size();) {
    uint32_t cp;
    const size_t len = decode(word, i, cp);
    if (len == 0) return 0;
    i += len;
    ++n;
  }
  return n;
}

}  // namespace

std::string sanitize(std::string_view text, const std::vector<std::string>& bannedWords) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    const size_t len = decode(text, i, cp);
    if (len == 0) {
      // Skips a single byte, since the next one may start a valid character.
      ++i;
      continue;
    }
    if (!dropped(cp)) out.append(text.substr(i, len));
    i += len;
  }
  // The search runs on the cleaned text, so spaces between letters don't hide a word, and a listed
  // word that itself contains a space can't match.
  for (const std::string& word : bannedWords) {
    const size_t n = characters(word);
    if (n == 0) continue;
    const size_t at = out.find(word);
    if (at == std::string::npos) continue;
    out.replace(at, word.size(), n == 1 ? "#" : n == 2 ? "##" : "###");
  }
  return out;
}

bool wouldChange(std::string_view text, const std::vector<std::string>& bannedWords) {
  return sanitize(text, bannedWords) != text;
}

std::vector<std::string> splitConfigWords(std::string_view commaSeparated) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    const size_t comma = commaSeparated.find(',', start);
    if (comma == std::string_view::npos) {
      // The piece after the last comma: "a," gives "a" and "", and an empty value gives one empty
      // word.
      words.emplace_back(commaSeparated.substr(start));
      return words;
    }
    words.emplace_back(commaSeparated.substr(start, comma - start));
    start = comma + 1;
  }
}

std::vector<std::string> parseWordList(std::string_view fileText) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < fileText.size()) {
    size_t end = fileText.find('\n', start);
    if (end == std::string_view::npos) end = fileText.size();
    std::string_view line = fileText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The space counts: "#abc" is kept as a word, "# abc" is not.
    if (!line.empty() && !line.starts_with("# ") && line != "#") words.emplace_back(line);
    start = end + 1;
  }
  return words;
}

}  // namespace schema::nickname
