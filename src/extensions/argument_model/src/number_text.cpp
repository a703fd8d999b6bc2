#include "number_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "kelvo/base/ascii.h"

namespace kelvo::argument_model::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct DecimalShape {
  bool valid = false;
  // Where the first significant digit sits relative to the decimal point,
  // so an out-of-range reading can tell overflow from underflow.
  std::int64_t magnitude = 0;
};

DecimalShape shape_of(std::string_view text) {
  std::size_t at = 0;
  std::size_t digits = 0;
  std::int64_t integer_digits = 0;
  std::int64_t leading_fraction_zeros = 0;
  bool significant = false;
  for (; at < text.size() && is_digit(text[at]); ++at, ++digits) {
    if (text[at] != '0') significant = true;
    if (significant) ++integer_digits;
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && is_digit(text[at]); ++at, ++digits) {
      if (!significant && text[at] == '0') ++leading_fraction_zeros;
      if (text[at] != '0') significant = true;
    }
  }
  if (digits == 0) return {};
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const std::size_t start = at;
    for (; at < text.size() && is_digit(text[at]); ++at) {
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[at] - '0');
    }
    if (at == start) return {};
    if (negative) exponent = -exponent;
  }
  if (at != text.size()) return {};
  const std::int64_t position = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
  return {true, position + exponent};
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (ascii::iequals(text, "inf") || ascii::iequals(text, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (ascii::iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const DecimalShape shape = shape_of(text);
  if (!shape.valid) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    return shape.magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return sign * value;
}

}  // namespace kelvo::argument_model::detail
