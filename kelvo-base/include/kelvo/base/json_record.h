#pragma once
// Reading one record object over the cursor: keys matched against the
// record's table byte for byte, repeated keys refused, unknown keys refused or
// skipped, required keys checked in table order once the object has ended.
// The words ("missing field `id`") are those the extension manifest has
// always replied with.

#include <bitset>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/json_cursor.h"

namespace kelvo::json_record {

struct RecordShape {
  std::string_view name;  // "struct CommandArgument", for the type message
  std::span<const std::string_view> keys;
  bool refuse_unknown;
  std::initializer_list<std::size_t> required;  // indexes into `keys`, in table order
};

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys);
// "unknown variant `x`, expected one of `a`, `b`".
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);

using SeenKeys = std::bitset<64>;

// Walks the object next, `on_field(index)` reading the value of keys[index];
// the keys it met come back.
template <class OnField>
SeenKeys read_members(JsonCursor& cursor, std::string_view name,
                      std::span<const std::string_view> keys, bool refuse_unknown,
                      OnField&& on_field) {
  if (cursor.peek() != '{') cursor.fail_type(name);
  SeenKeys seen;
  cursor.each_member([&](const std::string& key) {
    std::size_t index = 0;
    while (index < keys.size() && keys[index] != key) ++index;
    if (index == keys.size()) {
      if (refuse_unknown) cursor.fail(unknown_field_message(key, keys));
      cursor.skip_value();
      return;
    }
    if (seen[index]) cursor.fail("duplicate field `" + key + "`");
    seen[index] = true;
    on_field(index);
  });
  return seen;
}

[[noreturn]] void fail_missing(const JsonCursor& cursor, std::string_view key);

template <class OnField>
void read_record(JsonCursor& cursor, const RecordShape& shape, OnField&& on_field) {
  const SeenKeys seen = read_members(cursor, shape.name, shape.keys, shape.refuse_unknown,
                                     std::forward<OnField>(on_field));
  for (std::size_t index : shape.required) {
    if (!seen[index]) fail_missing(cursor, shape.keys[index]);
  }
}

// A JSON array whose elements `read()` yields; null elements fail in `read`.
template <class Read>
auto read_list(JsonCursor& cursor, Read&& read) {
  std::vector<decltype(read())> out;
  if (cursor.peek() != '[') cursor.fail_type("a sequence");
  cursor.each_element([&] { out.push_back(read()); });
  return out;
}

// An enumeration by its JSON names; `names` in member order.
template <class E>
E read_enum(JsonCursor& cursor, std::span<const std::string_view> names) {
  if (cursor.peek() != '"') {
    if (cursor.with_position()) cursor.fail("expected value");
    cursor.fail_type("string or map");
  }
  const std::string text = cursor.read_string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  cursor.fail(unknown_variant_message(text, names));
}

}  // namespace kelvo::json_record
