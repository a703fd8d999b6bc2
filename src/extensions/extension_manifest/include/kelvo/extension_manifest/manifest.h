#pragma once
// The parsed "manifest.json" of an extension and its one reader and writer.
// The reader is strict: keys outside a record's table are refused or
// skipped as each record says, repeated keys are refused, and every message
// ends with " at line L column C".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_manifest/command.h"
#include "kelvo/extension_manifest/declarations.h"
#include "kelvo/extension_manifest/providers.h"
#include "kelvo/extension_manifest/walkthrough_decl.h"

namespace kelvo::extension_manifest {

struct LifecycleSpec {
  std::optional<bool> disableable;
  std::optional<bool> background;  // kept, acted on by nothing
  bool operator==(const LifecycleSpec&) const = default;
};

struct BackgroundSpec {
  std::string main;
  bool operator==(const BackgroundSpec&) const = default;
};

struct OnboardingDecl {
  std::string command;
  bool operator==(const OnboardingDecl&) const = default;
};

// One agent tool; "parameters" is its JSON schema, kept as plain JSON.
struct ManifestTool {
  std::string id;
  std::string name;
  std::string description;
  kelvo::Json parameters;
  bool operator==(const ManifestTool&) const = default;
};

struct ExtensionManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::optional<std::string> author;
  std::optional<LifecycleSpec> lifecycle;
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<BackgroundSpec> background;
  std::optional<bool> searchable;
  std::optional<icons::ManifestIcon> icon;
  std::optional<icons::ResolvedIcon> resolved_icon;  // never read
  std::vector<ExtensionCommand> commands;
  std::optional<std::vector<std::string>> permissions;
  std::optional<kelvo::Json> permission_args;  // an object, keys sorted
  std::optional<std::string> min_app_version;
  std::optional<std::string> kelvo_sdk;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::vector<PreferenceDeclaration>> preferences;
  std::optional<std::vector<ManifestAction>> actions;
  std::optional<OnboardingDecl> onboarding;
  std::optional<std::vector<ManifestTool>> tools;
  std::optional<std::vector<std::string>> runtimes;
  std::optional<std::vector<WalkthroughTaskDecl>> walkthrough;
  std::optional<std::vector<ManifestWebSearchEngine>> web_search_engines;
  std::optional<std::vector<ManifestWebReader>> web_readers;
  std::optional<std::vector<ManifestAiProvider>> ai_providers;
  std::optional<std::vector<ManifestFileSearchProvider>> file_search_providers;
  bool operator==(const ExtensionManifest&) const = default;
};

// Manifest text (UTF-8, one object, nothing after it but white space).
Expected<ExtensionManifest, ReadError> parse_manifest(std::string_view text);

void to_json(kelvo::Json& out, const LifecycleSpec& lifecycle);
void to_json(kelvo::Json& out, const BackgroundSpec& background);
void to_json(kelvo::Json& out, const OnboardingDecl& onboarding);
void to_json(kelvo::Json& out, const ManifestTool& tool);
void to_json(kelvo::Json& out, const ExtensionManifest& manifest);

}  // namespace kelvo::extension_manifest
