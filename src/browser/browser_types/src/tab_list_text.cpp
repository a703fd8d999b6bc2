#include "kelvo/browser_types/tab_list_text.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "kelvo/base/json.h"
#include "record_fields.h"

namespace kelvo::browser_types {

namespace {

// Why a value was refused, and where below the member that holds it.
struct Fault {
  std::string path;  // "" for the value itself
  std::string message;
};
using Outcome = std::optional<Fault>;

Fault under(std::string_view key, Fault fault) {
  fault.path = fault.path.empty() ? std::string(key) : std::string(key) + "." + fault.path;
  return fault;
}

std::string text_of(const Fault& fault) {
  return fault.path.empty() ? fault.message : fault.path + ": " + fault.message;
}

// What the parsed path made of a value: the value written back as text and
// read by the field reader. Taken for whatever is not plainly of its
// member's kind, so that a refusal names the value exactly as before (a
// number as the value tree writes it: 1e2 as 100.0).
template <class T>
Outcome read_as_parsed(const kelvo::Json& value, T& out) {
  const std::string text = value.dump();
  JsonCursor cursor(text, false);
  try {
    fields::read_at(cursor, fields::Options{}, out);
  } catch (const JsonReadFailure& failure) {
    return Fault{failure.path, failure.message};
  }
  return std::nullopt;
}

Outcome read_member(JsonCursor& cursor, std::string& out) {
  if (cursor.peek() != '"') return read_as_parsed(cursor.read_value(), out);
  out = cursor.read_string();
  return std::nullopt;
}

Outcome read_member(JsonCursor& cursor, std::optional<std::string>& out) {
  if (cursor.take_null()) {
    out.reset();
    return std::nullopt;
  }
  if (cursor.peek() != '"') return read_as_parsed(cursor.read_value(), out);
  out = cursor.read_string();
  return std::nullopt;
}

Outcome read_member(JsonCursor& cursor, bool& out) {
  const char next = cursor.peek();
  if (next != 't' && next != 'f') return read_as_parsed(cursor.read_value(), out);
  out = cursor.read_bool();
  return std::nullopt;
}

// Read as a value first: which numbers the value tree keeps as integers
// decides what the field reader saw.
Outcome read_member(JsonCursor& cursor, std::uint32_t& out) {
  const kelvo::Json value = cursor.read_value();
  if (!value.is_number_unsigned() ||
      value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return read_as_parsed(value, out);
  out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  return std::nullopt;
}

Outcome read_member(JsonCursor& cursor, BrowserFamily& out) {
  if (cursor.peek() != '"') return read_as_parsed(cursor.read_value(), out);
  std::string name = cursor.read_string();
  const auto found = std::find(kWireValues.begin(), kWireValues.end(), name);
  if (found == kWireValues.end()) return read_as_parsed(kelvo::Json(std::move(name)), out);
  out = static_cast<BrowserFamily>(found - kWireValues.begin());
  return std::nullopt;
}

template <fields::Described T>
constexpr auto required_of() {
  return std::apply(
      [](const auto&... field) {
        std::uint64_t mask = 0;
        std::size_t at = 0;
        ((mask |= (fields::may_be_absent(field) ? 0 : std::uint64_t{1} << at), ++at), ...);
        return std::bitset<sizeof...(field)>(mask);
      },
      fields::members_of<T>());
}

template <fields::Described T>
Outcome read_member(JsonCursor& cursor, T& out);

template <class Struct, class Member, Member Struct::*Pointer>
Outcome read_field(JsonCursor& cursor, const fields::Field<Struct, Member, Pointer>&, Struct& out) {
  return read_member(cursor, out.*Pointer);
}

// Walks a record's object as the value tree held it: a repeated key keeps
// the place of its first appearance and the value of its last, and other
// members are read as values, so their depth and numbers are checked as
// the parse checked them. The first fault in that order refuses the record,
// then the first required key missing, in the keys' order.
template <fields::Described T>
Outcome read_member(JsonCursor& cursor, T& out) {
  static constexpr auto kTable = fields::table_of<T>();
  static constexpr auto kKeys = fields::keys_of<T>();
  static constexpr auto kRequired = required_of<T>();
  constexpr std::size_t kCount = kKeys.size();
  if (cursor.peek() != '{') return read_as_parsed(cursor.read_value(), out);
  out = T{};
  std::array<Outcome, kCount> outcomes;
  std::array<std::size_t, kCount> first_seen_order{};
  std::size_t met = 0;
  std::bitset<kCount> seen;
  cursor.each_member([&](const std::string& key) {
    const auto found = std::find(kKeys.begin(), kKeys.end(), key);
    if (found == kKeys.end()) {
      static_cast<void>(cursor.read_value());
      return;
    }
    const auto index = static_cast<std::size_t>(found - kKeys.begin());
    if (!seen[index]) {
      seen.set(index);
      first_seen_order[met++] = index;
    }
    std::apply(
        [&](const auto&... field) {
          std::size_t at = 0;
          static_cast<void>(
              ((at++ == index ? (outcomes[index] = read_field(cursor, field, out), true) : false) ||
               ...));
        },
        kTable.members);
  });
  for (std::size_t i = 0; i < met; ++i) {
    auto& outcome = outcomes[first_seen_order[i]];
    if (outcome) return under(kKeys[first_seen_order[i]], std::move(*outcome));
  }
  for (std::size_t index = 0; index < kCount; ++index) {
    if (kRequired[index] && !seen[index])
      return Fault{"", "missing field `" + std::string(kKeys[index]) + "`"};
  }
  return std::nullopt;
}

}  // namespace

Expected<std::vector<Tab>, std::string> read_tab_list_at(JsonCursor& cursor) {
  if (cursor.peek() != '[') {
    static_cast<void>(cursor.read_value());
    return Unexpected(std::string(kNotAList));
  }
  std::vector<Tab> tabs;
  std::optional<std::string> refusal;
  std::size_t index = 0;
  // After a refused tab the rest is still read: the message must be whole.
  cursor.each_element([&] {
    Tab tab;
    const auto fault = read_member(cursor, tab);
    if (!refusal) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
      if (fault)
        refusal = "[" + std::to_string(index) + "]: " + text_of(*fault);
      else
        tabs.push_back(std::move(tab));
#pragma GCC diagnostic pop
    }
    ++index;
  });
  if (refusal) return Unexpected(std::move(*refusal));
  return tabs;
}

}  // namespace kelvo::browser_types
