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

namespace kelvo::zip {

struct TarEntry {
  char type = '0';  // the ustar type flag; '\0' and '7' are reported as '0'
  std::string path;
  std::string link;  // link target of '1' and '2' entries
  std::uint32_t mode = 0;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
};

struct TarCaps {
  std::uint64_t max_entries;
  std::uint64_t max_name_bytes;
  std::uint64_t max_extension_bytes;  // a long-name or pax header's data
};

class TarReader {
 public:
  TarReader(GzipStream stream, TarCaps caps) : stream_(std::move(stream)), caps_(caps) {}

  // The next entry, or nothing at the end-of-archive block. The previous
  // entry's unread data is skipped. Errors are the reader's text.
  Expected<std::optional<TarEntry>, std::string> next();
  // Reads the current entry's data; 0 once all of it is read.
  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

 private:
  using Block = std::array<std::uint8_t, 512>;
  Expected<void, std::string> read_exact(std::uint8_t* out, std::size_t size);
  Expected<void, std::string> skip_rest();
  Expected<std::string, std::string> read_extension(std::uint64_t size);

  GzipStream stream_;
  TarCaps caps_;
  std::uint64_t entries_ = 0;
  std::uint64_t remaining_ = 0;  // data bytes of the current entry not yet read
  std::uint64_t padding_ = 0;    // bytes up to the next block after them
};

}  // namespace kelvo::zip
