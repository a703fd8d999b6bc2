#include <array>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json_text.h"
#include "kelvo/dynamic_commands/registry.h"

namespace kelvo::dynamic_commands {

namespace {

constexpr std::array<std::string_view, 7> kKeys = {"id",        "name",      "description", "icon",
                                                   "typeLabel", "arguments", "requireAnyOf"};
constexpr std::size_t kRequiredCount = 2;

struct Refusal {
  std::string message;
};

std::string describe(const kelvo::Json& value) {
  switch (value.type()) {
    case kelvo::Json::value_t::null:
      return "null";
    case kelvo::Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case kelvo::Json::value_t::string:
      return "string \"" + value.get<std::string>() + "\"";
    case kelvo::Json::value_t::array:
      return "sequence";
    case kelvo::Json::value_t::object:
      return "map";
    case kelvo::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    default:
      return "integer `" + value.dump() + "`";
  }
}

[[noreturn]] void refuse_type(const kelvo::Json& value, std::string_view expected) {
  throw Refusal{invalid_type(describe(value), expected)};
}

std::string text(const kelvo::Json& value) {
  if (!value.is_string()) refuse_type(value, "a string");
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const kelvo::Json& value) {
  if (value.is_null()) return std::nullopt;
  return text(value);
}

// Reads the value of kKeys[index] into `out`.
void read_field(RegisteredCommand& out, std::size_t index, const kelvo::Json& value) {
  switch (index) {
    case 0:
      out.id = text(value);
      break;
    case 1:
      out.name = text(value);
      break;
    case 2:
      out.description = optional_text(value);
      break;
    case 3:
      out.icon = optional_text(value);
      break;
    case 4:
      out.type_label = optional_text(value);
      break;
    case 5: {
      if (!value.is_array()) refuse_type(value, "a sequence");
      auto arguments = extension_manifest::read_command_arguments(value);
      if (!arguments) throw Refusal{arguments.error().message};
      out.arguments = std::move(*arguments);
      break;
    }
    case 6:
      if (value.is_null()) break;
      if (!value.is_array()) refuse_type(value, "a sequence");
      out.require_any_of.emplace();
      for (const auto& name : value) out.require_any_of->push_back(text(name));
      break;
  }
}

RegisteredCommand read_one(const kelvo::Json& value) {
  RegisteredCommand out;
  if (value.is_array()) {
    if (value.size() < kRequiredCount || value.size() > kKeys.size()) {
      throw Refusal{"invalid length " + std::to_string(value.size()) +
                    ", expected struct RegisteredCommand with 7 elements"};
    }
    for (std::size_t i = 0; i < value.size(); ++i) read_field(out, i, value[i]);
    return out;
  }
  if (!value.is_object()) refuse_type(value, "struct RegisteredCommand");
  // The parsed object visits its keys in ascending order.
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] == key) read_field(out, i, member);
    }
  }
  for (std::size_t i = 0; i < kRequiredCount; ++i) {
    if (!value.contains(kKeys[i])) throw Refusal{"missing field `" + std::string(kKeys[i]) + "`"};
  }
  return out;
}

}  // namespace

Expected<std::vector<RegisteredCommand>, std::string> read_registrations(const kelvo::Json& value) {
  try {
    if (!value.is_array()) refuse_type(value, "a sequence");
    std::vector<RegisteredCommand> out;
    out.reserve(value.size());
    for (const auto& registration : value) out.push_back(read_one(registration));
    return out;
  } catch (const Refusal& refusal) {
    return Unexpected(refusal.message);
  }
}

Expected<RegisteredCommand, std::string> read_registration(const kelvo::Json& value) {
  try {
    return read_one(value);
  } catch (const Refusal& refusal) {
    return Unexpected(refusal.message);
  }
}

}  // namespace kelvo::dynamic_commands
