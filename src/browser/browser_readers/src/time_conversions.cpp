/*
 * Converts the timestamps that three browser families store into milliseconds since 1970, each
 * from its own start and unit: microseconds from 1601, microseconds from 1970, and fractional
 * seconds from 2001. The text form checks and parses its digits, then joins the integer form. No
 * conversion reports an error: unusable text becomes 0, and seconds out of range are clamped.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "kelvo/browser_readers/readers.h"

namespace kelvo::browser_readers {

namespace {

constexpr std::int64_t kMicrosFrom1601To1970 = 11'644'473'600'000'000;
constexpr std::int64_t kMillisFrom1970To2001 = 978'307'200'000;

}  // namespace

std::int64_t chromium_micros_to_unix_ms(std::int64_t micros) {
  // 0 stays 0 instead of turning into the year 1601, which would be -11'644'473'600'000.
  if (micros == 0) return 0;
  // Wide enough that no stored value overflows on the way.
  const __int128 since_1970 = static_cast<__int128>(micros) - kMicrosFrom1601To1970;
  // The quotient fits 64 bits again; the fraction is dropped toward zero. For example
  // 13'000'000'000'000'000 leaves 1'355'526'400'000'000 after the subtraction and returns
  // 1'355'526'400'000.
  return static_cast<std::int64_t>(since_1970 / 1000);
}

std::int64_t chromium_micros_to_unix_ms(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars would stop quietly at the first non-digit, so the whole text is checked first:
  // "12a", "+-5" and a lone "-" all give 0.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  // The magnitude of the most negative value exceeds the positive range.
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return 0;
  // Unsigned negation wraps, so a magnitude of 2^63 becomes the smallest int64 without a signed
  // overflow.
  const std::int64_t value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return chromium_micros_to_unix_ms(value);
}

std::int64_t firefox_micros_to_unix_ms(std::int64_t micros) { return micros / 1000; }

std::int64_t safari_seconds_to_unix_ms(double seconds) {
  const double millis = seconds * 1000.0;
  std::int64_t whole = 0;
  // Casting NaN or a double beyond the int64 range is undefined, so these cases are settled before
  // the cast. NaN counts as 0 and so ends up at the start of 2001.
  if (std::isnan(millis)) {
    whole = 0;
  } else if (millis >= 9.2233720368547758e18) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (millis <= -9.2233720368547758e18) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(millis);
  }
  std::int64_t result = 0;
  // The offset is positive, so the sum can only overflow upward and the maximum is the matching
  // clamp.
  if (__builtin_add_overflow(whole, kMillisFrom1970To2001, &result))
    return std::numeric_limits<std::int64_t>::max();
  return result;
}

}  // namespace kelvo::browser_readers
