/*
 * Checks which strings pass as semantic versions and which entry of a list counts as the newest.
 * The first test gives single strings to is_semantic_version; the others go through
 * latest_version, with neighbouring pairs of a ranked table and with whole lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/runtimes/artifact_choice.h"

namespace kelvo::runtimes {
namespace {

TEST(VersionKeys, OnlyStrictSemanticVersionsAreOffered) {
  struct Case {
    const char* version;
    bool offered;
  };
  // Leading zeros are refused in the three main numbers and in numeric pre-release parts (1.02.3,
  // 1.2.3-01) but allowed in build metadata (build.007). Path-like strings fail on the slash or on
  // empty identifiers.
  const Case cases[] = {
      {"1.3.14", true},
      {"0.0.0", true},
      {"2.0.0-rc.1", true},
      {"1.0.0-alpha-1.0+build.007", true},
      {"1.0.0+20260101", true},
      {"v1.0.0", false},
      {"1.02.3", false},
      {"01.2.3", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"latest", false},
      {"stable", false},
      {"", false},
      {"../../x", false},
      {"1.0.0/../x", false},
      {"1.0.0-a/b", false},
      {"1.0.0+..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_semantic_version(c.version), c.offered) << c.version;
}

// Each row ranks strictly below the next.
TEST(VersionOrder, AscendingVersionsRankInOrder) {
  // Build metadata takes part in the ranking: 1.0.0 is below 1.0.0+1, and 1.0.0+1 is below
  // 1.0.0+01. Numeric parts compare as numbers, so beta.2 is below beta.11.
  const std::vector<std::string> ascending = {
      "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.0+1",      "1.0.0+1.0",     "1.0.0+01",
      "1.0.0+2",    "1.0.0+a",      "1.0.0+b",       "1.0.1",
      "1.2.0",      "1.9.9",        "1.10.0-beta.2", "1.10.0",
      "2.0.0-rc.1", "10.0.0",
  };
  // Each pair is asked in both orders, so an answer that just took the first or the last entry
  // would fail.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const std::string pair[] = {ascending[i + 1], ascending[i]};
    EXPECT_EQ(latest_version(pair), ascending[i + 1]) << ascending[i] << " < " << ascending[i + 1];
    const std::string reversed[] = {ascending[i], ascending[i + 1]};
    EXPECT_EQ(latest_version(reversed), ascending[i + 1])
        << ascending[i] << " < " << ascending[i + 1];
  }
}

TEST(VersionOrder, TheNewestOfAListIsPicked) {
  struct Case {
    std::vector<std::string> versions;
    const char* newest;
  };
  const Case cases[] = {
      {{"1.2.0", "1.10.0", "1.10.0-beta.2"}, "1.10.0"},
      {{"2.0.0-rc.1", "1.9.9"}, "2.0.0-rc.1"},
      {{"1.3.14"}, "1.3.14"},
      {{"1.0.0+build.1", "1.0.0", "1.0.0-rc.9"}, "1.0.0+build.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(latest_version(c.versions), c.newest) << c.newest;
}

}  // namespace
}  // namespace kelvo::runtimes
