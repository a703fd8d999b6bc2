#pragma once
// Profile archives: "manifest.json", one JSON document per data category and
// binary files under "assets/", deflated into one ZIP file. The export strips
// or seals the sensitive fields it is told of and writes the documents in a
// sorted, indented layout; the import checks every entry name, reads the
// documents into memory and, given the password, opens every sealed value.
// Both block (files and key derivation): callers run them on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::profile_archive {

// One category document; arrives as an object or as [filename, json_content, paths].
struct CategoryEntry {
  std::string filename;
  std::string json_content;
  std::vector<std::string> sensitive_field_paths;
};
KELVO_FIELDS(CategoryEntry, filename, json_content, sensitive_field_paths);
KELVO_FIELD_KEY(CategoryEntry, json_content, "json_content");
KELVO_FIELD_KEY(CategoryEntry, sensitive_field_paths, "sensitive_field_paths");
KELVO_FIELDS_ARRAY_FORM(CategoryEntry);

// One binary file; arrives as an object or as [archive_path, source_path].
struct AssetEntry {
  std::string archive_path;
  std::string source_path;
};
KELVO_FIELDS(AssetEntry, archive_path, source_path);
KELVO_FIELD_KEY(AssetEntry, archive_path, "archive_path");
KELVO_FIELD_KEY(AssetEntry, source_path, "source_path");
KELVO_FIELDS_ARRAY_FORM(AssetEntry);

struct ArchiveContents {
  std::string manifest_json;
  std::vector<std::pair<std::string, std::string>> category_files;  // name, text
  std::vector<std::string> asset_paths;
};
kelvo::Json to_json(const ArchiveContents& contents);

// Bounds on what an import reads.
struct ImportLimits {
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_total_bytes = 256ull << 20;  // declared sizes of the documents read
};

// Containers nested deeper than this in a document are refused.
inline constexpr int kMaxDocumentDepth = 256;

// Where the export may take asset files from.
struct ProfileArchiveSettings {
  std::filesystem::path data_dir;
};

struct ExportRequest {
  std::string manifest_json;
  std::vector<CategoryEntry> categories;
  std::vector<AssetEntry> binary_assets;
  std::optional<SecretString> password;  // empty counts as none
  std::string destination;
};

// Answers the destination as given. Nothing is written until every document
// is ready; the archive then replaces the destination whole or not at all.
Expected<std::string, AppError> export_profile(const ExportRequest& request,
                                               const ProfileArchiveSettings& settings);

Expected<ArchiveContents, AppError> unpack_archive(const std::filesystem::path& path,
                                                   const ImportLimits& limits = {});

Expected<ArchiveContents, AppError> import_profile(const std::filesystem::path& path,
                                                   const std::optional<SecretString>& password,
                                                   const ImportLimits& limits = {});

// Registers ProfileArchiveSettings.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::profile_archive
