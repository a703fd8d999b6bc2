#pragma once
// The arena on disk, "file_index_snapshot.bin", format version 3. All
// integers little-endian and fixed width, every array preceded by its
// element count as u64, no padding, no names:
//   u32 version (3)
//   u64 sealed, u64 roots_len, u64 generation
//   u64 N, then N row records of 22 bytes:
//       u32 lc_off, u32 disp_off, u16 lc_len, u16 disp_len,
//       u32 parent (0xFFFFFFFF none), u32 mtime (Unix s), u8 flags, u8 ext_class
//   u64 count + count u64 file ids
//   u64 count + count u64 path hashes
//   u64 length + bytes of lc_arena
//   u64 length + bytes of disp_arena
//   u64 count + count u64 tombstone words
// Bytes after the tombstones are ignored. Every count is checked against the
// bytes that remain before anything is allocated, so a corrupt or planted
// file is refused whole, never half-loaded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/file_index/index.h"

namespace kelvo::file_index::snapshot {

inline constexpr std::uint32_t kFormatVersion = 3;
inline constexpr const char* kFileName = "file_index_snapshot.bin";

// What the file holds.
struct SnapshotPayload {
  std::uint32_t version = kFormatVersion;
  IndexSnapshot snapshot;
};

std::vector<std::uint8_t> encode(const SnapshotPayload& payload);
// The snapshot after the 4 version bytes; none when a value or an announced
// array needs more bytes than remain.
std::optional<IndexSnapshot> decode(std::span<const std::uint8_t> bytes);

// Replaces the file atomically (write_file_atomically): a failed save leaves
// the previous snapshot as it was and no temporary file behind.
Expected<void, AppError> save(const FileIndex& index, const std::filesystem::path& path);
// None for a missing, unreadable, undecodable, other-version or inconsistent file.
std::optional<FileIndex> load(const std::filesystem::path& path);

}  // namespace kelvo::file_index::snapshot
