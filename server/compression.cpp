/*
 * Picks a content coding from an Accept-Encoding value and packs text with zlib or Brotli.
 * chooseEncoding tries gzip before br, so q values only rule a coding in or out and do not rank
 * them. Both packers size their buffer for the worst case, compress in one call and trim the
 * result.
 */
#include "server/compression.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>

namespace server::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The q of one list element ("gzip;q=0.5"), 1 when absent.
double quality(std::string_view params) {
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string v(trim(p.substr(2)));
      char* end = nullptr;
      double q = std::strtod(v.c_str(), &end);
      // A q that does not parse counts as 0, which refuses the coding.
      return end == v.c_str() ? 0 : q;
    }
  }
  return 1;
}

}  // namespace

std::string_view chooseEncoding(std::string_view acceptEncoding) {
  if (acceptsEncoding(acceptEncoding, "gzip")) return "gzip";
  if (acceptsEncoding(acceptEncoding, "br")) return "br";
  return {};
}

bool acceptsEncoding(std::string_view header, std::string_view coding) {
  // -1 means not mentioned, which differs from an explicit 0. For "gzip;q=0, *" gzip has named 0
  // and is refused despite the star, while br has no entry of its own and takes the star's 1.
  double named = -1, star = -1;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    double q = semi == std::string_view::npos ? 1 : quality(item.substr(semi + 1));
    if (iequals(name, coding)) named = q;
    else if (name == "*") star = q;
  }
  return (named >= 0 ? named : star) > 0;
}

std::optional<std::string> gzipFast(std::string_view in) {
  // One stream per thread, reset between answers: setting one up costs more than level 1 saves.
  struct Deflater {
    z_stream z{};
    bool ok = false;
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    Deflater() { ok = deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
      if (ok) deflateEnd(&z);
    }
  };
  thread_local Deflater d;
  // The reset also zeroes total_out, which gives the final size below. If the setup failed, each
  // later call on this thread returns nullopt.
  if (!d.ok || deflateReset(&d.z) != Z_OK) return std::nullopt;
  std::string out;
  // deflateBound covers the worst case, so a single Z_FINISH call has room to end the stream and
  // any other result is a failure.
  out.resize(deflateBound(&d.z, static_cast<uLong>(in.size())));
  d.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  d.z.avail_in = static_cast<uInt>(in.size());
  d.z.next_out = reinterpret_cast<Bytef*>(out.data());
  d.z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(d.z.total_out);
  return out;
}

std::optional<std::string> brotliFast(std::string_view in) {
  std::string out;
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) return std::nullopt;
  out.resize(size);
  // size goes in as the buffer's capacity and comes back as the packed length.
  if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace server::http
