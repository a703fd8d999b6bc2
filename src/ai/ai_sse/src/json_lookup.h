#pragma once
// Looking into provider JSON whose shape is never guaranteed: a lookup
// through anything but an object (or, for a pointer step that is a number,
// an array) finds nothing instead of failing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_sse::detail {

// The member `key` of `value`, null included; nothing when `value` is
// missing, not an object or without the key.
const kelvo::Json* member(const kelvo::Json* value, std::string_view key);
inline const kelvo::Json* member(const kelvo::Json& value, std::string_view key) {
  return member(&value, key);
}

// The value at a JSON Pointer ("/candidates/0/content/parts").
const kelvo::Json* pointer(const kelvo::Json& value, std::string_view path);

// The text of a string value; nothing for a missing value or another type.
const std::string* text_of(const kelvo::Json* value);
std::string text_or_empty(const kelvo::Json* value);
bool text_is(const kelvo::Json* value, std::string_view expected);

// The offset of the first byte that starts no valid UTF-8 sequence.
std::optional<std::size_t> first_invalid_byte(std::string_view text);

// One JSON document, or the parser's error text ("expected value at line 1
// column 1"); nesting past 127 levels, invalid UTF-8 and numbers past the
// range of a double fail too.
Expected<kelvo::Json, std::string> parse_document(std::string_view text);

// Tool arguments sent as text: the parsed value, or an empty object when the
// text is empty or not JSON.
kelvo::Json arguments_or_empty_object(std::string_view text);

// The message of an error a provider sent inside its stream: the value itself
// when it is text, else its "message" when that is text, else `fallback`.
std::string provider_error_message(const kelvo::Json* error, std::string_view fallback);

}  // namespace kelvo::ai_sse::detail
