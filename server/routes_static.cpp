// The browser site beside the API, same origin: files confined to the site's directory, the
// right types, precompressed variants chosen by what the browser takes, and caching that never
// keeps a stale page: content-hashed names for a year, everything else revalidated.
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

#include "server/api.h"
#include "server/compression.h"

namespace server {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string siteType(std::string_view name) {
  auto dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : lower(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"},    {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"wasm", "application/wasm"},
      {"json", "application/json"},            {"webmanifest", "application/manifest+json"},
      {"css", "text/css; charset=utf-8"},      {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"},                    {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                  {"webp", "image/webp"},
      {"gif", "image/gif"},                    {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},                 {"awd", "model/gltf-binary"},
      {"awp", "model/gltf-binary"},            {"glb", "model/gltf-binary"},
      {"ttf", "font/ttf"},                     {"otf", "font/otf"},
      {"ttc", "font/collection"},              {"woff", "font/woff"},
      {"woff2", "font/woff2"},                 {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},                    {"mp3", "audio/mpeg"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

// "game.3f2a9c1e.wasm": a part between dots of 8 or more hex digits names one build's content.
bool contentHashed(std::string_view name) {
  size_t start = name.find('.');
  while (start != std::string_view::npos) {
    size_t end = name.find('.', start + 1);
    if (end == std::string_view::npos) break;
    std::string_view part = name.substr(start + 1, end - start - 1);
    if (part.size() >= 8 && part.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) return true;
    start = end;
  }
  return false;
}

// No hidden files, no control characters, no backslashes; empty segments are ignored.
bool safeSitePath(const std::string& path) {
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string_view seg(path.data() + i, j - i);
    if (!seg.empty() && seg[0] == '.') return false;
    for (unsigned char c : seg)
      if (c < 0x20 || c == 0x7F || c == '\\') return false;
    i = j + 1;
  }
  return true;
}

// The real path of `path` when it is a regular file inside `root` (links resolved).
bool regularInside(const std::string& root, const std::string& path, struct stat& st) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return false;
  std::string r = real.get();
  if (r.size() <= root.size() || r.compare(0, root.size(), root) != 0 || r[root.size()] != '/') return false;
  return ::stat(r.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string etagOf(const struct stat& st) {
  return "\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + "\"";
}

}  // namespace

void staticSite(Api& api, const http::Request& req, http::Response& res) {
  std::string path = req.path;
  if (!path.empty() && path.back() == '/') path += "index.html";
  if (api.webRoot.empty() || !safeSitePath(path)) return sendError(res, 404, "not_found", "no such file");
  const std::string full = api.webRoot + path;
  struct stat st {};
  if (!regularInside(api.webRoot, full, st)) {
    // A folder without its slash: send the browser to the folder, so relative links work.
    struct stat dir {};
    std::unique_ptr<char, decltype(&::free)> real(::realpath(full.c_str(), nullptr), &::free);
    if (real && ::stat(real.get(), &dir) == 0 && S_ISDIR(dir.st_mode) &&
        (std::string(real.get()) + "/").rfind(api.webRoot + "/", 0) == 0) {
      res.status = 301;
      res.contentType.clear();
      res.headers.emplace_back("Location", req.path + "/");
      return;
    }
    return sendError(res, 404, "not_found", "no such file");
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  res.contentType = siteType(name);
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  res.headers.emplace_back("Cache-Control",
                           contentHashed(name) ? "public, max-age=31536000, immutable" : "no-cache");

  // A precompressed twin, when the browser takes it: brotli first, then gzip.
  std::string served = full, encoding;
  struct stat variant {};
  bool hasVariant = false;
  const std::string_view accept = req.header("Accept-Encoding");
  for (auto [suffix, coding] : {std::pair{".br", "br"}, std::pair{".gz", "gzip"}}) {
    if (!regularInside(api.webRoot, full + suffix, variant)) continue;
    hasVariant = true;
    if (encoding.empty() && http::acceptsEncoding(accept, coding)) {
      served = full + suffix;
      encoding = coding;
      st = variant;
    }
  }
  if (hasVariant) res.headers.emplace_back("Vary", "Accept-Encoding");
  const std::string etag = etagOf(st);
  res.headers.emplace_back("ETag", etag);
  if (req.header("If-None-Match") == etag) {
    res.status = 304;
    return;
  }
  res.contentEncoding = encoding;
  // Ranges only over the file as it is: a range of a compressed twin means nothing to a player.
  serveFile(req, res, served, static_cast<std::uint64_t>(st.st_size), encoding.empty());
}

}  // namespace server
