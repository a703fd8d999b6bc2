#include <array>

#include "kelvo/base/field_writer.h"
#include "record_fields.h"

namespace kelvo::extension_manifest {

namespace {

constexpr std::array<std::string_view, 1> kAccessoryVariants = {"dropdown"};

enum class AccessoryKind { Dropdown };

// The accessory as written: tagged by "type", whose one variant the record
// does not keep.
struct TaggedAccessory {
  AccessoryKind type{};
  std::optional<std::string> default_value;
  std::vector<SearchBarAccessoryDropdownOption> options;
};

AccessoryKind read_accessory_kind(detail::Cursor& cursor, const fields::Options& options) {
  if (cursor.peek() != '"') cursor.fail_type("variant identifier");
  AccessoryKind kind{};
  fields::read_at(cursor, options, kind);
  return kind;
}

KELVO_ENUM_NAMES(AccessoryKind, kAccessoryVariants);
KELVO_FIELDS(TaggedAccessory, type, default_value, options);
KELVO_FIELDS_UNKNOWN_KEYS(TaggedAccessory, Skip);
KELVO_FIELD_KEY(TaggedAccessory, default_value, "default");
KELVO_FIELD_READER(TaggedAccessory, type, read_accessory_kind);

}  // namespace

bool is_selectable_value(const std::vector<SearchBarAccessoryDropdownOption>& options,
                         std::string_view value) {
  for (const auto& option : options) {
    if (option.selectable()) {
      if (option.value == value) return true;
    } else if (is_selectable_value(*option.children, value)) {
      return true;
    }
  }
  return false;
}

namespace detail {

SearchBarAccessory read_accessory(Cursor& cursor, const fields::Options& options) {
  if (cursor.peek() != '{') cursor.fail_type("internally tagged enum SearchBarAccessory");
  TaggedAccessory tagged;
  fields::read_at(cursor, options, tagged);
  return {std::move(tagged.default_value), std::move(tagged.options)};
}

}  // namespace detail

KELVO_FIELDS_TO_JSON(ScheduleDeclaration);
KELVO_FIELDS_TO_JSON(SearchBarAccessoryDropdownOption);

// By hand: "type" is always "dropdown", the one kind of accessory, and no member holds it.
void to_json(kelvo::Json& out, const SearchBarAccessory& accessory) {
  out = kelvo::Json::object();
  out["type"] = "dropdown";
  out["default"] = detail::or_null(accessory.default_value);
  out["options"] = accessory.options;
}

// By hand: the loader's "resolvedIcon" is never read from a manifest, so no description has it.
void to_json(kelvo::Json& out, const ExtensionCommand& command) {
  using detail::or_null;
  out = kelvo::Json::object();
  out["id"] = command.id;
  out["name"] = command.name;
  out["description"] = command.description;
  out["trigger"] = or_null(command.trigger);
  out["mode"] = or_null(command.mode);
  out["icon"] = or_null(command.icon);
  if (command.resolved_icon) out["resolvedIcon"] = *command.resolved_icon;
  out["component"] = or_null(command.component);
  out["schedule"] = or_null(command.schedule);
  out["searchable"] = or_null(command.searchable);
  out["preferences"] = or_null(command.preferences);
  out["actions"] = or_null(command.actions);
  out["arguments"] = or_null(command.arguments);
  out["requireAnyOf"] = or_null(command.require_any_of);
  out["searchBarAccessory"] = or_null(command.search_bar_accessory);
}

}  // namespace kelvo::extension_manifest
