#pragma once
// Text that names its character set (an HTTP body's Content-Type) as UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::charset {

// The "charset" parameter of a Content-Type value, quotes removed; none when
// it has none.
std::optional<std::string> of_content_type(std::string_view content_type);

// The bytes read in `charset`, every sequence it cannot map replaced by
// U+FFFD. UTF-8, a set ICU does not know and none read as utf8::lossy does.
std::string decode_lossy(std::string_view bytes, const std::optional<std::string>& charset);

}  // namespace kelvo::charset
