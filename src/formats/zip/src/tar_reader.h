#pragma once
// The entries of a tar stream (ustar, GNU long names, pax path records) one
// at a time in archive order, with the data of the current entry read on
// demand. Header blocks are checked before anything of them is believed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "gzip_stream.h"
#include "kelvo/base/expected.h"
#include "kelvo/zip/extract.h"

namespace kelvo::zip {

struct TarEntry {
  // The ustar type flag; '\0' and '7' are reported as '0', and such a file
  // entry whose name ends in '/' as '5'.
  char type = '0';
  std::string path;
  std::string link;  // link target of '1' and '2' entries
  std::uint32_t mode = 0;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
};

class TarReader {
 public:
  // Of the limits, the reader holds the archive to the entry count, the name
  // and extension sizes, the ratio of the whole stream, and the written-bytes
  // cap for the data of every header, whether its entry is written or skipped.
  TarReader(GzipStream stream, const ExtractLimits& limits)
      : stream_(std::move(stream)), limits_(limits) {}

  // The next entry, or nothing at the end-of-archive block. The previous
  // entry's unread data is skipped. Errors are the reader's text.
  Expected<std::optional<TarEntry>, std::string> next();
  // Reads the current entry's data; 0 once all of it is read.
  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

 private:
  using Block = std::array<std::uint8_t, 512>;
  Expected<std::size_t, std::string> pull(std::span<std::uint8_t> out);
  Expected<void, std::string> read_exact(std::uint8_t* out, std::size_t size);
  Expected<void, std::string> start_data(std::uint64_t size);
  Expected<void, std::string> skip_rest();
  Expected<std::string, std::string> read_extension(std::uint64_t size);

  GzipStream stream_;
  ExtractLimits limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t data_bytes_ = 0;  // declared data of every header so far
  std::uint64_t remaining_ = 0;   // data bytes of the current entry not yet read
  std::uint64_t padding_ = 0;     // bytes up to the next block after them
};

}  // namespace kelvo::zip
