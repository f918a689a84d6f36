#include "server/nickname.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace server {
namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes decode as U+FFFD, one byte each.
char32_t next(const std::string& s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

bool dropped(char32_t cp) {
  return (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0xD800 && cp <= 0xDFFF) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x20 || cp == 0x3000 || cp > 0xFFFF;
}

// Length as the game counts it: 16-bit units.
size_t utf16Length(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) n += next(s, i) > 0xFFFF ? 2 : 1;
  return n;
}

void flatten(const nlohmann::json& j, std::vector<std::string>& out) {
  if (j.is_string()) out.push_back(j.get<std::string>());
  else if (j.is_array() || j.is_object())
    for (const auto& v : j) flatten(v, out);
}

}  // namespace

std::string sanitizeNickname(const std::string& text, const std::vector<std::string>& words) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t cp = next(text, i);
    if (!dropped(cp)) out.append(text, start, i - start);
  }
  for (const auto& w : words) {
    if (w.empty()) continue;
    auto pos = out.find(w);
    if (pos == std::string::npos) continue;
    size_t n = utf16Length(w);
    out.replace(pos, w.size(), n == 1 ? "#" : n == 2 ? "##" : "###");
  }
  return out;
}

std::vector<std::string> splitBannedWords(const std::string& csv) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    auto comma = csv.find(',', start);
    out.push_back(csv.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool loadBannedWordsFile(const std::string& path, std::vector<std::string>& out) {
  out.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_discarded() && (j.is_array() || j.is_object())) {
    flatten(j, out);
    return true;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return true;
}

}  // namespace server
