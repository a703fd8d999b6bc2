#include <array>

#include "record_readers.h"

namespace kelvo::extension_manifest {

namespace {

using detail::Cursor;
using detail::optional_list;
using detail::read_list;
using detail::read_optional;

constexpr std::array<std::string_view, 14> kCommandKeys = {
    "id",      "name",      "description",  "trigger",           "mode",
    "icon",    "component", "schedule",     "searchable",        "preferences",
    "actions", "arguments", "requireAnyOf", "searchBarAccessory"};
constexpr std::array<std::string_view, 1> kScheduleKeys = {"intervalSeconds"};
constexpr std::array<std::string_view, 3> kAccessoryKeys = {"type", "default", "options"};
constexpr std::array<std::string_view, 5> kAccessoryOptionKeys = {"value", "title", "children",
                                                                  "selected", "subtitle"};
constexpr std::array<std::string_view, 1> kAccessoryVariants = {"dropdown"};

enum class AccessoryKind { Dropdown };

ScheduleDeclaration read_schedule(Cursor& cursor) {
  ScheduleDeclaration out;
  detail::read_record(cursor, {"struct ScheduleDeclaration", kScheduleKeys, false, {0}},
                      [&](std::size_t) { out.interval_seconds = cursor.read_u64(); });
  return out;
}

SearchBarAccessoryDropdownOption read_accessory_option(Cursor& cursor) {
  SearchBarAccessoryDropdownOption out;
  detail::read_record(
      cursor, {"struct SearchBarAccessoryDropdownOption", kAccessoryOptionKeys, false, {0, 1}},
      [&](std::size_t key) {
        switch (key) {
          case 0:
            out.value = cursor.read_string();
            break;
          case 1:
            out.title = cursor.read_string();
            break;
          case 2:
            read_optional(cursor, out.children, [&] {
              return read_list(cursor, [&] { return read_accessory_option(cursor); });
            });
            break;
          case 3:
            read_optional(cursor, out.selected, [&] { return cursor.read_bool(); });
            break;
          case 4:
            read_optional(cursor, out.subtitle, [&] { return cursor.read_string(); });
            break;
        }
      });
  return out;
}

SearchBarAccessory read_accessory(Cursor& cursor) {
  SearchBarAccessory out;
  detail::read_record(
      cursor, {"internally tagged enum SearchBarAccessory", kAccessoryKeys, false, {0, 2}},
      [&](std::size_t key) {
        switch (key) {
          case 0:
            if (cursor.peek() != '"') cursor.fail_type("variant identifier");
            detail::read_enum<AccessoryKind>(cursor, kAccessoryVariants);
            break;
          case 1:
            read_optional(cursor, out.default_value, [&] { return cursor.read_string(); });
            break;
          case 2:
            out.options = read_list(cursor, [&] { return read_accessory_option(cursor); });
            break;
        }
      });
  return out;
}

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

ExtensionCommand read_command(Cursor& cursor) {
  ExtensionCommand out;
  read_record(
      cursor, {"struct ExtensionCommand", kCommandKeys, true, {0, 1}}, [&](std::size_t key) {
        switch (key) {
          case 0:
            out.id = cursor.read_string();
            break;
          case 1:
            out.name = cursor.read_string();
            break;
          case 2:
            out.description = cursor.read_string();
            break;
          case 3:
            read_optional(cursor, out.trigger, [&] { return cursor.read_string(); });
            break;
          case 4:
            read_optional(cursor, out.mode, [&] { return cursor.read_string(); });
            break;
          case 5:
            read_optional(cursor, out.icon, [&] { return read_icon(cursor); });
            break;
          case 6:
            read_optional(cursor, out.component, [&] { return cursor.read_string(); });
            break;
          case 7:
            read_optional(cursor, out.schedule, [&] { return read_schedule(cursor); });
            break;
          case 8:
            read_optional(cursor, out.searchable, [&] { return cursor.read_bool(); });
            break;
          case 9:
            optional_list(cursor, out.preferences, [&] { return read_preference(cursor); });
            break;
          case 10:
            optional_list(cursor, out.actions, [&] { return read_action(cursor); });
            break;
          case 11:
            optional_list(cursor, out.arguments, [&] { return read_argument(cursor); });
            break;
          case 12:
            optional_list(cursor, out.require_any_of, [&] { return cursor.read_string(); });
            break;
          case 13:
            read_optional(cursor, out.search_bar_accessory, [&] { return read_accessory(cursor); });
            break;
        }
      });
  return out;
}

}  // namespace detail

void to_json(kelvo::Json& out, const ScheduleDeclaration& schedule) {
  out = {{"intervalSeconds", schedule.interval_seconds}};
}

void to_json(kelvo::Json& out, const SearchBarAccessoryDropdownOption& option) {
  out = kelvo::Json::object();
  out["value"] = option.value;
  out["title"] = option.title;
  if (option.children) out["children"] = *option.children;
  if (option.selected) out["selected"] = *option.selected;
  if (option.subtitle) out["subtitle"] = *option.subtitle;
}

void to_json(kelvo::Json& out, const SearchBarAccessory& accessory) {
  out = kelvo::Json::object();
  out["type"] = "dropdown";
  out["default"] = detail::or_null(accessory.default_value);
  out["options"] = accessory.options;
}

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
