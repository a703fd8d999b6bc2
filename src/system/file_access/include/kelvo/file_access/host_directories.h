#pragma once
// The directories the file commands judge paths against, fixed when the
// service is installed.

#include <filesystem>
#include <optional>
#include <vector>

namespace kelvo::file_access {

struct HostDirectories {
  // The user's home directory as the system reports it; none when unknown.
  std::optional<std::filesystem::path> home;
  // The application's data directory.
  std::filesystem::path app_data;
  // Every other directory the application keeps for itself (configuration,
  // cache, runtime, the key store): extensions never reach them either.
  std::vector<std::filesystem::path> own_directories;
  // TMPDIR when set, else /tmp.
  std::filesystem::path temp;
};

}  // namespace kelvo::file_access
