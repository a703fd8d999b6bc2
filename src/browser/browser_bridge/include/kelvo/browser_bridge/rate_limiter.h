#pragma once
// How often one browser build may knock on the bridge: a token bucket per
// key, a bound on the keys tracked, in memory only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "kelvo/browser_types/records.h"

namespace kelvo::browser_bridge {

class ConnectionRateLimiter {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  ConnectionRateLimiter(double capacity, double refill_per_sec, std::size_t max_keys)
      : capacity_(capacity), refill_per_sec_(refill_per_sec), max_keys_(max_keys) {}

  // Takes one token of the key's bucket at `now`; nothing on success, else
  // the whole seconds after which a token will be there.
  std::optional<std::uint64_t> check_at(const browser_types::BrowserKey& key, Instant now);

 private:
  struct Bucket {
    double tokens;
    Instant last;
  };

  double refilled(const Bucket& bucket, Instant now) const;

  std::mutex mutex_;
  std::unordered_map<browser_types::BrowserKey, Bucket, browser_types::BrowserKeyHash> buckets_;
  double capacity_;
  double refill_per_sec_;
  std::size_t max_keys_;
};

}  // namespace kelvo::browser_bridge
