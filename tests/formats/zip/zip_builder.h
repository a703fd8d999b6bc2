#pragma once
// Writes ZIP archives byte by byte, so tests can make the odd and hostile
// ones no archiver would: any name bytes, flags, methods, sizes and offsets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::zip::testing {

struct RawEntry {
  std::string name;
  std::string payload;  // the bytes as stored, already compressed
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
  std::optional<std::uint64_t> declared_compressed_size;  // else payload.size()
  std::uint32_t external_attributes = 0;
  std::string extra;                          // written in both headers
  bool zip64 = false;                         // sizes and offset through the ZIP64 extra
  std::optional<std::uint64_t> local_offset;  // point at existing bytes, write no local record
};

struct ArchiveOptions {
  bool zip64_end = false;  // add the ZIP64 end record and locator
  std::uint16_t disk_number = 0;
};

RawEntry stored(std::string name, const std::string& content);
RawEntry deflated(std::string name, const std::string& content);
RawEntry directory(std::string name);
// Data compressed elsewhere (`payload`) for `content` with `method`.
RawEntry precompressed(std::string name, const std::string& content, std::string payload,
                       std::uint16_t method);

std::uint32_t crc32_of(const std::string& bytes);
std::string build_zip(const std::vector<RawEntry>& entries, const ArchiveOptions& options = {});
// The size of a local record's header for `name` with no extra field.
std::uint64_t local_header_size(const std::string& name);

}  // namespace kelvo::zip::testing
