#pragma once
// Property lists in the three encodings an application bundle uses: the
// compact one ("bplist00"), XML, and the older text form of strings files
// (also stored as UTF-16 with a byte-order mark). Read into JSON:
// dictionaries, arrays, strings, booleans and numbers keep their kinds;
// data, dates and uids become null. Nothing for text that is none of them
// or nests deeper than 64 levels.

#include <optional>
#include <string_view>

#include "kelvo/base/json_fwd.h"

namespace kelvo::platform {

std::optional<kelvo::Json> parse_property_list(std::string_view bytes);

// The text form alone, after the byte-order handling.
std::optional<kelvo::Json> parse_text_property_list(std::string_view utf8);

}  // namespace kelvo::platform
