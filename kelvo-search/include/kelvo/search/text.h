#pragma once
// Text rules shared by the search functions. Texts are UTF-8; bytes that are
// not well-formed UTF-8 are kept as they are and match only themselves.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::search {

// Full Unicode lower-case mapping, no locale, final sigma applied.
std::string to_lower(std::string_view text);
// The same, appended to `out`.
void append_lower(std::string_view text, std::string& out);

enum class PrefixMatch { None, Prefix, Equal };
// How to_lower(text) relates to `lower_prefix`, usually decided by the first
// characters, without building the lower-cased copy.
PrefixMatch match_lowered_prefix(std::string_view text, std::string_view lower_prefix);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);

// Empty once Unicode white space is removed at both ends.
bool is_blank(std::string_view text);

// The words between runs of Unicode white space; no empty words.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace kelvo::search
