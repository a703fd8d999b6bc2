#pragma once
// The one wording of a value of the wrong type, shared by every reader of
// documents and arguments so that replies name a mismatch the same way:
// "invalid type: <found>, expected <expected>". The cursor words `found`
// from the token it meets; a reader of a parsed value words it with
// describe_json_value, in the same words.

#include <string>
#include <string_view>

#include "kelvo/base/json_fwd.h"

namespace kelvo {

inline std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

// What `value` is, as a type message names it: "null", "boolean `true`",
// "integer `3`", "floating point `1.5`", "string \"abc\"" (the text as it
// is, unescaped), "sequence", "map".
std::string describe_json_value(const kelvo::Json& value);

}  // namespace kelvo
