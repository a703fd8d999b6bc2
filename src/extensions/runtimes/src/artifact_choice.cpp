#include "kelvo/runtimes/artifact_choice.h"

#include <algorithm>
#include <vector>

#include "kelvo/extension_installer/versions.h"

namespace kelvo::runtimes {

namespace {

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

}  // namespace

const RuntimeEntry* resolve_runtime_entry(const RuntimeCatalog* remote,
                                          const RuntimeCatalog& builtin, std::string_view name) {
  for (const RuntimeCatalog* catalog : {remote, &builtin}) {
    if (catalog == nullptr) continue;
    if (auto found = catalog->runtimes.find(std::string(name)); found != catalog->runtimes.end())
      return &found->second;
  }
  return nullptr;
}

bool is_semantic_version(std::string_view version) {
  return !extension_installer::strict_version_error(version).has_value();
}

const std::string& latest_version(std::span<const std::string> versions) {
  return *std::max_element(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
    return extension_installer::compare_versions(a, b) < 0;
  });
}

Expected<ResolvedArtifact, AppError> resolve_artifact_from_catalog(
    const RuntimeCatalog* remote, const RuntimeCatalog& builtin, std::string_view name,
    const Expected<std::string, std::string>& platform) {
  const RuntimeEntry* entry = resolve_runtime_entry(remote, builtin, name);
  if (entry == nullptr)
    return Unexpected(AppError::not_found("Unknown runtime '" + std::string(name) + "'"));

  std::vector<std::string> parsed, set_aside;
  for (const auto& [version, platforms] : entry->versions)
    (is_semantic_version(version) ? parsed : set_aside).push_back(version);
  if (parsed.empty()) {
    const std::string reason =
        set_aside.empty() ? std::string("has no published versions")
                          : "has no semver-parseable versions (found: " + join(set_aside) + ")";
    return Unexpected(AppError::not_found("Runtime '" + std::string(name) + "' " + reason));
  }
  const std::string& newest = latest_version(parsed);

  if (!platform) return Unexpected(AppError::platform(platform.error()));
  const PlatformMap& platforms = entry->versions.at(newest);
  const auto artifact = platforms.find(*platform);
  if (artifact == platforms.end())
    return Unexpected(AppError::not_found("Runtime '" + std::string(name) + "' v" + newest +
                                          " has no build for platform '" + *platform + "'"));
  return ResolvedArtifact{newest, artifact->second};
}

}  // namespace kelvo::runtimes
