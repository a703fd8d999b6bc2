#pragma once
// Taking the few members a stream format looks at straight off the cursor,
// with no tree of the event: every other value is checked as it is passed,
// so a line fails exactly where reading it whole would. A repeated key
// counts by its last value, as in a parsed document: each reading replaces
// what an earlier one of the same key gave, also when the later value is
// of another type.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"

namespace kelvo::ai_sse::detail {

// Passes the value at the cursor, failing wherever reading it whole would:
// past the depth limit (each level is entered as read_value enters it, so
// the recursion is as deep as that limit at most), on a number beyond the
// range of a double, on a bad escape. JsonCursor::skip_value counts no depth
// and reads no number.
inline void check_value(JsonCursor& cursor) {
  switch (cursor.peek()) {
    case '{':
      cursor.each_member([&](const std::string&) { check_value(cursor); });
      return;
    case '[':
      cursor.each_element([&] { check_value(cursor); });
      return;
    case '"':
      cursor.read_string();
      return;
    default:
      cursor.read_value();  // a scalar, or the failure of what is no value
  }
}

// The text at the cursor, or nothing (the value checked and passed) when
// it is not a string.
inline std::optional<std::string> read_text(JsonCursor& cursor) {
  if (cursor.peek() == '"') return cursor.read_string();
  check_value(cursor);
  return std::nullopt;
}

// A scalar at the cursor, kept; a container is checked, passed and given as
// null, which every caller reads as it would the container: not what it
// looks for.
inline kelvo::Json read_scalar(JsonCursor& cursor) {
  const char next = cursor.peek();
  if (next == '{' || next == '[') {
    check_value(cursor);
    return nullptr;
  }
  return cursor.read_value();
}

// Walks the object at the cursor, `on_key(key)` reading or checking each
// member's value; any other value is checked and passed. True for an object.
// The key comes as a view, whose comparisons with a literal look at the
// lengths first.
template <class OnKey>
bool each_member_of(JsonCursor& cursor, OnKey&& on_key) {
  if (cursor.peek() != '{') {
    check_value(cursor);
    return false;
  }
  cursor.each_member([&](const std::string& key) { on_key(std::string_view(key)); });
  return true;
}

// The same for an array and its elements, `on_element(index)`.
template <class OnElement>
bool each_element_of(JsonCursor& cursor, OnElement&& on_element) {
  if (cursor.peek() != '[') {
    check_value(cursor);
    return false;
  }
  std::size_t index = 0;
  cursor.each_element([&] { on_element(index++); });
  return true;
}

}  // namespace kelvo::ai_sse::detail
