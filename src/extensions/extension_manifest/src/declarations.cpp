#include <array>

#include "kelvo/base/json_text.h"
#include "record_readers.h"

namespace kelvo::extension_manifest {

namespace {

using detail::Cursor;
using detail::read_optional;

constexpr std::array<std::string_view, 4> kArgumentTypes = {"text", "password", "dropdown",
                                                            "number"};
constexpr std::array<std::string_view, 4> kArgumentTypeDisplay = {"Text", "Password", "Dropdown",
                                                                  "Number"};
constexpr std::array<std::string_view, 3> kSeeds = {"none", "default", "lastUsed"};
constexpr std::array<std::string_view, 8> kPreferenceTypes = {
    "textfield", "password", "number", "checkbox", "dropdown", "appPicker", "file", "directory"};

constexpr std::array<std::string_view, 2> kOptionKeys = {"value", "title"};
constexpr std::array<std::string_view, 7> kArgumentKeys = {
    "name", "type", "placeholder", "required", "default", "data", "seed"};
constexpr std::array<std::string_view, 8> kPreferenceKeys = {
    "name", "type", "title", "description", "required", "default", "placeholder", "data"};
constexpr std::array<std::string_view, 6> kActionKeys = {"id",   "title",    "description",
                                                         "icon", "shortcut", "category"};

std::optional<std::string> optional_text(Cursor& cursor) {
  std::optional<std::string> out;
  read_optional(cursor, out, [&] { return cursor.read_string(); });
  return out;
}

std::optional<bool> optional_flag(Cursor& cursor) {
  std::optional<bool> out;
  read_optional(cursor, out, [&] { return cursor.read_bool(); });
  return out;
}

std::optional<kelvo::Json> optional_value(Cursor& cursor) {
  std::optional<kelvo::Json> out;
  read_optional(cursor, out, [&] { return cursor.read_value(); });
  return out;
}

std::optional<std::vector<DropdownOption>> optional_options(Cursor& cursor) {
  std::optional<std::vector<DropdownOption>> out;
  read_optional(cursor, out, [&] {
    return detail::read_list(cursor, [&] { return detail::read_dropdown_option(cursor); });
  });
  return out;
}

}  // namespace

std::string_view wire_name(CommandArgumentType type) {
  return kArgumentTypes[static_cast<std::size_t>(type)];
}
std::string_view display_name(CommandArgumentType type) {
  return kArgumentTypeDisplay[static_cast<std::size_t>(type)];
}
std::string_view wire_name(ArgumentSeed seed) { return kSeeds[static_cast<std::size_t>(seed)]; }
std::string_view wire_name(PreferenceType type) {
  return kPreferenceTypes[static_cast<std::size_t>(type)];
}

namespace detail {

DropdownOption read_dropdown_option(Cursor& cursor) {
  DropdownOption out;
  read_record(cursor, {"struct DropdownOption", kOptionKeys, false, {0, 1}},
              [&](std::size_t key) { (key == 0 ? out.value : out.title) = cursor.read_string(); });
  return out;
}

CommandArgument read_argument(Cursor& cursor) {
  CommandArgument out;
  read_record(cursor, {"struct CommandArgument", kArgumentKeys, false, {0, 1}},
              [&](std::size_t key) {
                switch (key) {
                  case 0:
                    out.name = cursor.read_string();
                    break;
                  case 1:
                    out.type = read_enum<CommandArgumentType>(cursor, kArgumentTypes);
                    break;
                  case 2:
                    out.placeholder = optional_text(cursor);
                    break;
                  case 3:
                    out.required = optional_flag(cursor);
                    break;
                  case 4:
                    out.default_value = optional_value(cursor);
                    break;
                  case 5:
                    out.data = optional_options(cursor);
                    break;
                  case 6:
                    read_optional(cursor, out.seed,
                                  [&] { return read_enum<ArgumentSeed>(cursor, kSeeds); });
                    break;
                }
              });
  return out;
}

PreferenceDeclaration read_preference(Cursor& cursor) {
  PreferenceDeclaration out;
  read_record(cursor, {"struct PreferenceDeclaration", kPreferenceKeys, false, {0, 1, 2}},
              [&](std::size_t key) {
                switch (key) {
                  case 0:
                    out.name = cursor.read_string();
                    break;
                  case 1:
                    out.type = read_enum<PreferenceType>(cursor, kPreferenceTypes);
                    break;
                  case 2:
                    out.title = cursor.read_string();
                    break;
                  case 3:
                    out.description = optional_text(cursor);
                    break;
                  case 4:
                    out.required = optional_flag(cursor);
                    break;
                  case 5:
                    out.default_value = optional_value(cursor);
                    break;
                  case 6:
                    out.placeholder = optional_text(cursor);
                    break;
                  case 7:
                    out.data = optional_options(cursor);
                    break;
                }
              });
  return out;
}

icons::ManifestIcon read_icon(Cursor& cursor) {
  const kelvo::Json value = cursor.read_value();
  try {
    icons::ManifestIcon icon;
    from_json(value, icon);
    return icon;
  } catch (const icons::IconParseError& error) {
    cursor.fail(error.what());
  }
}

ManifestAction read_action(Cursor& cursor) {
  ManifestAction out;
  read_record(cursor, {"struct ManifestAction", kActionKeys, false, {0, 1}}, [&](std::size_t key) {
    switch (key) {
      case 0:
        out.id = cursor.read_string();
        break;
      case 1:
        out.title = cursor.read_string();
        break;
      case 2:
        out.description = optional_text(cursor);
        break;
      case 3:
        read_optional(cursor, out.icon, [&] { return read_icon(cursor); });
        break;
      case 4:
        out.shortcut = optional_text(cursor);
        break;
      case 5:
        out.category = optional_text(cursor);
        break;
    }
  });
  return out;
}

}  // namespace detail

// A parsed value's members are met in ascending key order.
Expected<CommandArgument, ReadError> read_command_argument(const kelvo::Json& value) {
  return detail::read_document(kelvo::dump_sorted_lossy(value), false, detail::read_argument);
}

Expected<std::vector<CommandArgument>, ReadError> read_command_arguments(const kelvo::Json& value) {
  return detail::read_document(kelvo::dump_sorted_lossy(value), false, [](Cursor& cursor) {
    return detail::read_list(cursor, [&] { return detail::read_argument(cursor); });
  });
}

Expected<CommandArgument, ReadError> read_command_argument_text(std::string_view text) {
  return detail::read_document(text, true, detail::read_argument);
}

void to_json(kelvo::Json& out, const DropdownOption& option) {
  out = {{"value", option.value}, {"title", option.title}};
}

void to_json(kelvo::Json& out, const CommandArgument& argument) {
  using detail::or_null;
  out = kelvo::Json::object();
  out["name"] = argument.name;
  out["type"] = wire_name(argument.type);
  out["placeholder"] = or_null(argument.placeholder);
  out["required"] = or_null(argument.required);
  out["default"] =
      argument.default_value ? kelvo::Json(*argument.default_value) : kelvo::Json(nullptr);
  out["data"] = or_null(argument.data);
  out["seed"] = argument.seed ? kelvo::Json(wire_name(*argument.seed)) : kelvo::Json(nullptr);
}

void to_json(kelvo::Json& out, const PreferenceDeclaration& preference) {
  using detail::or_null;
  out = kelvo::Json::object();
  out["name"] = preference.name;
  out["type"] = wire_name(preference.type);
  out["title"] = preference.title;
  out["description"] = or_null(preference.description);
  out["required"] = or_null(preference.required);
  out["default"] =
      preference.default_value ? kelvo::Json(*preference.default_value) : kelvo::Json(nullptr);
  out["placeholder"] = or_null(preference.placeholder);
  out["data"] = or_null(preference.data);
}

void to_json(kelvo::Json& out, const ManifestAction& action) {
  using detail::or_null;
  out = kelvo::Json::object();
  out["id"] = action.id;
  out["title"] = action.title;
  out["description"] = or_null(action.description);
  out["icon"] = or_null(action.icon);
  out["shortcut"] = or_null(action.shortcut);
  out["category"] = or_null(action.category);
  if (action.resolved_icon) out["resolvedIcon"] = *action.resolved_icon;
}

}  // namespace kelvo::extension_manifest
