#pragma once
// How each record of a manifest is read: its fields, listed in the order
// the messages name its keys, and the few members that read their own way.
// Shared by the files that read the records, with the writers'
// null-for-absent helper.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_manifest {

namespace detail {

using Cursor = kelvo::JsonCursor;

inline constexpr std::array<std::string_view, 4> kArgumentTypes = {"text", "password", "dropdown",
                                                                   "number"};
inline constexpr std::array<std::string_view, 3> kSeeds = {"none", "default", "lastUsed"};
inline constexpr std::array<std::string_view, 8> kPreferenceTypes = {
    "textfield", "password", "number", "checkbox", "dropdown", "appPicker", "file", "directory"};

// The members no table describes.
icons::ManifestIcon read_icon(Cursor& cursor, const fields::Options& options);
SearchBarAccessory read_accessory(Cursor& cursor, const fields::Options& options);
kelvo::Json read_permission_args(Cursor& cursor, const fields::Options& options);
CompletionRule read_completion(Cursor& cursor, const fields::Options& options);
std::vector<ManifestWebProvider> read_web_search_engines(Cursor& cursor,
                                                         const fields::Options& options);
std::vector<ManifestWebProvider> read_web_readers(Cursor& cursor, const fields::Options& options);
std::vector<ManifestTool> read_tools(Cursor& cursor, const fields::Options& options);

}  // namespace detail

KELVO_ENUM_NAMES(CommandArgumentType, detail::kArgumentTypes);
KELVO_ENUM_NAMES(ArgumentSeed, detail::kSeeds);
KELVO_ENUM_NAMES(PreferenceType, detail::kPreferenceTypes);

KELVO_FIELDS(DropdownOption, value, title);

KELVO_FIELDS(CommandArgument, name, type, placeholder, required, default_value, data, seed);
KELVO_FIELD_KEY(CommandArgument, default_value, "default");

KELVO_FIELDS(PreferenceDeclaration, name, type, title, description, required, default_value,
             placeholder, data);
KELVO_FIELD_KEY(PreferenceDeclaration, default_value, "default");

KELVO_FIELDS(ManifestAction, id, title, description, icon, shortcut, category);
KELVO_FIELD_READER(ManifestAction, icon, detail::read_icon);

KELVO_FIELDS(ScheduleDeclaration, interval_seconds);

KELVO_FIELDS(SearchBarAccessoryDropdownOption, value, title, children, selected, subtitle);
KELVO_FIELD_OMITTED_WHEN_ABSENT(SearchBarAccessoryDropdownOption, children);
KELVO_FIELD_OMITTED_WHEN_ABSENT(SearchBarAccessoryDropdownOption, selected);
KELVO_FIELD_OMITTED_WHEN_ABSENT(SearchBarAccessoryDropdownOption, subtitle);

KELVO_FIELDS(ExtensionCommand, id, name, description, trigger, mode, icon, component, schedule,
             searchable, preferences, actions, arguments, require_any_of, search_bar_accessory);
KELVO_FIELDS_UNKNOWN_KEYS(ExtensionCommand, Refuse);
KELVO_FIELD_DEFAULTED(ExtensionCommand, description);
KELVO_FIELD_READER(ExtensionCommand, icon, detail::read_icon);
KELVO_FIELD_READER(ExtensionCommand, search_bar_accessory, detail::read_accessory);

KELVO_FIELDS(ManifestWebProvider, id, name, description, homepage, requires_api_key,
             api_key_optional, api_key_placeholder, api_key_help_url, requires_base_url,
             base_url_placeholder, icon);

KELVO_FIELDS(ManifestAiModel, id, name, context_window, reasoning_efforts);

KELVO_FIELDS(ManifestAiProvider, id, name, description, homepage, requires_api_key,
             api_key_optional, api_key_placeholder, api_key_help_url, requires_base_url,
             base_url_placeholder, models);

KELVO_FIELDS(ManifestFileSearchProvider, id, name, description, icon, requires_auth,
             default_enabled);

KELVO_FIELDS(LifecycleSpec, disableable, background);
KELVO_FIELDS_UNKNOWN_KEYS(LifecycleSpec, Refuse);

KELVO_FIELDS(BackgroundSpec, main);
KELVO_FIELDS_UNKNOWN_KEYS(BackgroundSpec, Refuse);

KELVO_FIELDS(OnboardingDecl, command);

KELVO_FIELDS(ManifestTool, id, name, description, parameters);
KELVO_FIELD_READER(ExtensionManifest, tools, detail::read_tools);

KELVO_FIELDS(WalkthroughTaskDecl, id, title, summary, body, icon, image, order, completion);
KELVO_FIELDS_UNKNOWN_KEYS(WalkthroughTaskDecl, Refuse);
KELVO_FIELD_DEFAULTED(WalkthroughTaskDecl, summary);
KELVO_FIELD_DEFAULTED(WalkthroughTaskDecl, body);
KELVO_FIELD_DEFAULTED(WalkthroughTaskDecl, order);
KELVO_FIELD_READER(WalkthroughTaskDecl, completion, detail::read_completion);

KELVO_FIELDS(WalkthroughContribution, extension_id, tasks);

KELVO_FIELDS(ExtensionManifest, id, name, version, description, author, lifecycle, type, category,
             background, searchable, icon, commands, permissions, permission_args, min_app_version,
             kelvo_sdk, platforms, preferences, actions, onboarding, tools, runtimes, walkthrough,
             web_search_engines, web_readers, ai_providers, file_search_providers);
KELVO_FIELDS_UNKNOWN_KEYS(ExtensionManifest, Refuse);
KELVO_FIELD_DEFAULTED(ExtensionManifest, description);
KELVO_FIELD_DEFAULTED(ExtensionManifest, commands);
KELVO_FIELD_READER(ExtensionManifest, icon, detail::read_icon);
KELVO_FIELD_READER(ExtensionManifest, permission_args, detail::read_permission_args);
KELVO_FIELD_READER(ExtensionManifest, web_search_engines, detail::read_web_search_engines);
KELVO_FIELD_READER(ExtensionManifest, web_readers, detail::read_web_readers);

namespace detail {

// Records skip the keys they do not know unless they say otherwise above;
// the raw JSON a manifest keeps (defaults, tool parameters, rules) keeps the
// last of a repeated key.
inline constexpr fields::Options kRecordOptions{.unknown_keys = fields::UnknownKeys::Skip,
                                                .json_keeps_last_repeat = true};

template <class T>
T read_fields(Cursor& cursor) {
  T out{};
  fields::read_at(cursor, kRecordOptions, out);
  return out;
}

// Runs `read` over the whole text, which must hold nothing after the value.
template <class Read>
auto read_document(std::string_view text, bool with_position, Read&& read)
    -> Expected<decltype(read(std::declval<Cursor&>())), ReadError> {
  Cursor cursor(text, with_position);
  try {
    if (cursor.at_end()) cursor.fail("EOF while parsing a value");
    auto value = read(cursor);
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure& failure) {
    return Unexpected(ReadError{failure.what()});
  }
}

template <class T>
kelvo::Json or_null(const std::optional<T>& value) {
  return value ? kelvo::Json(*value) : kelvo::Json(nullptr);
}

}  // namespace detail

}  // namespace kelvo::extension_manifest
