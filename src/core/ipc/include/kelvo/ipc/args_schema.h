#pragma once
// What a bound command reads of its argument object, recorded by ipc::bind
// from the handler's declaration: each key, whether it is required and the
// shape of its value, nested shapes included. Tests derive their requests
// from it (every command called with each key missing, of the wrong type,
// or at the edges of its range) instead of listing samples by hand. Beside
// it, the shape of the reply when a description gives one
// (kelvo/ipc/reply_schema_of.h), which tests check every reply against.

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::ipc {

enum class ValueKind { Any, Boolean, Integer, Number, String, Array, Map, Object };

struct FieldSchema;

struct ValueSchema {
  ValueKind kind = ValueKind::Any;
  // Integer: the range the C++ type holds.
  std::int64_t min = 0;
  std::uint64_t max = 0;
  // Array and Map: the shape of each element.
  const ValueSchema* element = nullptr;
  // Object: the members of a nested described struct.
  std::span<const FieldSchema> fields = {};
};

struct FieldSchema {
  std::string_view key;  // camelCase, as sent
  // An argument that must be sent; a reply's member that is always written.
  bool required = false;
  const ValueSchema* value = nullptr;
};

struct ArgsSchema {
  // The members of every described argument struct, in declared order.
  std::span<const FieldSchema> fields;
  // The handler also takes the Call itself, so it may read more than this.
  bool reads_call = false;
  // What a successful reply holds, when its type is described; null otherwise.
  const ValueSchema* reply = nullptr;
};

}  // namespace kelvo::ipc
