#pragma once
// Reading a value that came parsed (an IPC argument, a stored column) with
// the strict field reader.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kelvo/base/expected.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types::detail {

// The order in which the reader meets the members of objects. Ascending key
// order is the one a record's decoder has always met them in, so that which
// fault is reported first does not depend on how the sender ordered the keys;
// it also reorders the objects inside kept JSON values, so a record that keeps
// any is read as sent.
enum class MemberOrder { AsSent, Ascending };

// Runs `read` over the value's text; the fault that stopped it, if any.
std::optional<fields::Error> read_parsed_with(const kelvo::Json& value,
                                              const fields::Options& options, MemberOrder order,
                                              const std::function<void(JsonCursor&)>& read);

template <class T>
Expected<T, fields::Error> read_parsed_as(const kelvo::Json& value, const fields::Options& options,
                                          MemberOrder order) {
  T out{};
  auto error = read_parsed_with(value, options, order,
                                [&](JsonCursor& cursor) { fields::read_at(cursor, options, out); });
  if (error) return Unexpected(std::move(*error));
  return out;
}

// A record that may also come as the array of its `count` values. A longer
// array is refused once its first `count` values have read, in the words
// the record's decoder has always used.
template <class T>
Expected<T, fields::Error> read_record(const kelvo::Json& value, std::size_t count,
                                       const fields::Options& options, MemberOrder order) {
  if (!value.is_array() || value.size() <= count) return read_parsed_as<T>(value, options, order);
  const kelvo::Json head(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(count));
  auto read = read_parsed_as<T>(head, options, order);
  if (!read) return read;
  return Unexpected(fields::Error{
      "", "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"});
}

// A refusal as the IPC argument decoder takes it from a from_json.
[[noreturn]] void throw_refusal(const fields::Error& error);

}  // namespace kelvo::ai_types::detail
