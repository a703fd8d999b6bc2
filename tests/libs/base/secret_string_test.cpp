/*
 * Checks how SecretString takes over a caller's text, gives it up on a move, trims it and is read
 * from JSON. The first test follows one secret from the source string through two owners; the
 * second covers trimming and the refusal of a JSON value that is not a string.
 */
#include "kelvo/base/secret_string.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/base/json.h"

namespace kelvo {
namespace {

TEST(SecretStringTest, TakingAStringWipesItAndAMoveLeavesNothingBehind) {
  std::string source = "sk-a-key-long-enough-to-live-on-the-heap";
  const auto length = source.size();
  SecretString taken = SecretString::take(std::move(source));
  EXPECT_EQ(taken.view(), "sk-a-key-long-enough-to-live-on-the-heap");
  // The size is checked first because all_of is true for an empty range: a source that had merely
  // been emptied would pass the zero check without showing any wiping.
  ASSERT_EQ(source.size(), length);  // NOLINT(bugprone-use-after-move): it is wiped, not moved
  EXPECT_TRUE(std::all_of(source.begin(), source.end(), [](char c) { return c == '\0'; }));

  SecretString moved = std::move(taken);
  EXPECT_TRUE(taken.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.view(), "sk-a-key-long-enough-to-live-on-the-heap");
  moved = SecretString("short");
  EXPECT_EQ(moved.view(), "short");
}

TEST(SecretStringTest, TrimsUnicodeWhiteSpaceAndReadsOnlyJsonStrings) {
  EXPECT_EQ(SecretString(" \t\u00a0sk\u2003\n").trimmed().view(), "sk");
  EXPECT_TRUE(SecretString(" \u3000 ").trimmed().empty());
  EXPECT_EQ(kelvo::Json("sk").get<SecretString>().view(), "sk");
  try {
    static_cast<void>(kelvo::Json::array({"sk"}).get<SecretString>());
    ADD_FAILURE() << "an array was read as a secret";
  } catch (const std::invalid_argument& refused) {
    EXPECT_STREQ(refused.what(), "invalid type: array, expected a string");
  }
}

}  // namespace
}  // namespace kelvo
