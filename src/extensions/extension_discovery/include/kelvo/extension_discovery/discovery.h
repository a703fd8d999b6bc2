#pragma once
// Reading extensions from disk: the one gate every "manifest.json" passes
// (read, value rules, permission arguments, icons) and the scans of the
// installed and developer folders that turn manifests into records.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_discovery/compatibility.h"
#include "kelvo/extension_discovery/record.h"
#include "kelvo/extension_discovery/validation.h"

namespace kelvo::extension_discovery {

// Manifests above this size are refused before they are read.
inline constexpr std::uintmax_t kMaxManifestBytes = 4 * 1024 * 1024;

// The host's own identity; no extension may claim it.
inline constexpr std::string_view kReservedExtensionId = "kelvo";

Expected<ExtensionManifest, AppError> read_manifest(const std::filesystem::path& manifest_file);
// Fills every "resolvedIcon" afresh from the icons the manifest names.
void resolve_icons(ExtensionManifest& manifest);
// Writes the small copies of the raster icons the manifest names (its own,
// its actions', each command's and their actions') inside `folder`; an icon
// that cannot be copied is skipped.
void write_icon_copies(const ExtensionManifest& manifest, const std::filesystem::path& folder);
// `entry` itself, or without its leading "dist/", when that names a regular
// file inside `folder` once links are resolved; none otherwise.
std::optional<std::string> resolve_entry_for_layout(const std::filesystem::path& folder,
                                                    const std::string& entry);

// The extension folders of `directory`, each read and checked; a folder
// that fails is logged and left out.
std::vector<ExtensionRecord> scan_extensions_dir(const std::filesystem::path& directory,
                                                 bool is_builtin);
// The record of a developer folder (manifest at its root or in "dist").
std::optional<ExtensionRecord> read_dev_extension(const std::string& registered_id,
                                                  const std::string& path);

}  // namespace kelvo::extension_discovery
