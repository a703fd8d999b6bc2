#pragma once
// Unpacks ZIP packages and tar.gz archives into a directory. This is the one
// place where names taken from an archive become paths on disk: every name is
// normalised and any entry that could land outside the destination is
// refused. For ZIP, every check the central directory allows runs before the
// first byte is written.

#include <cstdint>
#include <filesystem>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::zip {

// Caps against archives built to exhaust the disk (package defaults).
struct ExtractLimits {
  // Bytes actually written, all entries; for tar, the data the reader skips
  // (extended headers, entries not written) counts too.
  std::uint64_t max_written_bytes = 1ull << 30;
  std::uint64_t max_entries = 20'000;
  // Uncompressed : compressed, checked above ratio_floor; per entry for ZIP,
  // over the whole decompressed stream for tar.
  std::uint64_t max_ratio = 1'000;
  std::uint64_t ratio_floor_bytes = 1ull << 20;
  // Tar only: an entry's path or link target, and one long-name or pax
  // header's data, which is held in memory whole.
  std::uint64_t max_name_bytes = 4096;
  std::uint64_t max_extension_bytes = 1ull << 20;
};

// Blocking; callers run it on the blocking pool. On failure, entries written
// before the failing one stay in the destination; the caller removes it.
kelvo::Expected<void, kelvo::AppError> extract_zip(const std::filesystem::path& archive,
                                                   const std::filesystem::path& destination,
                                                   const ExtractLimits& limits = {});

// Unpacks a gzip-compressed tar archive in archive order. Entries are
// checked one at a time as they are read, so a refused entry ends the
// extraction with the earlier ones written; the caller removes the
// destination. Links, set-id bits and times follow the usual tar rules
// for an unprivileged extraction; an entry beneath a link an earlier entry
// made is written through it only while the link resolves inside the
// destination.
kelvo::Expected<void, kelvo::AppError> extract_tar_gz(const std::filesystem::path& archive,
                                                      const std::filesystem::path& destination,
                                                      const ExtractLimits& limits = {});

}  // namespace kelvo::zip
