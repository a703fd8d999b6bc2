/*
 * White-space, case and number-to-text helpers: the white-space functions decode UTF-8 through the
 * base library, while ascii_upper works on single bytes.
 */
#include "text.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "kelvo/base/utf8.h"

namespace kelvo::calculator::text {

std::size_t unicode_space_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const auto decoded = utf8::decode(s, pos);
  return decoded && utf8::is_white_space(decoded->value) ? decoded->length : 0;
}

bool contains_unicode_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (unicode_space_at(s, i) != 0) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) { return utf8::trim_white_space(s); }

// Bytes outside a to z stay as they are, whatever the locale, so multi-byte characters survive.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string shortest_decimal(double value) {
  // NaN fails both comparisons and so reaches the last branch.
  if (!std::isfinite(value)) return value > 0 ? "inf" : (value < 0 ? "-inf" : "NaN");
  // Fixed format without a precision is the shortest text that reads back the same.
  char buf[512];
  // Fixed notation of a double stays under 330 characters, so the buffer holds every finite value.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

}  // namespace kelvo::calculator::text
