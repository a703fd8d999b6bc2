// The declared length read strictly from the raw header value.

#include <gtest/gtest.h>

#include <optional>

#include "kelvo/runtimes/content_length.h"

namespace kelvo::runtimes {
namespace {

// The largest value taken is 18446744073709551615, or 2^64 - 1; one more gives no length instead
// of wrapping to 0. Leading zeros are harmless, so "007" is 7, but blanks are not trimmed and a
// second sign is refused.
TEST(ContentLength, OnlyAnOptionalPlusAndDigitsThatFitMakeALength) {
  struct Case {
    std::string value;
    // nullopt means that no length is known, which differs from 0, a length that was declared.
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {"0", 0},
      {"123", 123},
      {"+123", 123},
      {"007", 7},
      {"18446744073709551615", 18'446'744'073'709'551'615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1 2", std::nullopt},
      {"\t12", std::nullopt},
      {"1\xc3\xa9", std::nullopt},  // a byte at or above 0x80
      {"\xff", std::nullopt},
      {"1\x01", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_length_from_headers({{"Content-Length", c.value}}), c.length)
        << '"' << c.value << '"';
  }
}

// The name must match as a whole, whatever its case, so "Content-Lengths" does not count. With two
// matching headers, 7 and then 8, the answer is 7; the values are neither compared nor combined.
TEST(ContentLength, TheFirstHeaderOfAnyCaseAnswers) {
  EXPECT_EQ(content_length_from_headers({}), std::nullopt);
  EXPECT_EQ(content_length_from_headers({{"Content-Type", "text/plain"}}), std::nullopt);
  EXPECT_EQ(content_length_from_headers({{"content-length", "5"}}), 5u);
  EXPECT_EQ(content_length_from_headers({{"CONTENT-LENGTH", "6"}}), 6u);
  EXPECT_EQ(content_length_from_headers({{"Content-Length", "7"}, {"Content-Length", "8"}}), 7u);
  // The first decides even when it is unreadable and a later one is not.
  EXPECT_EQ(content_length_from_headers({{"Content-Length", "x"}, {"Content-Length", "8"}}),
            std::nullopt);
  EXPECT_EQ(content_length_from_headers({{"Content-Lengths", "9"}}), std::nullopt);
}

}  // namespace
}  // namespace kelvo::runtimes
