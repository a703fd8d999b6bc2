// The silent answers' cache: its bound, its keys and promotion.

#include <gtest/gtest.h>

#include "kelvo/agents/agents.h"

namespace kelvo::agents {
namespace {

// The bound of 256 holds for each agent on its own: 257 answers for "a" push out "0" and leave the
// single answer of "other" alone.
TEST(AgentResponseCacheTest, TheBoundDropsTheOldestAnswerNeverTheNewOne) {
  AgentResponseCache cache;
  cache.set("other", "keep", "kept");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int at = 0; at < 257; ++at) cache.set("a", std::to_string(at), "x" + std::to_string(at));
#pragma GCC diagnostic pop
  EXPECT_EQ(cache.list("a").size(), 256u);
  EXPECT_EQ(cache.get("a", "0"), std::nullopt);
  EXPECT_EQ(cache.get("a", "256"), "x256");
  EXPECT_EQ(cache.list("a").front().first, "1");
  // Replacing keeps the count and makes the answer the newest.
  cache.set("a", "1", "again");
  EXPECT_EQ(cache.list("a").size(), 256u);
  // The list is full again and "1" was just rewritten, so "2" is now the oldest and has to make
  // room for "new".
  cache.set("a", "new", "y");
  EXPECT_EQ(cache.get("a", "1"), "again");
  EXPECT_EQ(cache.get("a", "2"), std::nullopt);
  EXPECT_EQ(cache.get("other", "keep"), "kept");
}

// "Hi" and "hi " differ in case and in a trailing space, so they stay two entries, listed in the
// order they were set.
TEST(AgentResponseCacheTest, KeysAreExactBytesAndOversizedTextsAreNotKept) {
  AgentResponseCache cache;
  cache.set("a", "Hi", "1");
  cache.set("a", "hi ", "2");
  EXPECT_EQ(cache.list("a"),
            (std::vector<std::pair<std::string, std::string>>{{"Hi", "1"}, {"hi ", "2"}}));
  // One byte over the limit, tried first as the input and then as the answer; neither call may add
  // a third entry.
  const std::string huge(AgentResponseCache::kMaxCachedBytes + 1, 'x');
  cache.set("a", huge, "answer");
  cache.set("a", "input", huge);
  EXPECT_EQ(cache.list("a").size(), 2u);
  cache.clear("a");
  EXPECT_TRUE(cache.list("a").empty());
  EXPECT_TRUE(cache.list("nobody").empty());
}

TEST(AgentResponseCacheTest, PromotionTakesTheAnswerOnce) {
  AgentResponseCache cache;
  cache.set("agent", "smile", "\xF0\x9F\x98\x80");
  auto first = take_cached_for_promotion(cache, "agent", "smile");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "\xF0\x9F\x98\x80");
  // The first call removed the entry, so the same request now fails with an error naming both
  // input and agent.
  auto second = take_cached_for_promotion(cache, "agent", "smile");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), "platform_failure");
  EXPECT_EQ(second.error().text(), "Input \"smile\" is not in the cache for agent \"agent\"");
}

}  // namespace
}  // namespace kelvo::agents
