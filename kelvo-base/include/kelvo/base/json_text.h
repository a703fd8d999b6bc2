#pragma once
// Compact JSON text for what leaves the process. Unlike the JSON library's own
// writer, every floating-point number is written as the shortest text that
// reads back as the same double, so a value stored from a single-precision
// number keeps its shortest single-precision text on the wire. Invalid UTF-8
// in strings becomes U+FFFD instead of failing the whole value.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kelvo {

std::string to_json_text(const nlohmann::json& value);

}  // namespace kelvo
