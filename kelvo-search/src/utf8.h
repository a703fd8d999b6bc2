#pragma once
// UTF-8 decoding that never fails: a byte that does not start a well-formed
// sequence decodes on its own as a value above the Unicode range, so it
// equals only the same byte and is never mistaken for a real character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/base/utf8.h"

namespace kelvo::search::utf8 {

inline constexpr char32_t kInvalidBase = 0x110000;

inline bool is_invalid(char32_t c) { return c >= kInvalidBase; }

struct Decoded {
  char32_t value;
  std::size_t length;  // bytes consumed, at least 1
};

inline Decoded decode(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  const auto invalid = Decoded{kInvalidBase + b0, 1};
  std::size_t length;
  char32_t value;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  if (pos + length > s.size()) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return invalid;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
  return {value, length};
}

// Appends a scalar value; an invalid-byte value is written back as its byte.
inline void append(std::string& out, char32_t c) {
  if (is_invalid(c)) {
    out.push_back(static_cast<char>(c - kInvalidBase));
  } else {
    kelvo::utf8::append(out, c);
  }
}

inline bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Decodes the whole text into `out` (cleared first).
inline void decode_all(std::string_view s, std::u32string& out) {
  out.clear();
  if (is_ascii(s)) {
    out.assign(s.begin(), s.end());
    return;
  }
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode(s, pos);
    out.push_back(d.value);
    pos += d.length;
  }
}

}  // namespace kelvo::search::utf8
