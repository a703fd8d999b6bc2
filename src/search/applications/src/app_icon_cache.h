#pragma once
// The cache of application icons: one PNG or SVG per application, named by
// a key made from the entry's path, stamped with the entry's time so a
// changed entry is extracted again, and a marker file for entries the theme
// had no icon for. Files are written under a temporary name and renamed.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::platform {
class IconTheme;
}

namespace kelvo::applications {

using SourceTime = std::optional<std::filesystem::file_time_type>;

std::string icon_cache_key(std::string_view path);

// "kelvo-icon://localhost/<file name>"
std::string icon_url(std::string_view file_name);

bool cached_icon_is_fresh(const std::filesystem::path& file, const SourceTime& source_time);

// The icon URL for the entry at `entry_path` whose Icon key is `icon_name`.
std::optional<std::string> extract_app_icon(std::string_view entry_path,
                                            const std::optional<std::string>& icon_name,
                                            const SourceTime& source_time,
                                            const platform::IconTheme& theme,
                                            const std::filesystem::path& cache_dir);

// Stores `bytes` (SVG when they look like it, else PNG) for `key`, removing
// the other format and the marker; the URL of the written file.
std::optional<std::string> store_extracted_icon(const std::filesystem::path& cache_dir,
                                                const std::string& key, std::string_view bytes,
                                                const SourceTime& source_time);

// Keeps a window's own icon (PNG bytes), named by its content: the windows
// of one program share its file, and a changed icon never shows an old one
// under its URL. A file already there is not written again.
std::optional<std::string> store_window_icon(const std::filesystem::path& cache_dir,
                                             std::string_view png);

}  // namespace kelvo::applications
