#pragma once
// Whole small files read through a descriptor that
// open_regular_file_nonblocking accepted.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvo::platform {

// Nothing when the file cannot be opened as a regular file, is larger than
// `limit` bytes or a read fails.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace kelvo::platform
