#pragma once
// Compact JSON text written piece by piece, byte for byte as to_json_text
// (kelvo/base/json_text.h) writes the same value from a tree: for replies
// written straight to text, which must read exactly as the tree would. Every
// string goes through the same lossy repair (bad UTF-8 becomes U+FFFD).

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/base/json_fwd.h"

namespace kelvo {

// Quoted, with the library's escapes.
void append_json_string(std::string& out, std::string_view text);
// The shortest text that reads back as the same double, ".0" after a whole
// one; null when not finite.
void append_json_double(std::string& out, double number);
void append_json_integer(std::string& out, std::int64_t number);
void append_json_unsigned(std::string& out, std::uint64_t number);
void append_json_bool(std::string& out, bool value);
// A whole value, as to_json_text writes it.
void append_json(std::string& out, const kelvo::Json& value);

}  // namespace kelvo
