#include "central_directory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace kelvo::zip {
namespace {

constexpr std::uint32_t kSpanMarkerSignature = 0x08074b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// The names are kept in memory; a package's directory is a tiny fraction of this.
constexpr std::uint64_t kMaxCentralDirectorySize = 64ull << 20;

constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

Unexpected<std::string> fail(std::string text) { return Unexpected(std::move(text)); }

struct EndRecord {
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t position = 0;  // of the first end record, classic or ZIP64
};

Expected<std::uint64_t, std::string> find_end_record(const ArchiveFile& file,
                                                     std::vector<std::uint8_t>& tail) {
  if (file.size() < kEndSize) return fail("not a zip archive: file too short");
  const std::uint64_t tail_size = std::min<std::uint64_t>(file.size(), kEndSize + kMaxCommentSize);
  tail.resize(static_cast<std::size_t>(tail_size));
  const std::uint64_t tail_start = file.size() - tail_size;
  KELVO_TRY(file.read_exact(tail_start, tail));
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (le32(&tail[at]) != kEndSignature) continue;
    const std::size_t comment = le16(&tail[at + 20]);
    if (at + kEndSize + comment <= tail.size()) return tail_start + at;
  }
  return fail("not a zip archive: no end of central directory record");
}

Expected<EndRecord, std::string> read_end_records(const ArchiveFile& file) {
  std::vector<std::uint8_t> tail;
  KELVO_TRY(const std::uint64_t end_at, find_end_record(file, tail));
  std::array<std::uint8_t, kEndSize> end{};
  KELVO_TRY(file.read_exact(end_at, end));
  const std::uint16_t disk = le16(&end[4]);
  const std::uint16_t directory_disk = le16(&end[6]);
  const std::uint16_t disk_entries = le16(&end[8]);
  EndRecord record{le16(&end[10]), le32(&end[12]), le32(&end[16]), end_at};

  if (end_at >= kZip64LocatorSize) {
    std::array<std::uint8_t, kZip64LocatorSize> locator{};
    KELVO_TRY(file.read_exact(end_at - kZip64LocatorSize, locator));
    if (le32(&locator[0]) == kZip64LocatorSignature) {
      if (le32(&locator[4]) != 0 || le32(&locator[16]) > 1)
        return fail("spanned or split archives are not supported");
      const std::uint64_t zip64_at = le64(&locator[8]);
      if (zip64_at > end_at - kZip64LocatorSize ||
          end_at - kZip64LocatorSize - zip64_at < kZip64EndSize)
        return fail("ZIP64 end record lies outside the archive");
      std::array<std::uint8_t, kZip64EndSize> zip64{};
      KELVO_TRY(file.read_exact(zip64_at, zip64));
      if (le32(&zip64[0]) != kZip64EndSignature) return fail("ZIP64 end record is missing");
      if (le32(&zip64[16]) != 0 || le32(&zip64[20]) != 0 || le64(&zip64[24]) != le64(&zip64[32]))
        return fail("spanned or split archives are not supported");
      record = {le64(&zip64[32]), le64(&zip64[40]), le64(&zip64[48]), zip64_at};
      return record;
    }
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != record.entry_count)
    return fail("spanned or split archives are not supported");
  return record;
}

// The fields of the ZIP64 extra that the record marks as "see ZIP64", in order.
Expected<void, std::string> apply_zip64_extra(CentralEntry& entry, bool wide_uncompressed,
                                              bool wide_compressed, bool wide_offset,
                                              bool wide_disk, const std::uint8_t* data,
                                              std::size_t size) {
  std::size_t at = 0;
  const auto take = [&](std::uint64_t& field) -> bool {
    if (at + 8 > size) return false;
    field = le64(data + at);
    at += 8;
    return true;
  };
  if (wide_uncompressed && !take(entry.uncompressed_size)) return fail("short ZIP64 extra field");
  if (wide_compressed && !take(entry.compressed_size)) return fail("short ZIP64 extra field");
  if (wide_offset && !take(entry.local_header_offset)) return fail("short ZIP64 extra field");
  if (wide_disk) {
    if (at + 4 > size) return fail("short ZIP64 extra field");
    if (le32(data + at) != 0) return fail("spanned or split archives are not supported");
  }
  return {};
}

Expected<CentralEntry, std::string> read_central_record(BufferedReader& reader, std::size_t index) {
  std::array<std::uint8_t, kCentralHeaderSize> header{};
  if (!reader.read_exact(header)) return fail("central directory is truncated");
  if (le32(&header[0]) != kCentralSignature)
    return fail("central directory record " + std::to_string(index) + " has a bad signature");
  CentralEntry entry;
  entry.flags = le16(&header[8]);
  entry.method = le16(&header[10]);
  entry.crc32 = le32(&header[16]);
  entry.compressed_size = le32(&header[20]);
  entry.uncompressed_size = le32(&header[24]);
  const std::size_t name_size = le16(&header[28]);
  const std::size_t extra_size = le16(&header[30]);
  const std::size_t comment_size = le16(&header[32]);
  const std::uint16_t disk = le16(&header[34]);
  entry.external_attributes = le32(&header[38]);
  entry.local_header_offset = le32(&header[42]);

  std::vector<std::uint8_t> variable(name_size + extra_size + comment_size);
  if (!reader.read_exact(variable)) return fail("central directory is truncated");
  entry.stored_name.assign(reinterpret_cast<const char*>(variable.data()), name_size);

  constexpr std::uint32_t kWide32 = 0xFFFFFFFF;
  const bool wide_uncompressed = entry.uncompressed_size == kWide32;
  const bool wide_compressed = entry.compressed_size == kWide32;
  const bool wide_offset = entry.local_header_offset == kWide32;
  const bool wide_disk = disk == 0xFFFF;
  bool zip64_seen = false;
  const std::uint8_t* extra = variable.data() + name_size;
  for (std::size_t at = 0; at + 4 <= extra_size;) {
    const std::uint16_t id = le16(extra + at);
    const std::size_t size = le16(extra + at + 2);
    if (at + 4 + size > extra_size) break;  // a torn extra area carries nothing we need
    const std::uint8_t* data = extra + at + 4;
    if (id == kZip64ExtraId && !zip64_seen) {
      zip64_seen = true;
      KELVO_TRY(apply_zip64_extra(entry, wide_uncompressed, wide_compressed, wide_offset, wide_disk,
                                  data, size));
    } else if (id == kUnicodePathExtraId && size >= 5 && data[0] == 1) {
      entry.unicode_path = UnicodePathField{
          le32(data + 1), std::string(reinterpret_cast<const char*>(data + 5), size - 5)};
    }
    at += 4 + size;
  }
  if ((wide_uncompressed || wide_compressed || wide_offset || wide_disk) && !zip64_seen)
    return fail("entry " + std::to_string(index) + " lacks its ZIP64 extra field");
  if (!wide_disk && disk != 0) return fail("spanned or split archives are not supported");
  return entry;
}

}  // namespace

bool is_supported_method(std::uint16_t method) {
  switch (method) {
    case 0:   // stored
    case 8:   // deflate
    case 9:   // deflate64
    case 12:  // bzip2
    case 14:  // lzma
    case 93:  // zstandard
    case 95:  // xz
      return true;
    default:
      return false;
  }
}

Expected<CentralDirectory, std::string> read_central_directory(const ArchiveFile& file,
                                                               std::uint64_t max_entries) {
  {
    std::array<std::uint8_t, 4> start{};
    if (file.read_exact(0, start) && le32(start.data()) == kSpanMarkerSignature)
      return fail("spanned or split archives are not supported");
  }
  KELVO_TRY(const EndRecord end, read_end_records(file));
  if (end.offset > end.position || end.size > end.position - end.offset)
    return fail("central directory lies outside the archive");
  if (end.entry_count > max_entries)
    return fail("archive has " + std::to_string(end.entry_count) +
                " entries, more than the limit of " + std::to_string(max_entries));
  if (end.size > kMaxCentralDirectorySize)
    return fail("central directory is larger than " +
                std::to_string(kMaxCentralDirectorySize >> 20) + " MiB");
  if (end.entry_count > end.size / kCentralHeaderSize)
    return fail("central directory is too small for its entry count");

  CentralDirectory directory;
  directory.offset = end.offset;
  directory.entries.reserve(static_cast<std::size_t>(end.entry_count));
  BufferedReader reader(file, end.offset, end.offset + end.size);
  for (std::size_t index = 0; index < end.entry_count; ++index) {
    KELVO_TRY(CentralEntry entry, read_central_record(reader, index));
    const std::string label = "entry " + std::to_string(index);
    if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders)) != 0 ||
        entry.method == kMethodAesEncrypted)
      return fail(label + " is encrypted");
    if (!is_supported_method(entry.method))
      return fail(label + " uses unsupported compression method " + std::to_string(entry.method));
    if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size)
      return fail(label + " is stored with differing sizes");
    directory.entries.push_back(std::move(entry));
  }
  return directory;
}

Expected<std::uint64_t, std::string> locate_entry_data(const ArchiveFile& file,
                                                       const CentralEntry& entry,
                                                       std::uint64_t central_directory_offset) {
  if (entry.local_header_offset > central_directory_offset ||
      central_directory_offset - entry.local_header_offset < kLocalHeaderSize)
    return fail("local header lies outside the archive data");
  std::array<std::uint8_t, kLocalHeaderSize> header{};
  KELVO_TRY(file.read_exact(entry.local_header_offset, header));
  if (le32(&header[0]) != kLocalSignature) return fail("bad local header signature");
  const std::uint16_t flags = le16(&header[6]);
  if (le16(&header[8]) != entry.method) return fail("local header names another method");
  if ((flags & kFlagEncrypted) != 0) return fail("local header marks the entry encrypted");
  if ((flags & kFlagDataDescriptor) == 0 && (entry.flags & kFlagDataDescriptor) == 0) {
    const std::uint32_t crc = le32(&header[14]);
    const std::uint32_t compressed = le32(&header[18]);
    const std::uint32_t uncompressed = le32(&header[22]);
    const auto agrees = [](std::uint32_t local, std::uint64_t central) {
      return local == 0xFFFFFFFF || local == central;
    };
    if (crc != entry.crc32 || !agrees(compressed, entry.compressed_size) ||
        !agrees(uncompressed, entry.uncompressed_size))
      return fail("local header disagrees with the central directory");
  }
  const std::size_t name_size = le16(&header[26]);
  const std::size_t extra_size = le16(&header[28]);
  if (name_size != entry.stored_name.size()) return fail("local header names another entry");
  const std::uint64_t data_start =
      entry.local_header_offset + kLocalHeaderSize + name_size + extra_size;
  if (data_start > central_directory_offset ||
      entry.compressed_size > central_directory_offset - data_start)
    return fail("entry data runs past the archive data");
  std::string name(name_size, '\0');
  KELVO_TRY(file.read_exact(entry.local_header_offset + kLocalHeaderSize,
                            std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size())));
  if (name != entry.stored_name) return fail("local header names another entry");
  return data_start;
}

}  // namespace kelvo::zip
