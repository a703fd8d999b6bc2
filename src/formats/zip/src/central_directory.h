#pragma once
// The end records (classic and ZIP64) and the whole central directory, read
// before anything else, and the local header of each entry checked against it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive_file.h"
#include "kelvo/base/expected.h"

namespace kelvo::zip {

inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagLzmaEndMarker = 1u << 1;
inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
inline constexpr std::uint16_t kFlagUtf8Name = 1u << 11;
inline constexpr std::uint16_t kFlagMaskedHeaders = 1u << 13;

inline constexpr std::uint16_t kMethodAesEncrypted = 99;

// The records' signatures and the ZIP64 extra field's id, as the reader and the writer share them.
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

struct UnicodePathField {
  std::uint32_t name_crc32 = 0;  // CRC-32 of the stored name it replaces
  std::string name;
};

struct CentralEntry {
  std::string stored_name;  // the name bytes as stored
  std::optional<UnicodePathField> unicode_path;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;
};

struct CentralDirectory {
  std::vector<CentralEntry> entries;
  std::uint64_t offset = 0;  // where the central directory starts; entry data lies before it
};

// Reads the end records and every central directory record. Refuses spanned
// archives, encrypted entries, unknown methods and more than `max_entries`
// entries. The error is the reader's text.
Expected<CentralDirectory, std::string> read_central_directory(const ArchiveFile& file,
                                                               std::uint64_t max_entries);

// Checks the entry's local header against its central record and answers
// where its compressed data starts.
Expected<std::uint64_t, std::string> locate_entry_data(const ArchiveFile& file,
                                                       const CentralEntry& entry,
                                                       std::uint64_t central_directory_offset);

bool is_supported_method(std::uint16_t method);

}  // namespace kelvo::zip
