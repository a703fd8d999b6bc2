/*
 * Fixes which strings count as semantic versions and which of several versions ranks newest.
 * latest_version only names the winner of a list, so the tests draw an ordering from it by passing
 * two versions at a time. Neighbours in an ascending table are compared both ways round, short
 * lists follow, and a whole sort is finally checked against npm's semver run through node. Build
 * metadata takes part in the ranking here, although semantic version precedence ignores it. The
 * npm comparison is skipped where that package is not installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/runtimes/artifact_choice.h"

namespace kelvo::runtimes {
namespace {

// The whole string must match: surrounding spaces, a leading "v" or a fourth number is enough to
// refuse it.
TEST(VersionKeys, OnlyStrictSemanticVersionsAreOffered) {
  struct Case {
    const char* version;
    bool offered;
  };
  // Leading zeros are refused in the three numbers and in numeric pre-release parts, as in
  // "1.2.3-01", but allowed in build metadata, as in "+build.007". No accepted form holds a slash,
  // which matters because installed versions are directory names.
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
  // Numeric parts compare as numbers, so beta.2 comes before beta.11, and they rank below words.
  // Among builds, none comes first, then "+1", the longer "+1.0", "+01" with the same value but
  // more zeros, and "+2".
  const std::vector<std::string> ascending = {
      "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.0+1",      "1.0.0+1.0",     "1.0.0+01",
      "1.0.0+2",    "1.0.0+a",      "1.0.0+b",       "1.0.1",
      "1.2.0",      "1.9.9",        "1.10.0-beta.2", "1.10.0",
      "2.0.0-rc.1", "10.0.0",
  };
  // Adding 1 on the left stops at the last pair without subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    // Both arrangements are tried, since a function that simply returned its first or last element
    // would pass one of them.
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
  // A release ranks above its own pre-release, but 2.0.0-rc.1 still beats 1.9.9 because the major
  // number decides first. In the last row the build lifts an otherwise equal version above the
  // plain 1.0.0.
  const Case cases[] = {
      {{"1.2.0", "1.10.0", "1.10.0-beta.2"}, "1.10.0"},
      {{"2.0.0-rc.1", "1.9.9"}, "2.0.0-rc.1"},
      {{"1.3.14"}, "1.3.14"},
      {{"1.0.0+build.1", "1.0.0", "1.0.0-rc.9"}, "1.0.0+build.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(latest_version(c.versions), c.newest) << c.newest;
}

// npm's semver, from Debian's nodejs, as an independent oracle: its
// compareBuild and this order sort the same shuffled list alike. Build
// identifiers with leading zeros are left out: compareBuild ties "01" with
// "1", where this order puts fewer leading zeros first.
TEST(VersionOrder, SortsAsNpmSemverCompareBuild) {
  const std::string semver = "/usr/lib/node_modules/npm/node_modules/semver";
  if (!std::filesystem::exists(semver)) GTEST_SKIP() << "no " << semver;
  const std::vector<std::string> shuffled = {"1.0.0+b",
                                             "1.10.0",
                                             "1.0.0-alpha.beta",
                                             "1.0.0+a.1",
                                             "0.9.9",
                                             "1.0.0+10",
                                             "1.0.0-beta.2",
                                             "2.0.0-rc.1",
                                             "1.0.0",
                                             "1.0.0+zzz",
                                             "1.0.0-rc.1",
                                             "1.0.0+9",
                                             "1.0.0-alpha",
                                             "1.2.0",
                                             "1.0.0+1.0",
                                             "1.0.0-beta.11",
                                             "10.0.0",
                                             "1.0.0+1",
                                             "1.0.0-x-y.1",
                                             "1.9.9",
                                             "1.0.0-alpha.1",
                                             "1.10.0-beta.2",
                                             "1.0.0+a",
                                             "1.0.1",
                                             "1.0.0-beta",
                                             "1.0.0-alpha-1.0+build.7"};
  // With node -e there is no script file in the argument list, so argv[1] is the package path and
  // argv[2] the list.
  const std::string script =
      "const s = require(process.argv[1]); const l = "
      "JSON.parse(process.argv[2]); console.log(JSON.stringify(l.sort(s.compareBuild)))";
  // Single quotes keep the shell away from the double quotes in the JSON. This holds only while
  // the script, the path and the list contain no single quote themselves.
  const std::string command =
      "node -e '" + script + "' '" + semver + "' '" + kelvo::Json(shuffled).dump() + "'";
  // pclose as the deleter closes the pipe and waits for node on every way out of the test.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string out;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  const auto by_npm = kelvo::Json::parse(out).get<std::vector<std::string>>();

  auto ours = shuffled;
  // Turns the choice of a winner into a less-than: a precedes b when b is the newer of the two.
  std::sort(ours.begin(), ours.end(), [](const std::string& a, const std::string& b) {
    const std::string pair[] = {a, b};
    // For equal strings the winner equals b as well, so without the first test an element would
    // rank before itself, which std::sort does not permit.
    return a != b && latest_version(pair) == b;
  });
  EXPECT_EQ(ours, by_npm);
}

}  // namespace
}  // namespace kelvo::runtimes
