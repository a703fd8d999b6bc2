#pragma once
// Small text helpers shared by the calculator's modules. Everything works on
// UTF-8 bytes; only the characters named here are interpreted.

#include <string>
#include <string_view>

namespace kelvo::calculator::text {

// Length in bytes of the Unicode white-space character starting at `pos`, or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t pos);
bool contains_unicode_space(std::string_view s);
// Unicode white space removed at both ends.
std::string_view trim(std::string_view s);

std::string ascii_upper(std::string_view s);
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The shortest decimal text that reads back as `value`, never in exponent form.
std::string shortest_decimal(double value);

}  // namespace kelvo::calculator::text
