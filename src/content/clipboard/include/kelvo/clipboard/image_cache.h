#pragma once
// The clipboard image cache: "clipboard_cache" in the data directory, one
// "<item id>.png" per image item. Ids are letters, digits, "-" and "_" only,
// so no id names a path outside it, and forgetting touches nothing else.

#include <filesystem>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::clipboard {

inline constexpr std::string_view kCacheDirName = "clipboard_cache";

kelvo::Expected<std::filesystem::path, std::string> cached_image_path(
    const std::filesystem::path& data_dir, std::string_view id);
// True when the path's parent is the cache directory, compared lexically.
bool is_cached_image(const std::filesystem::path& data_dir, const std::filesystem::path& path);
// Moves (or copies and removes) `source` into the cache as "<id>.png". Only a
// regular file directly inside `allowed_source_dir` (the clipboard layer's
// own directory) is taken, so no caller can make us move an arbitrary file.
kelvo::Expected<std::filesystem::path, std::string> adopt_image(
    const std::filesystem::path& data_dir, std::string_view id, const std::filesystem::path& source,
    const std::filesystem::path& allowed_source_dir);
// Removes a cached file; a path outside the cache or a missing file is success.
kelvo::Expected<void, std::string> forget_image(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& path);

}  // namespace kelvo::clipboard
