#pragma once
// A JSON document read over the cursor into a struct described by
// KELVO_FIELDS (kelvo/base/described.h):
//
//   kelvo::Expected<ServerConfig, kelvo::fields::Error> config =
//       kelvo::fields::read<ServerConfig>(text);  // or read_parsed(json_value)
//
// Members may be std::string, bool, any integer type (read strictly: no
// fraction or exponent, and within the type's range), double, kelvo::Json
// (any value, kept; include kelvo/base/json.h), std::vector,
// std::map<std::string, T> and other described structs, nested to any depth
// the document's limit allows, and enumerations named by KELVO_ENUM_NAMES.
// A repeated key is refused, anywhere (inside kelvo::Json members too,
// unless the options keep the last); unknown keys are refused unless the
// options or the struct's own policy skip them. The first fault ends the
// reading, naming the path of the value ("commands[2].mode"), its line and
// column.
//
// A member with a reader of its own (KELVO_FIELD_READER) is read by
// `read_args(JsonCursor&, const Options&)`, which yields its value (the value
// inside a std::optional, which null leaves absent as ever).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo {
class JsonCursor;
}

namespace kelvo::fields {

struct Options {
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  // How deeply objects and arrays may nest; the document's own is level 1.
  int max_depth = 127;
  // A struct may also be written as the array of all its members' values,
  // in the order KELVO_FIELDS lists them (KELVO_FIELDS_ARRAY_FORM lets
  // one struct be so written, the last ones left out when they may be absent).
  bool struct_arrays = false;
  // kelvo::Json members keep the last of a repeated key, as a plain JSON
  // parser would, instead of refusing it.
  bool json_keeps_last_repeat = false;
  // Skipped unknown keys are read whole, so that a repeat among them or
  // inside their values is refused as anywhere else: for a peer's reply
  // that is refused for any repeated key.
  bool refuse_repeats_in_skipped = false;
};

struct Error {
  std::string path;  // "" for the document itself
  std::string message;
  std::size_t line = 0;  // 0 when the document came parsed: it has no lines
  std::size_t column = 0;

  // "commands[2].mode: invalid type: integer `1`, expected a string at line
  // 4 column 14".
  std::string text() const;
};

// The words of two refusals, shared with the argument decoder:
// "unknown field `x`, expected one of `a`, `b`" and "unknown variant `x`,
// expected `a`".
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);

// Reads the document in `text`, whose type T is described by KELVO_FIELDS.
template <class T>
Expected<T, Error> read(std::string_view text, const Options& options = {});

// The same for a value that came parsed (from IPC), whose repeated keys are
// gone already; its errors name no line.
template <class T>
Expected<T, Error> read_parsed(const kelvo::Json& value, const Options& options = {});

// Reads the value at the cursor into `out`, for a reader that drives the
// cursor itself: a member's own reader, a document that words its errors
// its own way.
template <class T>
void read_at(JsonCursor& cursor, const Options& options, T& out);

}  // namespace kelvo::fields

// The reading itself.
#include "kelvo/base/field_reader.h"
