#pragma once
// Adoption of the data of the earlier identifier "org.kelvo.app": at every
// start, before anything opens a file, each application directory's legacy
// sibling is moved into the current directory without ever overwriting what is
// already there; what cannot be moved is archived beside it. Nothing here
// fails the start: every problem is logged and skipped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::bootstrap {

inline constexpr std::string_view kLegacyIdentifier = "org.kelvo.app";
inline constexpr std::string_view kIdentityMigrationLogSource =
    "kelvo_lib::bootstrap::identity_migration";

struct MigrationReport {
  std::uint64_t moved = 0;
  std::vector<std::string> conflicts;  // entry names left behind, in the order met
  std::optional<std::filesystem::path> archive_path;
  bool removed = false;
  bool archived = false;
};

// One application directory as the path resolver gave it, with its log label
// ("app_data_dir", "app_local_data_dir", "app_config_dir", "app_cache_dir").
struct LabelledDirectory {
  std::string label;
  Expected<std::filesystem::path, std::string> resolved;
};

// Runs the adoption over `directories` in order, then removes the legacy
// launch-at-login entry when `legacy_launch_agent` names an existing file.
void adopt_legacy_data(const std::vector<LabelledDirectory>& directories,
                       std::string_view identifier,
                       const std::optional<std::filesystem::path>& legacy_launch_agent);

// <home>/Library/LaunchAgents/org.kelvo.app.plist, or nothing without a home.
std::optional<std::filesystem::path> legacy_launch_agent_path(
    const std::optional<std::filesystem::path>& home);

Expected<MigrationReport, std::error_code> migrate_directory(const std::filesystem::path& legacy,
                                                             const std::filesystem::path& target);

// Copies a tree (links are copied as what they point to); the first error
// stops the copy and what was copied stays.
Expected<void, std::error_code> copy_dir_all(const std::filesystem::path& source,
                                             const std::filesystem::path& destination);

}  // namespace kelvo::bootstrap
