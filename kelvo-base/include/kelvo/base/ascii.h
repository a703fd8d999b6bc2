#pragma once
// ASCII-only case folding for protocol text (schemes, header names, tags),
// where the C library's locale-dependent tolower() must not apply.

namespace kelvo::ascii {

constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace kelvo::ascii
