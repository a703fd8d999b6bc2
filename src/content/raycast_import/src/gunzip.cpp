#include <zlib.h>

#include <algorithm>

#include "layers.h"

namespace kelvo::raycast_import {
namespace {

AppError decompress_failure(const std::string& detail) {
  return AppError::validation("Failed to decompress rayconfig: " + detail);
}

}  // namespace

// The member's length trailer, when the member ends the data, is the size to
// expect; deflate expands at most about 1032 to 1, so a lying trailer costs little.
std::size_t expected_size(ByteView data, std::uint64_t max_output) {
  std::uint64_t hint = 0;
  if (data.size() >= 18)
    for (int i = 0; i < 4; ++i) hint |= std::uint64_t{data[data.size() - 4 + i]} << (8 * i);
  return static_cast<std::size_t>(
      std::min({hint, max_output, std::uint64_t{data.size()} * 1032 + 64}));
}

Expected<ByteString, AppError> gunzip(ByteView data, std::uint64_t max_output) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Unexpected(decompress_failure("zlib"));
  // Inflated straight into the result, which grows when the guess was short.
  ByteString out(std::max<std::size_t>(expected_size(data, max_output), 64 * 1024));
  std::size_t written = 0;
  std::size_t fed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      if (fed == data.size()) {
        inflateEnd(&zs);
        return Unexpected(decompress_failure("unexpected end of file"));
      }
      const std::size_t slice = std::min<std::size_t>(data.size() - fed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(data.data() + fed);
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    if (written == out.size()) {
      if (written > max_output) {
        inflateEnd(&zs);
        return Unexpected(decompress_failure("more than " + std::to_string(max_output >> 20) +
                                             " MiB of decompressed data"));
      }
      // One byte past the bound shows a stream that goes on beyond it.
      out.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::uint64_t{out.size()} * 2, max_output + 1)));
    }
    const std::size_t room = std::min<std::size_t>(out.size() - written, 1u << 30);
    zs.next_out = out.data() + written;
    zs.avail_out = static_cast<uInt>(room);
    status = ::inflate(&zs, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      std::string detail = zs.msg != nullptr ? zs.msg : "corrupt deflate stream";
      inflateEnd(&zs);
      return Unexpected(decompress_failure(detail));
    }
    written += room - zs.avail_out;
    if (written > max_output) {
      inflateEnd(&zs);
      return Unexpected(decompress_failure("more than " + std::to_string(max_output >> 20) +
                                           " MiB of decompressed data"));
    }
  }
  inflateEnd(&zs);
  out.resize(written);
  return out;
}

}  // namespace kelvo::raycast_import
