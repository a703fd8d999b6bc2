/*
 * Derives the extension paths from the application data and resource directories and hands them
 * out as strings. Both path getters refuse a path that is not valid UTF-8, while the listing
 * leaves out such entries and goes on. Only extensions_dir changes the disk; the others just look.
 */
#include "kelvo/extension_lifecycle/directories.h"

#include "kelvo/base/utf8.h"

namespace kelvo::extension_lifecycle {

Expected<std::string, AppError> ExtensionDirectories::extensions_dir() const {
  const auto dir = app_data_dir_ / "extensions";
  std::error_code error;
  // A directory that already exists is not an error here, so repeated calls succeed.
  std::filesystem::create_directories(dir, error);
  if (error) return Unexpected(AppError::io(error));
  std::string text = dir.string();
  if (!utf8::is_valid(text)) {
    return Unexpected(AppError::other("Invalid UTF-8 in extensions directory path"));
  }
  return text;
}

Expected<std::string, AppError> ExtensionDirectories::builtin_features_path() const {
  std::error_code error;
  if (resource_dir_.empty()) {
    return Unexpected(AppError::other(
        "Failed to access resource directory path resolver: the program's location is unknown"));
  }
  // Only the resource directory itself is checked; the returned subfolder may be absent.
  if (!std::filesystem::exists(resource_dir_, error)) {
    return Unexpected(AppError::not_found("Resource directory does not exist"));
  }
  std::string text = (resource_dir_ / "built-in-features").string();
  if (!utf8::is_valid(text)) {
    return Unexpected(AppError::other("Invalid UTF-8 in built-in features directory path"));
  }
  return text;
}

Expected<std::vector<std::string>, AppError> ExtensionDirectories::list_installed() const {
  const auto dir = app_data_dir_ / "extensions";
  std::vector<std::string> out;
  std::error_code error;
  if (!std::filesystem::exists(dir, error)) return out;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return Unexpected(AppError::io(error));
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return Unexpected(AppError::io(error));
    std::error_code type_error;
    // Does not follow links, so a link to a folder is skipped, as is an entry whose type cannot be
    // read.
    const auto status = it->symlink_status(type_error);
    if (type_error || !std::filesystem::is_directory(status)) continue;
    std::string text = it->path().string();
    if (utf8::is_valid(text)) out.push_back(std::move(text));
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before its
  // own check runs. Without this test a listing cut short would pass as complete.
  if (error) return Unexpected(AppError::io(error));
  return out;
}

}  // namespace kelvo::extension_lifecycle
