#pragma once
// Compact JSON text for what leaves the process. Unlike the JSON library's own
// writer, every floating-point number is written as the shortest text that
// reads back as the same double, so a value stored from a single-precision
// number keeps its shortest single-precision text on the wire. Invalid UTF-8
// in strings becomes U+FFFD instead of failing the whole value.

#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo {

std::string to_json_text(const kelvo::Json& value);

// to_json_text's numbers and strings laid out for people and for stable
// comparison: two spaces per level, one member or element per line, ": "
// after a name, object members in ascending byte order of their names, "{}"
// and "[]" when empty, no trailing newline. Values nested deeper than
// `max_depth` containers are refused with a message saying so.
Expected<std::string, std::string> to_sorted_indented_json_text(const kelvo::Json& value,
                                                                int max_depth);

// The JSON library's own text (`indent` as its dump() takes it, -1 compact),
// except that invalid UTF-8 in strings becomes U+FFFD as utf8::lossy would
// make it, instead of throwing. Every write of text that came from outside
// the process (arguments, file names, child output) goes through here or
// through to_json_text: such text may hold any bytes.
std::string dump_lossy(const kelvo::Json& value, int indent = -1);
// dump_lossy with the members of every object in ascending key order: the
// order in which a reader of an already parsed value meets them, for
// readers whose first error depends on that order.
std::string dump_sorted_lossy(const kelvo::Json& value);

}  // namespace kelvo
