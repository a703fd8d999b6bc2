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

// The JSON library's own text (`indent` as its dump() takes it, -1 compact),
// except that invalid UTF-8 in strings becomes U+FFFD as utf8::lossy would
// make it, instead of throwing. Every write of text that came from outside
// the process (arguments, file names, child output) goes through here or
// through to_json_text: such text may hold any bytes.
std::string dump_lossy(const nlohmann::json& value, int indent = -1);
// The same for objects whose keys keep their insertion order.
std::string dump_lossy_ordered(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace kelvo
