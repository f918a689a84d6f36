/*
 * Signs and checks compact HS256 tokens and looks after the secret they are signed with. A token
 * is base64url header, payload and HMAC joined by dots. verify() first looks in a small per-thread
 * memo, then falls back to verifyBytes(), which checks the signature before it parses anything and
 * finally signs the contents again to compare the whole text. That last step relies on sign()
 * giving the same bytes for the same values. The secret lives in a file that is created
 * exclusively, so processes starting together settle on one.
 */
#include "server/tokens.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace server {
namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Unpadded base64url: three bytes become four characters, a last single byte two and a last pair
// three. The reserve is that exact length: n = 1 gives 6 / 3 = 2, n = 2 gives 10 / 3 = 3, n = 3
// gives 14 / 3 = 4.
std::string b64url(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (n - i == 1) {
    unsigned v = p[i] << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
  } else if (n - i == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
  }
  return out;
}
std::string b64url(const std::string& s) {
  return b64url(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Only the one canonical spelling: the bits of the last character that carry no byte must be
// zero, or four texts would decode to the same bytes.
std::optional<std::string> unb64url(const std::string& s) {
  // A single leftover character carries 6 bits, too few for a byte, so no encoding has this
  // length.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char ch : s) {
    // strchr also finds the terminating zero, so a zero character in the input has to be ruled out
    // beforehand.
    const char* pos = ch ? std::strchr(kB64, ch) : nullptr;
    if (!pos) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(pos - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The byte 0xFF encodes as "_w": 63 and 48, whose low four bits are zero. "_x" would give the
  // same byte but leaves a 1 in those bits and is refused here.
  if (acc & ((1u << bits) - 1)) return std::nullopt;
  return out;
}

// Returns the raw 32 bytes of the MAC, not text; sign() encodes them and verifyBytes() compares
// them as they are.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

std::string hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

std::string randomBytes(size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random source");
  return b;
}

}  // namespace

std::string randomToken(size_t bytes) { return b64url(randomBytes(bytes)); }

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

// 32 random bytes as 64 hex digits, well over the 32 characters that loadOrCreateSecret() demands
// when it reads the file back.
std::string newSecret() {
  const std::string bytes = randomBytes(32);
  return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::string> existingSecret(const std::string& dataDir) {
  if (dataDir.empty()) return std::nullopt;
  struct stat st {};
  if (::stat((dataDir + "/token-secret").c_str(), &st) != 0) return std::nullopt;
  return loadOrCreateSecret(dataDir);
}

std::string loadOrCreateSecret(const std::string& dataDir) {
  // Without a directory the secret ends with the process, and tokens signed with it stop verifying
  // after a restart.
  if (dataDir.empty()) return randomBytes(32);
  const std::string path = dataDir + "/token-secret";
  // The second round is for losing a race: no file at the open, but another process made it before
  // our create.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      ::fstat(fd, &st);
      if (st.st_mode & 077) ::fchmod(fd, 0600);  // keep it the owner's alone
      std::string text(256, '\0');
      ssize_t n = ::read(fd, text.data(), text.size());
      ::close(fd);
      // A failed read counts as empty text and so ends in the length error below.
      text.resize(n > 0 ? static_cast<size_t>(n) : 0);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.size() < 32)
        throw std::runtime_error("token secret " + path + " is too short (need 32+ characters)");
      return text;
    }
    if (errno != ENOENT) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::string secret = newSecret();
    // O_EXCL lets exactly one process create the file; the others get EEXIST and go round to read
    // it.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another process won the race: read its secret
      throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    std::string line = secret + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    // A partly written file is removed, or the next start would read it as the secret.
    if (!ok) {
      ::unlink(path.c_str());
      throw std::runtime_error("cannot write " + path);
    }
    return secret;
  }
  // Reached when both rounds found nothing to open and yet something in the way of creating, as
  // with a symbolic link whose target is missing.
  throw std::runtime_error("cannot read " + path);
}

// The JSON object keeps its keys sorted (exp, iat, sub) and dump() adds no spacing, so equal
// values give an identical token. dump() throws when uid is not valid UTF-8.
std::string TokenSigner::sign(const std::string& uid, std::int64_t iat, std::int64_t exp) const {
  static const std::string header = b64url(R"({"alg":"HS256","typ":"JWT"})");
  nlohmann::json payload = {{"sub", uid}, {"iat", iat}, {"exp", exp}};
  std::string body = header + "." + b64url(payload.dump());
  return body + "." + b64url(hmac(secret_, body));
}

// Ids start at 1, so an unused memo slot, whose signer is 0, matches no signer. They are not
// derived from the address, which a later signer could reuse with another secret.
TokenSigner::TokenSigner(std::string secret) : secret_(std::move(secret)) {
  static std::atomic<std::uint64_t> next{1};
  id_ = next++;
}

// Expiry is exclusive: a token with exp 100 passes at 99 and is refused at 100. The memo belongs
// to the thread and is shared by the signers used on it, so it needs no lock but must compare the
// signer's id.
std::optional<std::string> TokenSigner::verify(const std::string& token, std::int64_t nowS) const {
  struct Memo {
    std::uint64_t signer = 0;
    std::string token;
    Verified v;
  };
  thread_local Memo memo[4];
  thread_local unsigned nextSlot = 0;
  if (token.size() > 2048) return std::nullopt;
  for (const Memo& m : memo)
    // Compared in constant time: the memo holds other players' live tokens.
    if (m.signer == id_ && m.token.size() == token.size() &&
        CRYPTO_memcmp(m.token.data(), token.data(), token.size()) == 0) {
      if (m.v.expiresAtS <= nowS) return std::nullopt;
      return m.v.uid;
    }
  auto v = verifyBytes(token);
  if (!v || v->expiresAtS <= nowS) return std::nullopt;
  // Only accepted tokens take a slot, the four being filled in turn, so a stream of bad ones
  // cannot push good ones out.
  Memo& slot = memo[nextSlot++ % 4];
  slot = Memo{id_, token, *v};
  return v->uid;
}

auto TokenSigner::verifyBytes(const std::string& token) const -> std::optional<Verified> {
  auto dot1 = token.find('.');
  if (dot1 == std::string::npos) return std::nullopt;
  auto dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) return std::nullopt;
  std::string body = token.substr(0, dot2);
  auto sig = unb64url(token.substr(dot2 + 1));
  std::string expect = hmac(secret_, body);
  // CRYPTO_memcmp reads the same length from both sides, so the sizes must be found equal first.
  if (!sig || sig->size() != expect.size() ||
      CRYPTO_memcmp(sig->data(), expect.data(), expect.size()) != 0)
    return std::nullopt;
  // Signature holds: the contents are ours, but still check them.
  auto head = unb64url(token.substr(0, dot1));
  auto pay = unb64url(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!head || !pay) return std::nullopt;
  // With exceptions switched off, bad JSON yields a discarded value, which fails the is_object()
  // tests below.
  auto h = nlohmann::json::parse(*head, nullptr, false);
  auto p = nlohmann::json::parse(*pay, nullptr, false);
  if (!h.is_object() || h.value("alg", "") != "HS256") return std::nullopt;
  if (!p.is_object() || !p.contains("sub") || !p["sub"].is_string() || !p.contains("exp") ||
      !p["exp"].is_number_integer())
    return std::nullopt;
  // Whole token as we would spell it: no other header, key order, spacing or encoding passes.
  if (!p.contains("iat") || !p["iat"].is_number_integer() || p.size() != 3 ||
      sign(p["sub"].get<std::string>(), p["iat"].get<std::int64_t>(), p["exp"].get<std::int64_t>()) != token)
    return std::nullopt;
  return Verified{p["sub"].get<std::string>(), p["exp"].get<std::int64_t>()};
}

}  // namespace server
