/*
 * Keeps a token bucket per key in process memory under one mutex, refilled from the time passed
 * whenever its key is used again.
 */
#include "server/limiter.h"

#include <algorithm>

namespace server {

bool RateLimiter::allow(const std::string& key, double nowS) {
  if (r_.perSecond <= 0) return true;
  std::lock_guard lock(mu_);
  if (buckets_.size() > 100000) prune(nowS);
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{r_.burst, nowS});
  Bucket& b = it->second;
  if (!fresh) {
    // At 2 per second and a burst of 10, 3 tokens left 1.5 s ago become 6.
    b.tokens = std::min(r_.burst, b.tokens + (nowS - b.at) * r_.perSecond);
    b.at = nowS;
  }
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

void RateLimiter::prune(double nowS) {
  // Buckets that have refilled completely carry no information.
  for (auto it = buckets_.begin(); it != buckets_.end();)
    it = (nowS - it->second.at) * r_.perSecond + it->second.tokens >= r_.burst ? buckets_.erase(it)
                                                                               : std::next(it);
}

}  // namespace server
