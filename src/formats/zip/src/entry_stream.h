#pragma once
// An entry's decompressed data, held to its declared size and its CRC-32.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archive_file.h"
#include "central_directory.h"
#include "decoders.h"
#include "kelvo/base/expected.h"

namespace kelvo::zip {

class EntryStream {
 public:
  // `data_start` comes from locate_entry_data; `file` outlives the stream.
  static Expected<std::unique_ptr<EntryStream>, std::string> open(const ArchiveFile& file,
                                                                  const CentralEntry& entry,
                                                                  std::uint64_t data_start);
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // Up to out.size() bytes; 0 at the end, once the length and the CRC-32
  // matched. More or fewer bytes than declared, or another CRC, is an error.
  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

 private:
  EntryStream(const ArchiveFile& file, const CentralEntry& entry, std::uint64_t data_start);

  BufferedReader input_;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t remaining_;
  std::uint32_t expected_crc_;
  std::uint32_t crc_ = 0;
  bool finished_ = false;
};

}  // namespace kelvo::zip
