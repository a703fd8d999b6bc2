/*
 * Fills C++ values from JSON, choosing the reading at compile time from each member's type. The
 * entry points make a T with its initial values and pass a callback that runs read_value() on the
 * cursor. For a described struct that goes through read_members(), read_member() and read_field(),
 * which comes back to read_value() for the member, so nesting is plain recursion. Refusals go
 * through the cursor's fail functions, and the code after those calls relies on their not
 * returning. Required members are checked only once the whole object has been read.
 */
#pragma once
// How kelvo/base/fields.h reads each kind of member over the JSON cursor;
// included by it, not by its users.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"  // a skipped value is read whole
#include "kelvo/base/json_cursor.h"

namespace kelvo::fields {

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Only maps keyed by std::string match; a map with another key type ends at the static_assert in
// read_value().
template <class T>
struct IsTextMap : std::false_type {};
template <class T, class Compare, class Allocator>
struct IsTextMap<std::map<std::string, T, Compare, Allocator>> : std::true_type {};

// "u32", "i64": the type names that integer refusals give.
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool kSigned = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return kSigned ? "i8" : "u8";
    case 2:
      return kSigned ? "i16" : "u16";
    case 4:
      return kSigned ? "i32" : "u32";
    default:
      return kSigned ? "i64" : "u64";
  }
}

// Declared ahead so that the general read_value() below finds it for elements and members that are
// described structs. Being more constrained, it wins over the general one there.
template <Described T>
void read_value(JsonCursor& cursor, const Options& options, T& out);

// An enumeration by its JSON names; `names` in member order.
template <class E>
E read_enum(JsonCursor& cursor, std::span<const std::string_view> names) {
  if (cursor.peek() != '"') {
    if (cursor.with_position()) cursor.fail("expected value");
    cursor.fail_type("string or map");
  }
  const std::string text = cursor.read_string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The position in `names` becomes the enumerator's value, so the enumerators must count up
    // from 0 without gaps: the third name gives static_cast<E>(2).
    if (names[i] == text) return static_cast<E>(i);
  }
  cursor.fail(unknown_variant_message(text, names));
}

using SeenKeys = std::bitset<64>;

// Walks the object next, matching keys byte for byte, `on_field(index)`
// reading the value of keys[index]; the keys it met come back.
template <class OnField>
SeenKeys read_members(JsonCursor& cursor, const Options& options, std::string_view name,
                      std::span<const std::string_view> keys, bool refuse_unknown,
                      OnField&& on_field) {
  if (cursor.peek() != '{') cursor.fail_type(name);
  SeenKeys seen;
  // Unknown keys met so far, kept only when repeats among them are to be refused.
  std::vector<std::string> skipped;
  cursor.each_member([&](const std::string& key) {
    std::size_t index = 0;
    while (index < keys.size() && keys[index] != key) ++index;
    if (index == keys.size()) {
      if (refuse_unknown) cursor.fail(unknown_field_message(key, keys));
      if (!options.refuse_repeats_in_skipped) {
        cursor.skip_value();
        return;
      }
      if (std::find(skipped.begin(), skipped.end(), key) != skipped.end())
        cursor.fail("duplicate field `" + key + "`");
      skipped.push_back(key);
      // The value is read whole and dropped, since this way repeated keys inside it are refused
      // too.
      static_cast<void>(cursor.read_value(/*refuse_repeated_keys=*/true));
      return;
    }
    // Checked before on_field, so a repeat never overwrites the value already read. A key whose
    // value is null counts as seen as well.
    if (seen[index]) cursor.fail("duplicate field `" + key + "`");
    seen[index] = true;
    on_field(index);
  });
  return seen;
}

template <class T>
void read_value(JsonCursor& cursor, const Options& options, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    out = cursor.read_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must come before the integer branches, because bool is an integral type too.
    out = cursor.read_bool();
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) == 8) {
    // Has its own reading because the upper half of the unsigned 64-bit range does not fit the
    // signed limits used below.
    out = cursor.read_u64();
  } else if constexpr (std::is_integral_v<T>) {
    // The type's own limits bound the number, so the cast loses nothing: std::uint8_t asks for 0
    // to 255 under the name "u8".
    out = static_cast<T>(cursor.read_i64(std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max(), integer_name<T>()));
  } else if constexpr (std::is_same_v<T, double>) {
    out = cursor.read_f64();
  } else if constexpr (std::is_same_v<T, kelvo::Json>) {
    out = cursor.read_value(!options.json_keeps_last_repeat);
  } else if constexpr (NamedEnum<T>) {
    out = read_enum<T>(cursor, enum_names_of<T>());
  } else if constexpr (IsOptional<T>::value) {
    if (cursor.take_null()) {
      out.reset();
      return;
    }
    // emplace() starts from a fresh value, so nothing of an earlier one shows through where keys
    // are absent.
    read_value(cursor, options, out.emplace());
  } else if constexpr (IsVector<T>::value) {
    // Drops elements the member's initial value may hold; the document replaces them rather than
    // adding to them.
    out.clear();
    if (cursor.peek() != '[') cursor.fail_type("a sequence");
    cursor.each_element([&] { read_value(cursor, options, out.emplace_back()); });
  } else if constexpr (IsTextMap<T>::value) {
    out.clear();
    if (cursor.peek() != '{') cursor.fail_type("a map");
    cursor.each_member([&](const std::string& key) {
      auto [at, fresh] = out.try_emplace(key);
      if (!fresh) cursor.fail("duplicate key `" + key + "`");
      read_value(cursor, options, at->second);
    });
  } else {
    // The condition depends on T, so it fires only when a type really reaches this branch.
    static_assert(!sizeof(T), "no reading for this member type: describe it with KELVO_FIELDS");
  }
}

template <Described T>
bool refuses_unknown_keys(const Options& options) {
  return unknown_keys_of<T>(options.unknown_keys) == UnknownKeys::Refuse;
}

// "invalid length 5, expected struct Row with 6 elements".
[[noreturn]] void fail_length(const JsonCursor& cursor, std::size_t count, std::string_view name,
                              std::size_t expected);

template <class Struct, class Member, Member Struct::*Pointer>
void require(const JsonCursor& cursor, bool seen, const Field<Struct, Member, Pointer>& field) {
  if (!may_be_absent(field) && !seen)
    cursor.fail("missing field `" + std::string(key_of(field)) + "`");
}

template <class Struct, class Member, Member Struct::*Pointer>
void read_field(JsonCursor& cursor, const Options& options, const Field<Struct, Member, Pointer>&,
                Struct& out) {
  Member& value = out.*Pointer;
  if constexpr (NullDefaultedField<Struct, Pointer>) {
    // Returns before any reader runs, leaving the value that `out` was initialized with.
    if (cursor.take_null()) return;
  }
  if constexpr (ReadByItsOwn<Struct, Pointer>) {
    const auto reader =
        kelvo_field_reader(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
    // Null is settled here for an optional member, so its reader sees only present values; for any
    // other member the reader meets null itself.
    if constexpr (IsOptional<Member>::value) {
      if (cursor.take_null()) {
        value.reset();
        return;
      }
    }
    value = reader(cursor, options);
  } else {
    read_value(cursor, options, value);
  }
}

// Reads the member `index` of the table into `out`.
template <class Struct, class Table>
void read_member(JsonCursor& cursor, const Options& options, const Table& table, std::size_t index,
                 Struct& out) {
  std::apply(
      [&](const auto&... field) {
        std::size_t at = 0;
        // Turns a run-time index into a field type known at compile time. For index 2, `at` passes
        // 0 and 1 as false, reads the third field, and the true stops the fold.
        static_cast<void>(
            ((at++ == index ? (read_field(cursor, options, field, out), true) : false) || ...));
      },
      table.members);
}

// Whether every member from `first` on may be absent, so that an array form
// may end before them.
template <Described T>
constexpr bool rest_may_be_absent(std::size_t first) {
  return std::apply(
      [&](const auto&... field) {
        std::size_t at = 0;
        // Members before `first` pass unasked. With a required member followed by an optional one,
        // first = 1 gives true and first = 0 gives false.
        return ((at++ < first || may_be_absent(field)) && ...);
      },
      members_of<T>());
}

template <Described T>
void read_array_form(JsonCursor& cursor, const Options& options, T& out) {
  static constexpr auto kTable = table_of<T>();
  constexpr std::size_t kCount = std::tuple_size_v<decltype(kTable.members)>;
  std::size_t count = 0;
  cursor.each_element([&] {
    if (count < kCount) {
      read_member(cursor, options, kTable, count, out);
    } else {
      // Surplus elements are still counted, so the refusal can give the array's full length.
      cursor.skip_value();
    }
    ++count;
  });
  // Only a type with ArrayForm may stop short; one read as an array through options.struct_arrays
  // alone needs exactly kCount elements. With three members, the last optional, two elements pass
  // for the former and are refused for the latter.
  const bool ends_early = count < kCount && !(ArrayForm<T> && rest_may_be_absent<T>(count));
  if (count > kCount || ends_early) fail_length(cursor, count, kTable.name, kCount);
}

template <Described T>
void read_value(JsonCursor& cursor, const Options& options, T& out) {
  if ((options.struct_arrays || ArrayForm<T>)&&cursor.peek() == '[') {
    read_array_form(cursor, options, out);
    return;
  }
  static constexpr auto kTable = table_of<T>();
  static constexpr auto kKeys = keys_of<T>();
  // One bit per key: a larger table would index past the end of the bitset.
  static_assert(kKeys.size() <= SeenKeys().size());
  const SeenKeys seen =
      read_members(cursor, options, kTable.name, kKeys, refuses_unknown_keys<T>(options),
                   [&](std::size_t index) { read_member(cursor, options, kTable, index, out); });
  // Runs in table order, so of several missing members the first one listed is named, whatever the
  // document's order.
  std::apply(
      [&](const auto&... field) {
        std::size_t at = 0;
        (require(cursor, seen[at++], field), ...);
      },
      kTable.members);
}

// Reads the whole of `text` with `read_root`, refusing anything after it;
// the fault that stopped it, if any.
std::optional<Error> read_document(std::string_view text, const Options& options,
                                   const std::function<void(JsonCursor&)>& read_root);
// The same over the text of a value that came parsed, naming no positions.
std::optional<Error> read_parsed_document(const kelvo::Json& value, const Options& options,
                                          const std::function<void(JsonCursor&)>& read_root);

}  // namespace detail

// Reads just the next value for a caller that already holds a cursor, and leaves what follows it
// unread.
template <class T>
void read_at(JsonCursor& cursor, const Options& options, T& out) {
  detail::read_value(cursor, options, out);
}

template <class T>
Expected<T, Error> read(std::string_view text, const Options& options) {
  static_assert(Described<T>, "describe the document's type with KELVO_FIELDS");
  // Value-initialized so that members absent from the document keep their declared defaults. On an
  // error the partly filled value is discarded.
  T out{};
  auto error = detail::read_document(
      text, options, [&](JsonCursor& cursor) { detail::read_value(cursor, options, out); });
  if (error) return Unexpected(std::move(*error));
  return out;
}

template <class T>
Expected<T, Error> read_parsed(const kelvo::Json& value, const Options& options) {
  static_assert(Described<T>, "describe the document's type with KELVO_FIELDS");
  T out{};
  auto error = detail::read_parsed_document(
      value, options, [&](JsonCursor& cursor) { detail::read_value(cursor, options, out); });
  if (error) return Unexpected(std::move(*error));
  return out;
}

}  // namespace kelvo::fields
