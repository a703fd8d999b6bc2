/*
 * Limits attempts per browser key with token buckets that refill over time. check_at prunes full
 * buckets, finds or creates the one for the key, then spends a token or returns the whole seconds
 * to wait. The mutex covers the entire check, so two callers cannot spend the same token.
 */
#include "kelvo/browser_bridge/rate_limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::browser_bridge {

namespace {

// A key refused for want of room is told to come back in a minute.
constexpr std::uint64_t kFullRetrySeconds = 60;

}  // namespace

double ConnectionRateLimiter::refilled(const Bucket& bucket, Instant now) const {
  // A clock reading older than the bucket's counts as no time passed, so tokens never shrink here.
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - bucket.last).count());
  return bucket.tokens + elapsed * refill_per_sec_;
}

std::optional<std::uint64_t> ConnectionRateLimiter::check_at(const browser_types::BrowserKey& key,
                                                             Instant now) {
  std::lock_guard lock(mutex_);
  // A bucket full again is as good as a new one.
  std::erase_if(buckets_, [&](const auto& item) {
    return !(item.first == key) && refilled(item.second, now) >= capacity_;
  });
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= max_keys_) return kFullRetrySeconds;
    found = buckets_.emplace(key, Bucket{capacity_, now}).first;
  }
  Bucket& bucket = found->second;
  bucket.tokens = std::min(capacity_, refilled(bucket, now));
  bucket.last = std::max(bucket.last, now);
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return std::nullopt;
  }
  // With 0.25 tokens and 0.1 refilled per second, 0.75 / 0.1 = 7.5 rounds up to 8 seconds.
  const double wait = std::ceil((1.0 - bucket.tokens) / refill_per_sec_);
  std::uint64_t seconds = 0;
  // The range is checked first because converting an unrepresentable double to an integer is
  // undefined.
  if (std::isnan(wait) || wait <= 0) {
    seconds = 0;
  } else if (wait >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    seconds = std::numeric_limits<std::uint64_t>::max();
  } else {
    seconds = static_cast<std::uint64_t>(wait);
  }
  return std::max<std::uint64_t>(seconds, 1);
}

}  // namespace kelvo::browser_bridge
