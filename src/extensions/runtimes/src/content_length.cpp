/*
 * Reads the declared body length from the first Content-Length header, whatever its case, and
 * gives nothing when it is absent or not a plain decimal number that fits 64 bits.
 */
#include "kelvo/runtimes/content_length.h"

#include <algorithm>
#include <limits>

#include "kelvo/base/ascii.h"

namespace kelvo::runtimes {

std::optional<std::uint64_t> content_length_from_headers(const platform::HttpHeaders& headers) {
  const auto header = std::find_if(headers.begin(), headers.end(), [](const auto& field) {
    return ascii::iequals(field.first, "Content-Length");
  });
  if (header == headers.end()) return std::nullopt;
  std::string_view value = header->second;
  const bool visible = std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
  });
  if (!visible) return std::nullopt;
  // One leading plus is accepted: "+42" gives 42, while "+" alone gives nothing.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap: after 1844674407370955161 a 5 still fits,
    // a 6 does not.
    if (length > (kMax - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

}  // namespace kelvo::runtimes
