#pragma once
// A command that a manifest declares, with its schedule and its search-bar
// accessory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/extension_manifest/declarations.h"

namespace kelvo::extension_manifest {

struct ScheduleDeclaration {
  std::uint64_t interval_seconds = 0;
  bool operator==(const ScheduleDeclaration&) const = default;
};

struct SearchBarAccessoryDropdownOption {
  std::string value;
  std::string title;
  std::optional<std::vector<SearchBarAccessoryDropdownOption>> children;
  std::optional<bool> selected;
  std::optional<std::string> subtitle;
  bool operator==(const SearchBarAccessoryDropdownOption&) const = default;
  // Absent or empty children: choosing it chooses its value.
  bool selectable() const { return !children || children->empty(); }
};

// The one variant, "dropdown".
struct SearchBarAccessory {
  std::optional<std::string> default_value;  // "default"
  std::vector<SearchBarAccessoryDropdownOption> options;
  bool operator==(const SearchBarAccessory&) const = default;
};

// True when `value` is the value of a selectable option at any depth.
bool is_selectable_value(const std::vector<SearchBarAccessoryDropdownOption>& options,
                         std::string_view value);

struct ExtensionCommand {
  std::string id;
  std::string name;
  std::string description;
  std::optional<std::string> trigger;
  std::optional<std::string> mode;
  std::optional<icons::ManifestIcon> icon;
  std::optional<icons::ResolvedIcon> resolved_icon;  // never read
  std::optional<std::string> component;
  std::optional<ScheduleDeclaration> schedule;
  std::optional<bool> searchable;
  std::optional<std::vector<PreferenceDeclaration>> preferences;
  std::optional<std::vector<ManifestAction>> actions;
  std::optional<std::vector<CommandArgument>> arguments;
  std::optional<std::vector<std::string>> require_any_of;
  std::optional<SearchBarAccessory> search_bar_accessory;
  bool operator==(const ExtensionCommand&) const = default;
};

void to_json(kelvo::Json& out, const ScheduleDeclaration& schedule);
void to_json(kelvo::Json& out, const SearchBarAccessoryDropdownOption& option);
void to_json(kelvo::Json& out, const SearchBarAccessory& accessory);
void to_json(kelvo::Json& out, const ExtensionCommand& command);

}  // namespace kelvo::extension_manifest
