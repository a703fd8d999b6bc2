/*
 * Converts whole strings to numbers with std::from_chars, giving an empty optional on leftover
 * characters or overflow, and rounds doubles into 128-bit integers.
 */
#include "parse_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kelvo::calculator::evaluators {
namespace {

template <class T>
std::optional<T> parse_integer(std::string_view digits) {
  // from_chars would accept a minus for signed types; refusing it means results are never negative
  // and callers can negate them freely.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
  // from_chars takes no leading plus, so it is removed here; the second check stops "+-3" from
  // reading as -3.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // isfinite is needed because from_chars also reads "inf" and "nan".
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> parse_int64(std::string_view digits) {
  return parse_integer<std::int64_t>(digits);
}

std::optional<std::uint64_t> parse_uint64(std::string_view digits) {
  return parse_integer<std::uint64_t>(digits);
}

unsigned __int128 round_to_u128(double value) {
  // 2^128 as a double; anything at or above it saturates.
  constexpr double kLimit = 340282366920938463463374607431768211456.0;
  const double rounded = std::round(value);
  // Written as a negation so that NaN also gives 0.
  if (!(rounded > 0)) return 0;
  // Converting a double beyond the target's range is undefined, so this must come before the cast.
  if (rounded >= kLimit) return ~static_cast<unsigned __int128>(0);
  return static_cast<unsigned __int128>(rounded);
}

}  // namespace kelvo::calculator::evaluators
