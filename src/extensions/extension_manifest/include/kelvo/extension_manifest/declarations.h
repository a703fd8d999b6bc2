#pragma once
// The small records of a manifest: a command's arguments, the settings form's
// preferences and the action panel's actions. Plain values, copied freely.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/icons/icon_model.h"

namespace kelvo::extension_manifest {

enum class CommandArgumentType { Text, Password, Dropdown, Number };
enum class ArgumentSeed { None, Default, LastUsed };
enum class PreferenceType {
  Textfield,
  Password,
  Number,
  Checkbox,
  Dropdown,
  AppPicker,
  File,
  Directory
};

std::string_view wire_name(CommandArgumentType type);
// "Text", "Password", ...: how messages name a type.
std::string_view display_name(CommandArgumentType type);
std::string_view wire_name(ArgumentSeed seed);
std::string_view wire_name(PreferenceType type);

struct DropdownOption {
  std::string value;
  std::string title;
  bool operator==(const DropdownOption&) const = default;
};

struct CommandArgument {
  std::string name;
  CommandArgumentType type = CommandArgumentType::Text;
  std::optional<std::string> placeholder{};
  std::optional<bool> required{};
  std::optional<kelvo::Json> default_value{};  // "default"
  std::optional<std::vector<DropdownOption>> data{};
  std::optional<ArgumentSeed> seed{};
  bool operator==(const CommandArgument&) const = default;
};

struct PreferenceDeclaration {
  std::string name;
  PreferenceType type = PreferenceType::Textfield;
  std::string title;
  std::optional<std::string> description;
  std::optional<bool> required;
  std::optional<kelvo::Json> default_value;  // "default"
  std::optional<std::string> placeholder;
  std::optional<std::vector<DropdownOption>> data;
  bool operator==(const PreferenceDeclaration&) const = default;
};

struct ManifestAction {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<icons::ManifestIcon> icon;
  std::optional<std::string> shortcut;
  std::optional<std::string> category;
  std::optional<icons::ResolvedIcon> resolved_icon;  // never read
  bool operator==(const ManifestAction&) const = default;
};

// Failure of a reader: the message as extension authors read it (with the position
// when the input was text).
struct ReadError {
  std::string message;
};

// An argument list or one argument as the IPC layer parsed it: keys seen in
// ascending order, no position in messages, no repeated keys possible.
Expected<CommandArgument, ReadError> read_command_argument(const kelvo::Json& value);
Expected<std::vector<CommandArgument>, ReadError> read_command_arguments(const kelvo::Json& value);
// One argument object as text, with nothing but white space after it.
Expected<CommandArgument, ReadError> read_command_argument_text(std::string_view text);

void to_json(kelvo::Json& out, const DropdownOption& option);
void to_json(kelvo::Json& out, const CommandArgument& argument);
void to_json(kelvo::Json& out, const PreferenceDeclaration& preference);
void to_json(kelvo::Json& out, const ManifestAction& action);

}  // namespace kelvo::extension_manifest
