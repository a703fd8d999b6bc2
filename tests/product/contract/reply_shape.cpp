/*
 * Walks a reply and its described shape side by side and returns the first departure as text.
 * fault_at() chooses by the kind described and object_fault() compares keys; they call each other
 * down the tree, adding a pointer step per level.
 */
#include "reply_shape.h"

#include "kelvo/base/json.h"

namespace kelvo::contract {
namespace {

using ipc::ValueKind;
using ipc::ValueSchema;

// Escapes as JSON pointers require: "a/b" becomes "/a~1b" and "m~n" becomes "/m~0n". Unescaped, a
// slash in a key would read as another level.
std::string pointer_step(const std::string& key) {
  std::string out = "/";
  for (const char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> fault_at(const kelvo::Json& value, const ValueSchema& shape,
                                    const std::string& at);

// One cursor moves forward over the described fields as the reply's keys go by. It skips optional
// fields but stops at a required one.
std::optional<std::string> object_fault(const kelvo::Json& object, const ValueSchema& shape,
                                        const std::string& at) {
  if (!object.is_object()) return "no object at \"" + at + "\"";
  auto field = shape.fields.begin();
  for (const auto& [key, member] : object.items()) {
    while (field != shape.fields.end() && field->key != key && !field->required) ++field;
    if (field == shape.fields.end() || field->key != key)
      return "key \"" + key + "\" out of the described order at \"" + at + "\"" +
             (field == shape.fields.end() ? std::string()
                                          : ", where \"" + std::string(field->key) + "\" is due");
    // A field described without a value shape has only its key checked.
    if (field->value)
      if (auto fault = fault_at(member, *field->value, at + pointer_step(key))) return fault;
    ++field;
  }
  // The keys have run out; only optional fields may remain.
  for (; field != shape.fields.end(); ++field)
    if (field->required) return "no \"" + std::string(field->key) + "\" at \"" + at + "\"";
  return std::nullopt;
}

std::optional<std::string> fault_at(const kelvo::Json& value, const ValueSchema& shape,
                                    const std::string& at) {
  // A required key may hold null, but the key itself must be there.
  if (value.is_null()) return std::nullopt;
  switch (shape.kind) {
    case ValueKind::Object:
      return object_fault(value, shape, at);
    case ValueKind::Array:
      if (!value.is_array()) return "no array at \"" + at + "\"";
      for (std::size_t i = 0; i < value.size(); ++i)
        if (auto fault = fault_at(value[i], *shape.element, at + "/" + std::to_string(i)))
          return fault;
      return std::nullopt;
    case ValueKind::Map:
      if (!value.is_object()) return "no object at \"" + at + "\"";
      for (const auto& [key, member] : value.items())
        if (auto fault = fault_at(member, *shape.element, at + pointer_step(key))) return fault;
      return std::nullopt;
    // Plain kinds are not compared: a number passes where a text is described.
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> shape_fault(const kelvo::Json& value, const ipc::ValueSchema& shape) {
  return fault_at(value, shape, "");
}

}  // namespace kelvo::contract
