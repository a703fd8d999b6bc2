// The connection rate limiter at chosen instants: a burst of five, then one a
// second; the bound on keys tracked; full buckets forgotten.

#include <gtest/gtest.h>

#include "browser_keys.h"
#include "kelvo/browser_bridge/rate_limiter.h"

namespace kelvo::browser_bridge {
namespace {

using testing::kChrome;

using browser_types::BrowserFamily;
using browser_types::BrowserKey;
using std::chrono::milliseconds;
using Instant = ConnectionRateLimiter::Instant;

TEST(ConnectionRateLimiterTest, BurstThenOneASecond) {
  ConnectionRateLimiter limiter(5.0, 1.0, 1024);
  const Instant start{};
  struct Step {
    std::int64_t at_ms;
    std::optional<std::uint64_t> expected;
  };
  const Step steps[] = {
      {0, std::nullopt},
      {0, std::nullopt},
      {0, std::nullopt},
      {0, std::nullopt},
      {0, std::nullopt},
      {0, 1},
      {500, 1},
      {1000, std::nullopt},
      {1000, 1},
      {4000, std::nullopt},
      {4000, std::nullopt},
      {4000, std::nullopt},
      {4000, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_ms);
    EXPECT_EQ(limiter.check_at(kChrome, start + milliseconds(step.at_ms)), step.expected);
  }
}

TEST(ConnectionRateLimiterTest, KeysAreBoundedAndFullBucketsForgotten) {
  ConnectionRateLimiter limiter(5.0, 1.0, 1024);
  const Instant start{};
  for (int i = 0; i < 1024; ++i)
    ASSERT_FALSE(limiter.check_at({BrowserFamily::Firefox, std::to_string(i)}, start));
  EXPECT_EQ(limiter.check_at(kChrome, start), 60U);
  // The tracked keys go on as before.
  EXPECT_FALSE(limiter.check_at({BrowserFamily::Firefox, "0"}, start));
  // Once full again they are dropped, and there is room for a new key.
  EXPECT_EQ(limiter.check_at(kChrome, start + milliseconds(2000)), std::nullopt);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(limiter.check_at(kChrome, start + milliseconds(2000)));
  EXPECT_EQ(limiter.check_at(kChrome, start + milliseconds(2000)), 1U);
}

}  // namespace
}  // namespace kelvo::browser_bridge
