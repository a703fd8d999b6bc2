#include "kelvo/argument_model/argument_model.h"

#include <algorithm>
#include <string_view>

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"
#include "number_text.h"

namespace kelvo::argument_model {

namespace {

using extension_manifest::ArgumentSeed;
using extension_manifest::CommandArgumentType;

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

bool is_password(const CommandArgument& declaration) {
  return declaration.type == CommandArgumentType::Password;
}

ArgumentSeed seed_word(const CommandArgument& declaration) {
  return declaration.seed.value_or(ArgumentSeed::LastUsed);
}

bool has_default(const CommandArgument& declaration) {
  return declaration.default_value && !declaration.default_value->is_null();
}

bool is_remembered(const CommandArgument& declaration) {
  return !is_password(declaration) && seed_word(declaration) == ArgumentSeed::LastUsed;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string seed_of(const CommandArgument& declaration, const NamedValues& persisted) {
  if (is_password(declaration) || seed_word(declaration) == ArgumentSeed::None) return {};
  if (seed_word(declaration) == ArgumentSeed::LastUsed) {
    if (auto remembered = persisted.find(declaration.name); remembered != persisted.end())
      return remembered->second;
  }
  return has_default(declaration) ? default_as_string(declaration) : std::string();
}

// The working value of a field when it holds something other than white space.
const std::string* filled_value(const NamedValues& working, const std::string& name) {
  auto found = working.find(name);
  if (found == working.end() || is_blank(found->second)) return nullptr;
  return &found->second;
}

std::optional<ArgumentPayloadValue> payload_of(const CommandArgument& declaration,
                                               const NamedValues& working) {
  const bool number = declaration.type == CommandArgumentType::Number;
  if (const auto* value = filled_value(working, declaration.name)) {
    const std::string trimmed(utf8::trim_white_space(*value));
    if (number) return detail::parse_decimal(trimmed).value_or(0.0);
    return trimmed;
  }
  if (!has_default(declaration)) return std::nullopt;
  if (number) {
    const auto& fallback = *declaration.default_value;
    return fallback.is_number() ? fallback.get<double>() : 0.0;
  }
  return default_as_string(declaration);
}

}  // namespace

std::string default_as_string(const CommandArgument& declaration) {
  if (!declaration.default_value) return {};
  const auto& value = *declaration.default_value;
  if (value.is_string()) return value.get<std::string>();
  return kelvo::dump_lossy(value);
}

bool seed_is_user_supplied(const CommandArgument& declaration, const NamedValues& persisted) {
  if (!is_remembered(declaration)) return false;
  auto remembered = persisted.find(declaration.name);
  return remembered != persisted.end() && !is_blank(remembered->second);
}

std::vector<std::string> unfilled_required_args(const std::vector<CommandArgument>& declarations,
                                                const NamedValues& values) {
  std::vector<std::string> missing;
  for (const auto& declaration : declarations) {
    if (declaration.required != true) continue;
    auto found = values.find(declaration.name);
    if (found == values.end() || is_blank(found->second)) missing.push_back(declaration.name);
  }
  return missing;
}

ArgumentModelResolution resolve(const ResolveArgumentModelRequest& request) {
  ArgumentModelResolution out;
  for (const auto& declaration : request.args) {
    out.seeds.insert_or_assign(declaration.name, seed_of(declaration, request.persisted));
    if (seed_is_user_supplied(declaration, request.persisted))
      out.seeded_from_user.push_back(declaration.name);
    if (is_remembered(declaration)) out.last_used_fields.push_back(declaration.name);
  }

  NamedValues working = out.seeds;
  for (const auto& [name, value] : request.values) working.insert_or_assign(name, value);

  for (const auto& declaration : request.args) {
    const auto* value = filled_value(working, declaration.name);
    if (value == nullptr) continue;
    const bool from_user = contains(request.edited, declaration.name) ||
                           contains(out.seeded_from_user, declaration.name);
    const bool passed = from_user || contains(request.confirmed, declaration.name);
    if (!passed) continue;
    const std::string trimmed(utf8::trim_white_space(*value));
    if (from_user) out.user_supplied.insert_or_assign(declaration.name, trimmed);
    out.acknowledged.insert_or_assign(declaration.name, trimmed);
  }

  out.unfilled_required_visible = unfilled_required_args(request.args, working);
  out.unfilled_required = unfilled_required_args(request.args, out.user_supplied);
  out.unfilled_required_acknowledged = unfilled_required_args(request.args, out.acknowledged);

  if (request.require_any_of && !request.require_any_of->empty()) {
    out.require_any_of_unsatisfied =
        std::none_of(request.require_any_of->begin(), request.require_any_of->end(),
                     [&](const std::string& name) {
                       auto found = out.user_supplied.find(name);
                       return found != out.user_supplied.end() && !is_blank(found->second);
                     });
  }

  for (const auto& declaration : request.args) {
    if (auto value = payload_of(declaration, working))
      out.payload.insert_or_assign(declaration.name, std::move(*value));
  }
  return out;
}

}  // namespace kelvo::argument_model
