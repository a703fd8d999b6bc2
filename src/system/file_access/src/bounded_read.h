#pragma once
// Reads that never take more than their limit: the head of a file, and a
// window of it cut to whole lines or whole UTF-8 characters with the offsets
// a caller pages by.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/file_access/types.h"

namespace kelvo::file_access {

class OpenedFile;

inline constexpr std::uint64_t kDefaultHeadBytes = 50'000;
inline constexpr std::uint64_t kMaxExtensionReadBytes = 1'048'576;
inline constexpr std::uint64_t kDefaultWindowBytes = 65'536;
// The most a host read holds in memory.
inline constexpr std::uint64_t kMaxHostReadBytes = 64ull * 1024 * 1024;

// Up to `limit` bytes from the start.
kelvo::Expected<std::string, kelvo::AppError> read_head(const OpenedFile& file,
                                                        std::uint64_t limit);

// The head decoded with replacement.
kelvo::Expected<std::string, kelvo::AppError> read_bounded(const OpenedFile& file,
                                                           std::uint64_t limit);

// The head as text, or nothing when it looks binary (a "%PDF" start or a zero
// byte among the first 8,192 bytes).
kelvo::Expected<std::optional<std::string>, kelvo::AppError> read_text_bounded(
    const OpenedFile& file, std::uint64_t limit);

kelvo::Expected<FileChunk, kelvo::AppError> read_range_bounded(const OpenedFile& file,
                                                               const FileReadRangeOptions& options);

// [a, b) of the window that holds whole UTF-8 characters.
std::pair<std::size_t, std::size_t> align_utf8(std::string_view window);

// [a, b) of the window that holds whole lines.
std::pair<std::size_t, std::size_t> align_lines(std::string_view window, std::uint64_t start,
                                                std::uint64_t read_end, std::uint64_t size,
                                                std::optional<char> previous);

// Signed milliseconds since the epoch, clamped.
std::int64_t metadata_mtime_ms(const struct stat& info);

}  // namespace kelvo::file_access
