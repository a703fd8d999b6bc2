#pragma once
// A value already written as compact JSON text, carried in a kelvo::Json so
// that it travels wherever a value does (a command's result, its reply) and
// leaves as that same text: to_json_text and append_json splice it in
// unchanged. A hot command writes its reply straight to text (with
// kelvo/base/json_append.h) and the reply line takes it as it is, rather than
// a tree being built only to be written out again.
//
// Only to_json_text and append_json know it: the library's dump() and
// dump_lossy write it as a marker and a string. A reader in the process that
// wants the value itself takes parsed_json().

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/json_fwd.h"

namespace kelvo {

// `text` must be one JSON value as to_json_text would write it. The value
// keeps the string itself, so a listing of megabytes moved in is not copied.
kelvo::Json raw_json(std::string text);
// The text of a raw_json value; nullopt for any other value.
std::optional<std::string_view> raw_json_text(const kelvo::Json& value);
// The value as a reader of its text gets it: a raw_json value's text parsed,
// any other value as it is.
kelvo::Json parsed_json(const kelvo::Json& value);

}  // namespace kelvo
