#pragma once
// Beside each large raster icon an extension's manifest names, a PNG copy
// at most 128 pixels on its longer side, "." + file name + ".128.png", which
// the extension file handler serves for icon requests.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::icon_copies {

inline constexpr std::uint32_t kCopySize = 128;

// The copies written for `icon_texts` (manifest icon texts in manifest
// order); each file is handled once however many texts name it.
std::size_t write_copies(const std::filesystem::path& extension_dir,
                         const std::vector<std::string>& icon_texts);

// True when the copy of the PNG, JPEG, WebP or BMP file at `path` whose
// longer side is 129 to 8192 pixels was written.
bool write_copy(const std::filesystem::path& path);

// "dist/<relative>" first, then "<relative>"; only regular files whose
// canonical path lies inside the extension's folder.
std::optional<std::filesystem::path> locate(const std::filesystem::path& extension_dir,
                                            std::string_view relative);

std::filesystem::path copy_path(const std::filesystem::path& icon_file);

}  // namespace kelvo::icon_copies
