/*
 * Turns a picture file into a PNG thumbnail on disk. The source is read whole into memory, turned
 * into pixels, encoded, written to a temporary file and renamed over the destination. The two
 * entry points differ in the middle: generate decodes at full size and then reduces to the bound,
 * while generate_svg draws at the bound directly. The first step that fails ends the work and
 * returns its message. Since only the final rename touches the destination, an earlier failure
 * leaves it as it was.
 */
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "kelvo/base/small_file.h"
#include "kelvo/thumbnail/image.h"

namespace kelvo::thumbnail {
namespace fs = std::filesystem;
namespace {

// 256 shifted left by 20 is 268435456 bytes, or 256 MiB; a file of exactly that size is still
// accepted.
constexpr std::uintmax_t kMaxSourceBytes = 256 << 20;

// Two generations of one destination never share a temporary file.
fs::path unique_temporary(const fs::path& destination) {
  // The process id separates processes and the counter separates calls within one, giving names
  // such as ".a.png.1234-0.tmp". The file sits beside the destination because a rename cannot
  // cross file systems.
  static std::atomic<std::uint64_t> counter{0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  return destination.parent_path() /
         ("." + destination.filename().string() + "." + std::to_string(::getpid()) + "-" +
          std::to_string(counter++) + ".tmp");
#pragma GCC diagnostic pop
}

Expected<std::string, std::string> read_source(const fs::path& source) {
  std::error_code error;
  // The size is asked for first, so an oversized file is turned down before its contents are
  // loaded.
  const auto size = fs::file_size(source, error);
  if (error) return Unexpected(error.message());
  if (size > kMaxSourceBytes) return Unexpected(std::string("image file is too large"));
  auto bytes = read_small_file(source);
  if (!bytes) return Unexpected(std::string("cannot open the image"));
  return std::move(*bytes);
}

Expected<void, std::string> write_png(const Image& image, const fs::path& destination) {
  auto png = encode_png(image);
  if (!png) return Unexpected(png.error());
  const fs::path temporary = unique_temporary(destination);
  std::error_code error;
  {
    // The inner block closes the stream before the rename. A failed open also ends up in the flush
    // check, since a stream in a failed state ignores the write and stays failed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(png->data(), static_cast<std::streamsize>(png->size()));
    if (!out.flush()) {
      fs::remove(temporary, error);
      return Unexpected(std::string("cannot write ") + temporary.string());
    }
  }
  // On POSIX this replaces an existing destination in one step, so a reader finds either the old
  // file or the complete new one.
  fs::rename(temporary, destination, error);
  if (error) {
    fs::remove(temporary, error);
    return Unexpected(error.message());
  }
  return {};
}

}  // namespace

Expected<void, std::string> generate(const fs::path& source, const fs::path& destination,
                                     std::uint32_t bound) {
  const auto bytes = read_source(source);
  if (!bytes) return Unexpected(bytes.error());
  auto image = decode_image(*bytes, kLocalPixelLimit);
  if (!image) return Unexpected(image.error());
  // A picture already within the bound comes back from reduce_to_fit at its own size and is still
  // re-encoded as PNG.
  return write_png(reduce_to_fit(*image, bound), destination);
}

Expected<void, std::string> generate_svg(const fs::path& source, const fs::path& destination,
                                         std::uint32_t bound) {
  const auto bytes = read_source(source);
  if (!bytes) return Unexpected(bytes.error());
  auto image = render_svg(*bytes, bound);
  if (!image) return Unexpected(image.error());
  return write_png(*image, destination);
}

}  // namespace kelvo::thumbnail
