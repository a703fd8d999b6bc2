#pragma once
// Property lists in the three encodings an application bundle uses: the
// compact one ("bplist00"), XML, and the older text form of strings files
// (also stored as UTF-16 with a byte-order mark). Read into JSON:
// dictionaries, arrays, strings, booleans and numbers keep their kinds;
// data, dates and uids become null. Nothing for text that is none of them
// or nests deeper than 64 levels.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace kelvo::platform {

std::optional<nlohmann::json> parse_property_list(std::string_view bytes);

// The text form alone, after the byte-order handling.
std::optional<nlohmann::json> parse_text_property_list(std::string_view utf8);

}  // namespace kelvo::platform
