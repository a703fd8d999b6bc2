#pragma once
// UTF-8 for text that arrives from outside (environment, pages, files) and so
// may hold any bytes. Invalid sequences (overlong forms, surrogates, values
// past U+10FFFF, truncated tails) are reported, never decoded.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvo::utf8 {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes
};

// The code point starting at byte `at` (< text.size()); nothing when invalid.
std::optional<CodePoint> decode(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

// Code points in `text`; each invalid byte counts as one.
std::size_t code_point_count(std::string_view text);

}  // namespace kelvo::utf8
