#include "kelvo/base/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

TEST(RegexTest, AMatchLimitEndsARunawaySearchAsNoMatch) {
  // A lazy repeat steps once per character: a long subject outruns the limit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  const std::string long_run = std::string(50'000, 'a') + "c";
#pragma GCC diagnostic pop
  EXPECT_TRUE(Regex("^.*?c").search(long_run));
  const Regex bounded("^.*?c", 1'000);
  EXPECT_FALSE(bounded.search(long_run));
  EXPECT_TRUE(bounded.search("aac"));
  // The limit leaves ordinary searches alone.
  const Regex words(R"re((?s)<a href="(?P<href>[^"]+)">(?P<title>.*?)</a>)re", 10'000);
  const auto match = words.search("x <a href=\"/p\">one\ntwo</a> y");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(1), "/p");
  EXPECT_EQ(match->group(2), "one\ntwo");
}

}  // namespace
}  // namespace kelvo
