#pragma once
// The user's extra application folders: normalising and checking them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::applications {

// White space trimmed; trailing "/" removed from texts longer than one byte.
std::string normalize_scan_path(std::string_view text);

// The candidate's canonical path, or the refusal code: "empty",
// "tilde_unsupported", "file_url_unsupported", "relative", "not_found",
// "not_directory", "filesystem_root", "home_directory", "duplicate".
struct ScanPathValidation {
  std::optional<std::string> normalized_path;
  std::optional<std::string> error;
};
ScanPathValidation validate_user_scan_path(std::string_view input,
                                           const std::vector<std::string>& existing,
                                           const std::filesystem::path& home);

}  // namespace kelvo::applications
