#pragma once
// Writes a ZIP archive one whole entry at a time: each entry is deflated
// (level 6) in memory first, so its local header already carries the CRC-32
// and both sizes and no data descriptor follows. Names are stored as given,
// flagged UTF-8; times, dates and attributes are zero; ZIP64 records appear
// only where a count, size or offset does not fit the classic fields.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::zip {

// An entry's content deflated ahead of its writing: entries may be
// compressed at the same time, on any threads, and still written in order.
struct DeflatedEntry {
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
  std::vector<std::uint8_t> compressed;
};
// The error is the compressor's text.
Expected<DeflatedEntry, std::string> deflate_entry(std::span<const std::uint8_t> content);
Expected<DeflatedEntry, std::string> deflate_entry(std::string_view content);

class ZipWriter {
 public:
  // Writes to `fd`, which the caller opened and closes; nothing is buffered
  // beyond the entry being written.
  explicit ZipWriter(int fd) : fd_(fd) {}

  // The error is the writer's text (the compressor's or the system's).
  Expected<void, std::string> add(std::string_view name, std::span<const std::uint8_t> content);
  Expected<void, std::string> add(std::string_view name, std::string_view content);
  Expected<void, std::string> add(std::string_view name, const DeflatedEntry& entry);
  // The central directory and the end records.
  Expected<void, std::string> finish();

 private:
  struct Written {
    std::string name;
    std::uint32_t crc32;
    std::uint64_t compressed_size;
    std::uint64_t uncompressed_size;
    std::uint64_t local_header_offset;
  };
  Expected<void, std::string> write(std::span<const std::uint8_t> bytes);

  int fd_;
  std::uint64_t offset_ = 0;
  std::vector<Written> entries_;
};

}  // namespace kelvo::zip
