#pragma once
// UTF-8 for text that arrives from outside (environment, pages, files) and so
// may hold any bytes. Invalid sequences (overlong forms, surrogates, values
// past U+10FFFF, truncated tails) are reported, never decoded.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::utf8 {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes
};

// The code point starting at byte `at` (< text.size()); nothing when invalid.
std::optional<CodePoint> decode(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

// Whether every byte of `text` is ASCII.
bool is_ascii(std::string_view text);

// Appends the UTF-8 form of a scalar value (at most U+10FFFF, no surrogate).
void append(std::string& out, char32_t c);

// The project's one lossy conversion of outside bytes to text: each maximal
// ill-formed subsequence becomes one U+FFFD (the Unicode Standard's
// substitution of maximal subparts, which the JSON library's replacing writer
// follows too), so "\xE2\x82" cut at the end is one U+FFFD and "\xC0\xAF" two.
// Valid text comes back unchanged.
std::string lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

// Code points in `text`; each invalid byte counts as one.
std::size_t code_point_count(std::string_view text);

}  // namespace kelvo::utf8
