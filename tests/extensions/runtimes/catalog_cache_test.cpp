/*
 * Checks when CatalogCache asks its endpoint for a catalog, when it answers from the copy it
 * holds, and when the built-in catalog answers instead. Each test moves a ManualClock by hand and
 * gives the cache a scripted fetch function, so neither real time nor a network takes part. The
 * bun version that comes back shows which source answered: the scripted replies carry versions
 * such as 1.0.0, while the built-in catalog has 1.3.14. The number of recorded requests shows
 * whether the held copy was used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/runtimes/catalog_cache.h"

namespace kelvo::runtimes {
namespace {

using std::chrono::seconds;

constexpr const char* kEndpoint = "https://catalog.test/runtimes.json";

// The same artifact stands under three platform keys because resolve_artifact is given only a
// runtime name here, so the key it looks up has to be among them.
std::string catalog_with_bun(std::string_view version) {
  return R"({"runtimes":{"bun":{"versions":{")" + std::string(version) +
         R"(":{"linux-x64":{"url":"https://remote.test/bun.zip","sha256":"s","archiveFormat":"zip"},"darwin-arm64":{"url":"https://remote.test/bun.zip","sha256":"s","archiveFormat":"zip"},"linux-arm64":{"url":"https://remote.test/bun.zip","sha256":"s","archiveFormat":"zip"}}}}}})";
}

// Answers each request with the next reply and counts the requests.
struct ScriptedEndpoint {
  std::vector<std::optional<std::string>> replies;
  std::vector<std::string> asked;

  // The returned function keeps a pointer to this object, so the endpoint must stay in place and
  // outlive the cache that calls it.
  FetchText fetch() {
    return [this](std::string_view url) -> std::optional<std::string> {
      asked.emplace_back(url);
      // The request is already recorded, so request n reads replies[n - 1]. Past the end of the
      // script the answer is nullopt, the same as a scripted failure.
      if (asked.size() > replies.size()) return std::nullopt;
      return replies[asked.size() - 1];
    };
  }
};

struct AgeCase {
  const char* label;
  seconds age;
  std::optional<std::string> refetch;  // the second reply
  std::size_t requests;
  const char* bun_version;  // what bun resolves to afterwards
};

// The limit is exclusive: at 3599 s the first reply still answers, at 3600 s a second request goes
// out. When that request fails or brings an invalid document, the answer is the built-in version,
// not the stale 1.0.0.
TEST(CatalogCache, TheHourDecidesBetweenTheSlotAndANewRequest) {
  const AgeCase cases[] = {
      {"fresh at 0 s", seconds(0), catalog_with_bun("2.0.0"), 1, "1.0.0"},
      {"fresh at 3599 s", seconds(3599), catalog_with_bun("2.0.0"), 1, "1.0.0"},
      {"stale at 3600 s: refetched", seconds(3600), catalog_with_bun("2.0.0"), 2, "2.0.0"},
      {"stale at 3600 s, refetch fails: built-in answers", seconds(3600), std::nullopt, 2,
       "1.3.14"},
      {"stale, refetch invalid: built-in answers", seconds(7200),
       std::string(
           R"({"runtimes":{"bun":{"versions":{"3.0.0":{"linux-x64":{"url":"https://x","sha256":"s","archiveFormat":"TarGz"}}}}}})"),
       2, "1.3.14"},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    ScriptedEndpoint endpoint{{catalog_with_bun("1.0.0"), c.refetch}, {}};
    CatalogCache cache(clock, kEndpoint, endpoint.fetch());
    ASSERT_TRUE(cache.remote_catalog()) << c.label;
    clock.advance(c.age);
    const auto resolved = cache.resolve_artifact("bun");
    ASSERT_TRUE(resolved) << c.label << ": " << resolved.error().message();
    EXPECT_EQ(resolved->version, c.bun_version) << c.label;
    EXPECT_EQ(endpoint.asked.size(), c.requests) << c.label;
  }
}

// A failure is not remembered and does not renew the slot: one good request and two failed ones
// make three.
TEST(CatalogCache, AFailedRefetchLeavesTheStaleCatalogUnusedAndAsksAgain) {
  ManualClock clock;
  ScriptedEndpoint endpoint{{catalog_with_bun("1.0.0"), std::nullopt, std::nullopt}, {}};
  CatalogCache cache(clock, kEndpoint, endpoint.fetch());
  ASSERT_TRUE(cache.remote_catalog());
  clock.advance(seconds(3600));
  EXPECT_FALSE(cache.remote_catalog());
  EXPECT_FALSE(cache.remote_catalog());
  EXPECT_EQ(endpoint.asked.size(), 3u);
}

TEST(CatalogCache, AnEmptySlotFetchesAtTheFirstNeedOnly) {
  ManualClock clock;
  ScriptedEndpoint endpoint{{catalog_with_bun("1.0.0")}, {}};
  CatalogCache cache(clock, kEndpoint, endpoint.fetch());
  EXPECT_TRUE(endpoint.asked.empty());
  // The scripted catalog has no uv, so this need fetches the document and is still met from the
  // built-in catalog. The bun lookup then reuses the slot.
  ASSERT_TRUE(cache.resolve_artifact("uv"));
  ASSERT_TRUE(cache.resolve_artifact("bun"));
  EXPECT_EQ(endpoint.asked, std::vector<std::string>{kEndpoint});
}

TEST(CatalogCache, TheSlotIsStampedWithTheRequestsStart) {
  ManualClock clock;
  ScriptedEndpoint endpoint{{catalog_with_bun("1.0.0"), catalog_with_bun("2.0.0")}, {}};
  // A slow request: the clock moves on while it runs.
  FetchText slow = [&, inner = endpoint.fetch()](std::string_view url) {
    // Time passes before the reply is returned, so a stamp taken after the fetch would be 100 s
    // later than one taken before it. At the second call below, the slot would then be only 3500 s
    // old and no new request would follow.
    clock.advance(seconds(100));
    return inner(url);
  };
  CatalogCache cache(clock, kEndpoint, slow);
  ASSERT_TRUE(cache.remote_catalog());
  clock.advance(seconds(3500));  // 3600 s after the request began
  ASSERT_TRUE(cache.remote_catalog());
  EXPECT_EQ(endpoint.asked.size(), 2u);
}

TEST(CatalogCache, AClockThatWentBackKeepsTheSlotFresh) {
  ManualClock clock;
  ScriptedEndpoint endpoint{{catalog_with_bun("1.0.0")}, {}};
  CatalogCache cache(clock, kEndpoint, endpoint.fetch());
  ASSERT_TRUE(cache.remote_catalog());
  // The slot now lies 5000 s in the future. A negative age counts as fresh, so no second request
  // is made.
  clock.set_wall(clock.wall_now() - seconds(5000));
  ASSERT_TRUE(cache.remote_catalog());
  EXPECT_EQ(endpoint.asked.size(), 1u);
}

// The endpoint would give a valid catalog if asked, so only the address can make remote_catalog
// fail. Resolving still succeeds from the built-in catalog.
TEST(CatalogCache, AnEndpointThatIsNotHttpsIsNeverAsked) {
  for (const char* address : {"http://catalog.test/runtimes.json", "file:///tmp/runtimes.json",
                              "catalog.test/runtimes.json", ""}) {
    ManualClock clock;
    ScriptedEndpoint endpoint{{catalog_with_bun("1.0.0")}, {}};
    CatalogCache cache(clock, address, endpoint.fetch());
    EXPECT_FALSE(cache.remote_catalog()) << address;
    const auto resolved = cache.resolve_artifact("bun");
    ASSERT_TRUE(resolved) << address;
    EXPECT_EQ(resolved->version, "1.3.14") << address;
    EXPECT_TRUE(endpoint.asked.empty()) << address;
  }
}

}  // namespace
}  // namespace kelvo::runtimes
