#pragma once
// A reply held against the shape its description gives (kelvo/ipc/args_schema.h):
// every object at a depth the shape reaches has the described keys in the
// order listed, a key left out only where its member is written only when
// present. Null stands for an absent optional at any depth.

#include <optional>
#include <string>

#include "kelvo/base/json_fwd.h"
#include "kelvo/ipc/args_schema.h"

namespace kelvo::contract {

// What strays from `shape` in `value`, with its JSON pointer, or nothing.
std::optional<std::string> shape_fault(const kelvo::Json& value, const ipc::ValueSchema& shape);

}  // namespace kelvo::contract
