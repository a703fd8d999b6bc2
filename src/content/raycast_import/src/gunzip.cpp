#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "layers.h"

namespace kelvo::raycast_import {
namespace {

AppError decompress_failure(const std::string& detail) {
  return AppError::validation("Failed to decompress rayconfig: " + detail);
}

// The member's length trailer, when the member ends the data, is the size to
// expect; deflate expands at most about 1032 to 1, so a lying trailer costs little.
std::size_t expected_size(ByteView data, std::uint64_t max_output) {
  std::uint64_t hint = 0;
  if (data.size() >= 18)
    for (int i = 0; i < 4; ++i) hint |= std::uint64_t{data[data.size() - 4 + i]} << (8 * i);
  return static_cast<std::size_t>(
      std::min({hint, max_output, std::uint64_t{data.size()} * 1032 + 64}));
}

}  // namespace

Expected<ByteString, AppError> gunzip(ByteView data, std::uint64_t max_output) {
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decompressor) return Unexpected(decompress_failure("out of memory"));
  // The whole member at once: into the expected size, and again into twice
  // the room while it does not fit, up to one byte past the bound.
  ByteString out(std::max<std::size_t>(expected_size(data, max_output), 64 * 1024));
  for (;;) {
    std::size_t used_in = 0;
    std::size_t produced = 0;
    const libdeflate_result result = libdeflate_gzip_decompress_ex(
        decompressor.get(), data.data(), data.size(), out.data(), out.size(), &used_in, &produced);
    if (result == LIBDEFLATE_SUCCESS && produced <= max_output) {
      out.resize(produced);
      return out;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE && result != LIBDEFLATE_SUCCESS)
      return Unexpected(decompress_failure("invalid, truncated or corrupt gzip data"));
    if (out.size() > max_output || produced > max_output)
      return Unexpected(decompress_failure("more than " + std::to_string(max_output >> 20) +
                                           " MiB of decompressed data"));
    out.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{out.size()} * 2, max_output + 1)));
  }
}

}  // namespace kelvo::raycast_import
