#pragma once
// Compression that pays for itself: generated answers compressed at a fast level, only for peers
// that ask for it and only when it saves bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace server::http {

// Answers smaller than one packet gain nothing from compression.
constexpr std::size_t kCompressFrom = 1400;

// Whether an Accept-Encoding value admits `coding` ("gzip", "br"): listed, or "*", with q > 0.
bool acceptsEncoding(std::string_view acceptEncoding, std::string_view coding);

// The coding a generated answer goes out in for this Accept-Encoding: "gzip", else "br", else ""
// (plain).
std::string_view chooseEncoding(std::string_view acceptEncoding);

// gzip at level 1 and brotli at quality 1; nullopt when the library fails.
std::optional<std::string> gzipFast(std::string_view in);
std::optional<std::string> brotliFast(std::string_view in);

}  // namespace server::http
