#pragma once
// Signed ID tokens (compact JWS, HS256) and the signing secret kept in the data directory.
#include <cstdint>
#include <optional>
#include <string>

namespace server {

// Reads the secret from DIR/token-secret, creating it (mode 0600) when absent.
// An empty dir gives a fresh secret that lives only in memory. Throws std::runtime_error.
std::string loadOrCreateSecret(const std::string& dataDir);
// DIR/token-secret when it exists (read as above), none otherwise; nothing is created.
std::optional<std::string> existingSecret(const std::string& dataDir);
std::string newSecret();  // a fresh one, in the file's form

std::string randomToken(size_t bytes);  // URL-safe random text
std::string sha256Hex(const std::string& data);

class TokenSigner {
 public:
  explicit TokenSigner(std::string secret);
  std::string sign(const std::string& uid, std::int64_t issuedAtS, std::int64_t expiresAtS) const;
  // The uid when the token is well formed, carries our signature and has not expired.
  // A token this signer verified lately is known again by its bytes (every request checks its
  // token twice: for the limiter and for the route), its expiry still checked.
  std::optional<std::string> verify(const std::string& token, std::int64_t nowS) const;

 private:
  struct Verified {
    std::string uid;
    std::int64_t expiresAtS = 0;
  };
  std::optional<Verified> verifyBytes(const std::string& token) const;

  std::string secret_;
  std::uint64_t id_;  // tells this signer's memo apart from any signer's before it
};

}  // namespace server
