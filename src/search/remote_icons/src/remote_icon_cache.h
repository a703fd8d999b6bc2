#pragma once
// Remote icons as files in the icon cache folder, which the "kelvo-icon"
// scheme serves: "remote-" + a key of the caller and the address + ".png" or
// ".gif". A file appears only by a rename, so readers see none or a whole one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::remote_icons {

// The remote icons together stay within 300 MiB.
inline constexpr std::uint64_t kRemoteIconCacheCap = 314'572'800;

// SHA-256 of the extension id, one zero byte and the URL exactly as given, as
// 64 lower-case hex digits.
std::string cache_key(std::string_view extension_id, std::string_view url);

// The name of the first regular file "remote-<key>.png" or ".gif" in `folder`.
std::optional<std::string> cached_icon(const std::filesystem::path& folder, std::string_view key);

// Writes through a unique temporary file, flushed, then renamed onto the name;
// the folder is made when missing. An Io error leaves no file behind.
kelvo::Expected<void, kelvo::AppError> write_cache_file(const std::filesystem::path& folder,
                                                        const std::string& file_name,
                                                        std::string_view bytes);

// Deletes the least recently modified "remote-" files of `folder`, never
// `keep`, until the remote files total at most `cap` bytes.
void trim_remote_icons(const std::filesystem::path& folder, const std::string& keep,
                       std::uint64_t cap);

}  // namespace kelvo::remote_icons
