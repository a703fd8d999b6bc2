#pragma once
// Character properties the search texts need, answered for Unicode scalar
// values (ASCII without a table look-up) and false for invalid-byte values.

#include <string>

namespace kelvo::search::unicode {

bool is_white_space(char32_t c);
// Alphabetic, or a number of any kind (decimal digit, letter number, other number).
bool is_alphanumeric(char32_t c);
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);
// Appends the character's full lower-case mapping, without context.
void append_lower(std::u32string& out, char32_t c);

}  // namespace kelvo::search::unicode
