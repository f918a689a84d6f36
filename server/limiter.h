#pragma once
// Request rate limits: token buckets by key (an account, an address).
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/embedded.h"

namespace server {

// Per-process token buckets. Several processes each apply their own limit, so a client
// behind a balancer may get up to N times the rate; the bound still holds per process.
class RateLimiter {
 public:
  explicit RateLimiter(RateLimit r) : r_(r) {}
  bool allow(const std::string& key, double nowS);

 private:
  struct Bucket {
    double tokens, at;
  };
  void prune(double nowS);
  RateLimit r_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace server
