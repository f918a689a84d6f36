#pragma once
// Request limits by address and by account: token buckets, kept in this process, in
// PostgreSQL or in Redis, so that servers sharing a database or a Redis share the limits too.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace server {

struct RateLimit {
  double perSecond = 20;  // sustained rate; 0 turns the limit off
  double burst = 120;     // taken at once from a full bucket
};

struct Limits {
  RateLimit perClient;                       // each account (or, not signed in, each address)
  RateLimit perAddress{100, 600};            // all requests from one address, whoever signs them
  RateLimit signUpsPerAddress{20.0 / 3600, 20};  // new accounts
  RateLimit analyticsPerAddress{10, 600};    // analytics events
};

// Where the buckets live. take() is atomic per bucket across every process that shares it.
class BucketStore {
 public:
  virtual ~BucketStore() = default;
  // Takes `cost` from the bucket when it holds that much (refilled to now); false otherwise.
  // Throws std::runtime_error when the shared store cannot be reached.
  virtual bool take(const std::string& bucket, double cost, const RateLimit& rate, std::int64_t nowMs) = 0;
  struct Take {
    const std::string& bucket;
    double cost;
    const RateLimit& rate;
  };
  // Two takes from two buckets in one trip where the store allows it; each is charged on its
  // own, and the answer is whether both were granted.
  virtual bool takeBoth(const Take& first, const Take& second, std::int64_t nowMs) {
    const bool a = take(first.bucket, first.cost, first.rate, nowMs);
    return take(second.bucket, second.cost, second.rate, nowMs) && a;
  }
};

std::unique_ptr<BucketStore> memoryBuckets();
// The store's rate_buckets table (the migrations create it).
std::unique_ptr<BucketStore> postgresBuckets(const std::string& url);
// redis://[:PASSWORD@]HOST[:PORT][/DB]
std::unique_ptr<BucketStore> redisBuckets(const std::string& url);

// The bucket an address belongs to: IPv4 as it is, IPv6 by its /64 (one subscriber's
// network), an IPv4-mapped IPv6 address as its IPv4 address.
std::string addressBucket(const std::string& address);

class Limiter {
 public:
  // perClient.perSecond = 0 turns every limit off (one player on loopback, benchmarks).
  Limiter(Limits limits, std::unique_ptr<BucketStore> buckets,
          std::function<void(const std::string&)> log = {});

  // Any request: the address's bucket, then the account's (the address's own when not
  // signed in).
  bool request(const std::string& address, const std::optional<std::string>& uid, std::int64_t nowMs);
  // A new anonymous account from this address.
  bool signUp(const std::string& address, std::int64_t nowMs);
  // A batch of analytics events from this address.
  bool analytics(const std::string& address, std::size_t events, std::int64_t nowMs);

 private:
  bool take(const std::string& bucket, double cost, const RateLimit& rate, std::int64_t nowMs);
  void passed(const std::exception& e, std::int64_t nowMs);
  Limits limits_;
  std::unique_ptr<BucketStore> buckets_;
  std::function<void(const std::string&)> log_;
  std::atomic<std::int64_t> lastFailureLogMs_{-60000};
};

}  // namespace server
