#pragma once
// Providers an extension contributes to run in its worker: web search
// engines, web readers, AI providers with their models and file search
// providers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo::extension_manifest {

// Web search engines and web readers share one shape.
struct ManifestWebProvider {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> homepage;
  std::optional<bool> requires_api_key;
  std::optional<bool> api_key_optional;
  std::optional<std::string> api_key_placeholder;
  std::optional<std::string> api_key_help_url;
  std::optional<bool> requires_base_url;
  std::optional<std::string> base_url_placeholder;
  std::optional<std::string> icon;  // carried as written, never resolved
  bool operator==(const ManifestWebProvider&) const = default;
};
using ManifestWebSearchEngine = ManifestWebProvider;
using ManifestWebReader = ManifestWebProvider;

struct ManifestAiModel {
  std::string id;
  std::string name;
  std::optional<std::uint32_t> context_window;
  std::optional<std::vector<std::string>> reasoning_efforts;
  bool operator==(const ManifestAiModel&) const = default;
};

struct ManifestAiProvider {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> homepage;
  std::optional<bool> requires_api_key;
  std::optional<bool> api_key_optional;
  std::optional<std::string> api_key_placeholder;
  std::optional<std::string> api_key_help_url;
  std::optional<bool> requires_base_url;
  std::optional<std::string> base_url_placeholder;
  std::optional<std::vector<ManifestAiModel>> models;
  bool operator==(const ManifestAiProvider&) const = default;
};

struct ManifestFileSearchProvider {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  std::optional<bool> requires_auth;
  std::optional<bool> default_enabled;
  bool operator==(const ManifestFileSearchProvider&) const = default;
};

void to_json(kelvo::Json& out, const ManifestWebProvider& provider);
void to_json(kelvo::Json& out, const ManifestAiModel& model);
void to_json(kelvo::Json& out, const ManifestAiProvider& provider);
void to_json(kelvo::Json& out, const ManifestFileSearchProvider& provider);

}  // namespace kelvo::extension_manifest
