#include <zlib.h>

#include "layers.h"

namespace kelvo::raycast_import {
namespace {

AppError decompress_failure(const std::string& detail) {
  return AppError::validation("Failed to decompress rayconfig: " + detail);
}

}  // namespace

Expected<ByteString, AppError> gunzip(ByteView data, std::uint64_t max_output) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Unexpected(decompress_failure("zlib"));
  ByteString out;
  std::uint8_t chunk[32 * 1024];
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
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    status = ::inflate(&zs, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      std::string detail = zs.msg != nullptr ? zs.msg : "corrupt deflate stream";
      inflateEnd(&zs);
      return Unexpected(decompress_failure(detail));
    }
    const std::size_t produced = sizeof chunk - zs.avail_out;
    if (out.size() + produced > max_output) {
      inflateEnd(&zs);
      return Unexpected(decompress_failure("more than " + std::to_string(max_output >> 20) +
                                           " MiB of decompressed data"));
    }
    out.insert(out.end(), chunk, chunk + produced);
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace kelvo::raycast_import
