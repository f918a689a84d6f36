// House-ad tiles: bare file names from the operator's directory, streamed from disk.
#include <sys/stat.h>

#include <cctype>

#include "schema/names.h"
#include "server/api.h"

namespace server {
namespace {

// Equals 8388608 bytes. A file of exactly that size is served; a larger one is answered as if it
// did not exist.
constexpr std::uint64_t kMaxHouseAdBytes = 8 * 1024 * 1024;

// Pictures and data only: an operator's file is never served as a page of this origin.
std::string houseAdType(const std::string& name) {
  // Only the part after the last dot counts: "tile.old.PNG" is image/png, and a name without a dot
  // falls through to application/octet-stream.
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

// "bytes=A-B", "bytes=A-" or "bytes=-N" against a file of `size`: false when unsatisfiable.
bool parseRange(std::string_view range, std::uint64_t size, std::uint64_t& from, std::uint64_t& to) {
  auto num = [](std::string_view s, std::uint64_t& v) {
    // Digits only, so signs and spaces are refused, and 18 of them always fit in 64 bits, so
    // stoull cannot throw.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
    v = std::stoull(std::string(s));
    return true;
  };
  auto dash = range.find('-');
  // An empty file has no satisfiable range, and size - 1 below would wrap around for it.
  if (dash == std::string_view::npos || size == 0) return false;
  std::string_view a = range.substr(0, dash), b = range.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (a.empty()) {  // the last N bytes
    if (!num(b, y) || y == 0) return false;
    // For 1000 bytes, "-200" gives 800 to 999, while "-5000" asks for more than there is and gives
    // the whole file.
    from = y >= size ? 0 : size - y;
    to = size - 1;
    return true;
  }
  if (!num(a, x) || x >= size) return false;
  if (b.empty()) y = size - 1;
  else if (!num(b, y) || y < x) return false;
  from = x;
  // An end past the file is cut back to the last byte: "500-5000" of 1000 bytes becomes 500 to
  // 999.
  to = std::min(y, size - 1);
  return true;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// Sets up the whole file with status 200 first, then narrows it if a Range header asks for part.
// The caller supplies size, and sets the content type before calling.
void serveFile(const http::Request& req, http::Response& res, const std::string& path, std::uint64_t size,
               bool allowRange) {
  res.status = 200;
  res.file = http::Response::File{path, 0, size};
  if (!allowRange) return;
  res.headers.emplace_back("Accept-Ranges", "bytes");
  std::string_view range = trim(req.header("Range"));
  if (range.empty()) return;
  const std::string total = std::to_string(size);
  std::uint64_t from = 0, to = 0;
  if (range.rfind("bytes=", 0) != 0 || range.find(',') != std::string_view::npos ||
      !parseRange(trim(range.substr(6)), size, from, to)) {
    sendError(res, 416, "bad_range", "one satisfiable byte range at most (bytes=A-B)");
    res.headers.emplace_back("Content-Range", "bytes */" + total);
    return;
  }
  res.status = 206;
  // Both ends are inclusive, hence the + 1: 800 to 999 is 200 bytes.
  res.file = http::Response::File{path, from, to - from + 1};
  res.headers.emplace_back("Content-Range",
                           "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + total);
}

void houseAdFile(Api& api, const http::Request& req, http::Response& res, const std::string& name) {
  // Must come before the name is joined to the directory, since the path is built by plain
  // concatenation.
  if (!schema::isBareFileName(name)) return sendError(res, 400, "bad_name", "house-ad files are bare names");
  if (api.opt.houseAdsDir.empty()) return sendError(res, 404, "not_found", "no such file");
  std::string path = api.opt.houseAdsDir + "/" + name;
  struct stat st {};
  // st is filled by the first test, so stat must stay ahead of the others. Directories, oversized
  // files and absent ones all get the same 404.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxHouseAdBytes)
    return sendError(res, 404, "not_found", "no such file");
  res.contentType = houseAdType(name);
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  serveFile(req, res, path, static_cast<std::uint64_t>(st.st_size), true);
}

}  // namespace server
