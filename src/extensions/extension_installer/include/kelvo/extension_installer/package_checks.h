#pragma once
// Whether an unpacked package is complete, and whether a new version may
// replace the installed one. Plain synchronous checks without shared state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_installer {

Expected<void, AppError> validate_package_structure(
    const std::filesystem::path& package_dir,
    const extension_manifest::ExtensionManifest& manifest);
Expected<void, AppError> validate_theme_json(const std::filesystem::path& package_dir);

// The host's own id passes every permission check, so no package may take it.
Expected<void, AppError> refuse_host_id(std::string_view extension_id);

enum class VersionConflict { NothingInstalled, Upgrade, Refused };
VersionConflict check_version_conflict(const std::optional<std::string>& installed,
                                       const std::string& candidate);

// The package file the user picked: exists, ends in ".kelvo".
Expected<void, AppError> validate_file_path(const std::filesystem::path& path);

// Set when the manifest's platform list leaves out the running platform;
// the callers word the refusal each their own way.
struct PlatformRefusal {
  std::string platform;
  std::vector<std::string> supported;
  // The supported platforms joined with ", ", or `when_empty`.
  std::string supported_text(std::string_view when_empty) const;
};
std::optional<PlatformRefusal> platform_refusal(
    const extension_manifest::ExtensionManifest& manifest);

}  // namespace kelvo::extension_installer
