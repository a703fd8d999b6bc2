// The scoped client pool's keys, limits and idle expiry.

#include "kelvo/network/client_pool.h"

#include <gtest/gtest.h>

namespace kelvo::network {
namespace {

using Addresses = std::vector<std::string>;

// Tests compare the returned pointers: the same address means the pooled client was reused.
// Keeping the earlier pointer in a local also keeps that client alive, so a newly built one cannot
// land at its address and pass for it.
class ClientPoolTest : public ::testing::Test {
 protected:
  // Scheme and port are fixed, so keys vary here by extension, proxy flag, host and addresses
  // alone.
  std::shared_ptr<const PinnedClient> acquire(std::optional<std::string> extension,
                                              const std::string& host,
                                              Addresses addresses = {"8.8.8.8"},
                                              bool proxy = true) {
    auto client = pool.acquire(std::move(extension), proxy, "https", host, 443, addresses);
    EXPECT_TRUE(client);
    return *client;
  }

  // Declared before the pool because members are initialised in order and the pool is built from
  // it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ScopedHttpClientPool pool{clock};
};

TEST_F(ClientPoolTest, KeyIsTheWholeTarget) {
  const auto first = acquire("ext", "a.example", {"8.8.4.4", "8.8.8.8"});
  // The same addresses in another order, one of them repeated, must find the same client, so the
  // key treats them as a set.
  EXPECT_EQ(acquire("ext", "a.example", {"8.8.8.8", "8.8.4.4", "8.8.8.8"}), first);
  EXPECT_NE(acquire("ext", "a.example", {"8.8.8.8"}), first);  // another answer
  EXPECT_NE(acquire("ext", "a.example", {"8.8.4.4", "8.8.8.8"}, false), first);
  EXPECT_NE(acquire("other", "a.example", {"8.8.4.4", "8.8.8.8"}), first);
  // The first client plus one for each of the three differing keys; the reordered call added none.
  EXPECT_EQ(pool.size(), 4u);
}

// With both families present the IPv6 address is dropped; a target that has IPv6 alone keeps it.
TEST_F(ClientPoolTest, DualStackTargetsArePinnedToIpv4) {
  EXPECT_EQ(acquire("ext", "dual", {"2001:4860::8888", "8.8.8.8"})->addresses,
            Addresses{"8.8.8.8"});
  EXPECT_EQ(acquire("ext", "v6", {"2001:4860::8888"})->addresses, Addresses{"2001:4860::8888"});
}

TEST_F(ClientPoolTest, PerExtensionLimitDropsItsLeastRecentlyUsed) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Fills "ext" to its limit of 16, so the next new host must push one out.
  for (int i = 0; i < 16; ++i) acquire("ext", "h" + std::to_string(i));
#pragma GCC diagnostic pop
  acquire("other", "x");
  const auto reused = acquire("ext", "h0");  // h1 is now the oldest of "ext"
  acquire("ext", "h16");
  // Sixteen for "ext" and one for "other": h16 took the place of h1.
  EXPECT_EQ(pool.size(), 17u);
  EXPECT_EQ(acquire("ext", "h0"), reused);
  const auto before = pool.size();
  acquire("ext", "h1");  // was evicted: built again, evicting another
  EXPECT_EQ(pool.size(), before);
  // The evictions above were charged to "ext" alone, so the single client of "other" is still
  // there to be counted.
  EXPECT_EQ(pool.evict_extension("other"), 1u);
}

TEST_F(ClientPoolTest, TotalLimitAndHostCallsShareOneBudget) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Four extensions with 16 clients each reach the total of 64 while none exceeds its own limit.
  for (int e = 0; e < 4; ++e)
    for (int i = 0; i < 16; ++i) acquire("e" + std::to_string(e), "h" + std::to_string(i));
#pragma GCC diagnostic pop
  EXPECT_EQ(pool.size(), 64u);
  // A call without an extension counts towards the total too. It would be the 65th client, so the
  // least recently used of all, h0 of "e0", is dropped.
  acquire(std::nullopt, "new");
  EXPECT_EQ(pool.size(), 64u);
  EXPECT_EQ(pool.evict_extension("e0"), 15u);  // its oldest went to make room
  // No caller, and the host's own calls, share the key space of an absent id.
  EXPECT_EQ(pool.evict_extension("kelvo"), 0u);
}

TEST_F(ClientPoolTest, IdleClientsExpireAfterTheirTimeToLive) {
  const auto first = acquire("ext", "a");
  // The limit is inclusive: after exactly 120 seconds idle the client is still reused, and one
  // millisecond more makes it expire.
  clock->advance(std::chrono::seconds(120));
  EXPECT_EQ(acquire("ext", "a"), first);
  clock->advance(std::chrono::seconds(120) + std::chrono::milliseconds(1));
  EXPECT_NE(acquire("ext", "a"), first);
  // One, not two: the expired client does not linger beside its replacement.
  EXPECT_EQ(pool.evict_extension("ext"), 1u);
  EXPECT_EQ(pool.evict_extension("ext"), 0u);
}

}  // namespace
}  // namespace kelvo::network
