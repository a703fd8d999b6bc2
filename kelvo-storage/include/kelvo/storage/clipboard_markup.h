#pragma once
// Stored HTML and RTF clipboard content as one line of plain text, for merged
// text and the front end. Neither fails; the result has no line breaks, no
// tabs, no runs of white space and no white space at either end.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::storage::clipboard {

std::string strip_html(std::string_view html);
std::string strip_rtf(std::string_view rtf);
// One Windows-1252 byte from 0x80 as a code point; none for the five unassigned bytes.
std::optional<char32_t> cp1252(unsigned char byte);

}  // namespace kelvo::storage::clipboard
