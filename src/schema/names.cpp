/*
 * Checks bare file names and builds service URLs. Trailing slashes are cut from the base address
 * so that joining yields no double slash; only the file name is percent-encoded, and the rest of
 * the base goes in as given.
 */
#include "schema/names.h"

namespace schema {

namespace {
std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}
}  // namespace

bool isBareFileName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  // Unsigned, so that UTF-8 bytes of 0x80 and up don't compare as below 0x20.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string percentEncode(std::string_view segment) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size() * 3);
  for (unsigned char c : segment) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble first: a space (0x20) becomes %20 and '.' (0x2E) becomes %2E.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string timeServiceUrl(std::string_view host) { return std::string(trimSlashes(host)) + "/app/date"; }

std::string houseAdUrl(std::string_view base, std::string_view fileName) {
  return std::string(trimSlashes(base)) + "/houseAd/" + percentEncode(fileName);
}

}  // namespace schema
