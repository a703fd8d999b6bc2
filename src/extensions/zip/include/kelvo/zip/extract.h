#pragma once
// Unpacks a ZIP package into a directory. This is the one place where names
// taken from an archive become paths on disk: every name is normalised, any
// entry that could land outside the destination is refused, and every check
// the central directory allows runs before the first byte is written.

#include <cstdint>
#include <filesystem>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::zip {

// Caps against archives built to exhaust the disk (package defaults).
struct ExtractLimits {
  std::uint64_t max_written_bytes = 1ull << 30;  // bytes actually written, all entries
  std::uint64_t max_entries = 20'000;
  std::uint64_t max_ratio = 1'000;  // uncompressed : compressed, checked above ratio_floor
  std::uint64_t ratio_floor_bytes = 1ull << 20;
};

// Blocking; callers run it on the blocking pool. On failure, entries written
// before the failing one stay in the destination; the caller removes it.
kelvo::Expected<void, kelvo::AppError> extract_zip(const std::filesystem::path& archive,
                                                   const std::filesystem::path& destination,
                                                   const ExtractLimits& limits = {});

}  // namespace kelvo::zip
