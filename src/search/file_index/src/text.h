#pragma once
// Byte-string helpers of the file index. Paths are byte strings as the file
// system gives them; names and paths that enter the index are read as UTF-8
// with each ill-formed sequence replaced by U+FFFD (utf8::lossy).

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::file_index::text {

// The bytes themselves when they are valid UTF-8, else the empty text.
std::string_view valid_or_empty(std::string_view bytes);
// ASCII A-Z byte by byte when the text is ASCII, else the full Unicode
// lower-case mapping.
std::string lower(std::string_view text);

// Path pieces with the meaning of a Unix path: "/a/b" has the parent "/a",
// "/" and "" have none, "a" has the empty parent.
std::optional<std::string_view> parent_of(std::string_view path);
// The last component; none for "/", "" and a path ending in "..".
std::optional<std::string_view> file_name_of(std::string_view path);
// The text after the last dot of the file name, none when the only dot is the first byte.
std::optional<std::string_view> extension_of(std::string_view path);
// Doubled and trailing separators dropped, so equal paths compare equal.
std::string normalized_key(std::string_view path);
// Components counted as a Unix path: the leading "/" is one.
std::size_t component_count(std::string_view path);
// Components other than the leading "/".
std::size_t named_component_count(std::string_view path);

}  // namespace kelvo::file_index::text
