#include "kelvo/dynamic_commands/validation.h"

#include <set>

#include "kelvo/base/json_text.h"

namespace kelvo::dynamic_commands {

namespace {

using extension_manifest::ArgumentSeed;
using extension_manifest::CommandArgument;
using extension_manifest::CommandArgumentType;

constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxArguments = 3;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_argument_name(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_')) return false;
  }
  return true;
}

// A default as a dropdown compares it: a string itself, anything else its JSON text.
std::string default_text(const kelvo::Json& value) {
  return value.is_string() ? value.get<std::string>() : kelvo::dump_lossy(value);
}

Violation check_type_rules(const CommandArgument& argument, const std::string& prefix) {
  const auto& def = argument.default_value;
  switch (argument.type) {
    case CommandArgumentType::Password:
      if (def)
        return prefix + ".default a password is never remembered, so it cannot declare a default";
      if (argument.seed && *argument.seed != ArgumentSeed::None) {
        return prefix + ".seed a password is always seeded 'none' and cannot be remembered";
      }
      return std::nullopt;
    case CommandArgumentType::Dropdown: {
      if (!argument.data || argument.data->empty()) {
        return prefix + ".data dropdown requires non-empty data array";
      }
      for (std::size_t j = 0; j < argument.data->size(); ++j) {
        const auto& option = (*argument.data)[j];
        if (option.value.empty() || option.title.empty()) {
          return prefix + ".data[" + std::to_string(j) +
                 "] each dropdown option needs value and title";
        }
      }
      if (def) {
        const std::string text = default_text(*def);
        bool found = false;
        for (const auto& option : *argument.data) found = found || option.value == text;
        if (!found) return prefix + ".default '" + text + "' not in data[]";
      }
      return std::nullopt;
    }
    case CommandArgumentType::Text:
      if (def && !def->is_string()) return prefix + ".default Text default must be a string";
      if (def && def->get_ref<const std::string&>().empty()) {
        return prefix + ".default must not be an empty string — mark the argument required instead";
      }
      return std::nullopt;
    case CommandArgumentType::Number:
      if (def && !def->is_number()) return prefix + ".default number default must be a number";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Violation validate_dynamic_id(std::string_view id) {
  if (id.empty()) return "id must not be empty";
  if (id.size() > kMaxIdBytes) {
    return "id length " + std::to_string(id.size()) + " exceeds max 128";
  }
  for (char c : id) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-')) {
      return "id '" + std::string(id) + "' must match /^[a-zA-Z0-9_-]+$/";
    }
  }
  // Object ids are split at their last "_dyn_": one inside the command id
  // would split the object id in the wrong place.
  if (id.find("_dyn_") != std::string_view::npos) {
    return "id '" + std::string(id) + "' must not contain \"_dyn_\"";
  }
  return std::nullopt;
}

Violation validate_arguments(const std::vector<CommandArgument>& arguments) {
  if (arguments.size() > kMaxArguments) {
    return "a command can declare at most 3 arguments (got " + std::to_string(arguments.size()) +
           ")";
  }
  std::set<std::string, std::less<>> names;
  bool optional_seen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    const std::string prefix = "arguments[" + std::to_string(i) + "]";
    if (argument.name.empty()) return prefix + ".name is required";
    if (!is_argument_name(argument.name)) {
      return prefix + ".name '" + argument.name + "' must match /^[a-zA-Z_][a-zA-Z0-9_]*$/";
    }
    if (!names.insert(argument.name).second) {
      return prefix + ".name duplicate argument name '" + argument.name + "'";
    }
    const bool required = argument.required.value_or(false);
    if (required && optional_seen) {
      return prefix + " required argument '" + argument.name +
             "' cannot follow an optional argument";
    }
    optional_seen = optional_seen || !required;
    if (auto violation = check_type_rules(argument, prefix)) return violation;
  }
  return std::nullopt;
}

Violation validate_require_any_of(const std::vector<std::string>& names,
                                  const std::vector<CommandArgument>& arguments) {
  std::set<std::string, std::less<>> listed;
  for (const auto& name : names) {
    const CommandArgument* argument = nullptr;
    for (const auto& candidate : arguments) {
      if (candidate.name == name) {
        argument = &candidate;
        break;
      }
    }
    if (!argument) return "requireAnyOf names '" + name + "', which is not a declared argument";
    if (!listed.insert(name).second) return "requireAnyOf lists '" + name + "' more than once";
    if (argument->required.value_or(false)) {
      return "requireAnyOf lists '" + name +
             "', which is already required — a required argument must always be filled, so it "
             "cannot be one of several alternatives";
    }
  }
  if (listed.size() < 2) {
    return std::string(
        "requireAnyOf needs at least two arguments; with one, mark it required instead");
  }
  return std::nullopt;
}

}  // namespace kelvo::dynamic_commands
