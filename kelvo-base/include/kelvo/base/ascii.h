#pragma once
// ASCII-only text helpers for protocol and file-format text (schemes, header
// names, tags, extensions, list flags), where the C library's locale-dependent
// tolower() and isspace() must not apply. Bytes above 0x7F pass through.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::ascii {

// The blanks isspace() knows in the "C" locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text);

bool iequals(std::string_view a, std::string_view b);

// The text without the given blanks at either end.
std::string_view trim(std::string_view text, std::string_view blanks = kWhiteSpace);

// The pieces between separators, in order, each without the given blanks at
// either end; pieces left empty are dropped.
std::vector<std::string> split(std::string_view text, char separator, std::string_view blanks = {});

}  // namespace kelvo::ascii
