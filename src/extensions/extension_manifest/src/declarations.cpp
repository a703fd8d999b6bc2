#include <array>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json_text.h"
#include "record_fields.h"

namespace kelvo::extension_manifest {

namespace {

constexpr std::array<std::string_view, 4> kArgumentTypeDisplay = {"Text", "Password", "Dropdown",
                                                                  "Number"};

}  // namespace

std::string_view wire_name(CommandArgumentType type) {
  return detail::kArgumentTypes[static_cast<std::size_t>(type)];
}
std::string_view display_name(CommandArgumentType type) {
  return kArgumentTypeDisplay[static_cast<std::size_t>(type)];
}
std::string_view wire_name(ArgumentSeed seed) {
  return detail::kSeeds[static_cast<std::size_t>(seed)];
}
std::string_view wire_name(PreferenceType type) {
  return detail::kPreferenceTypes[static_cast<std::size_t>(type)];
}

namespace detail {

// An icon reads as the icon model words it; its refusals keep the position.
icons::ManifestIcon read_icon(Cursor& cursor, const fields::Options&) {
  const kelvo::Json value = cursor.read_value();
  try {
    icons::ManifestIcon icon;
    from_json(value, icon);
    return icon;
  } catch (const icons::IconParseError& error) {
    cursor.fail(error.what());
  }
}

}  // namespace detail

// A parsed value's members are met in ascending key order.
Expected<CommandArgument, ReadError> read_command_argument(const kelvo::Json& value) {
  return detail::read_document(kelvo::dump_sorted_lossy(value), false,
                               detail::read_fields<CommandArgument>);
}

Expected<std::vector<CommandArgument>, ReadError> read_command_arguments(const kelvo::Json& value) {
  return detail::read_document(kelvo::dump_sorted_lossy(value), false,
                               detail::read_fields<std::vector<CommandArgument>>);
}

Expected<CommandArgument, ReadError> read_command_argument_text(std::string_view text) {
  return detail::read_document(text, true, detail::read_fields<CommandArgument>);
}

KELVO_FIELDS_TO_JSON(DropdownOption);
KELVO_FIELDS_TO_JSON(CommandArgument);
KELVO_FIELDS_TO_JSON(PreferenceDeclaration);

// By hand: the loader's "resolvedIcon" is never read from a manifest, so no description has it.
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
