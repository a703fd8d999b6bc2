#pragma once
// A path with its symbolic links followed as far as it exists, so scope checks see the file
// that would actually be touched.

#include <filesystem>
#include <optional>

namespace kelvo::app_config::detail {

inline std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

}  // namespace kelvo::app_config::detail
