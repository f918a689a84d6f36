// What every platform's HTTP client shares.
#include "runtime/http.h"

#include <algorithm>
#include <cctype>

namespace runtime {

namespace {
// The lengths are compared first because std::equal reads as many characters from b as a holds;
// unsigned char keeps tolower defined for bytes above 127.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}
}  // namespace

std::string HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return v;
  return {};
}

}  // namespace runtime
