/*
 * Runs work on a guarded vector and a guarded int: results come back in a wrapper that can be
 * empty, as it must be for with() and get() once work has thrown.
 */
#include "kelvo/base/guarded.h"

namespace kelvo {
namespace {

TEST(GuardedTest, WorkReturnsThroughTheLock) {
  Guarded<std::vector<int>> numbers(std::vector<int>{1});
  auto size = numbers.with([](auto& v) {
    v.push_back(2);
    return v.size();
  });
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 2u);
  EXPECT_TRUE(numbers.with([](auto& v) { v.clear(); }));
  EXPECT_TRUE(numbers.get().value().empty());
}

TEST(GuardedTest, ThrowingWorkPoisonsEveryLaterAccess) {
  Guarded<int> value(1);
  EXPECT_THROW((void)value.with([](int& v) {
    v = 2;
    throw std::runtime_error("half done");
  }),
               std::runtime_error);
  EXPECT_TRUE(value.poisoned());
  EXPECT_FALSE(value.get());
  // The flag shows that refused work is never called.
  bool ran = false;
  EXPECT_FALSE(value.with([&](int&) { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kelvo
