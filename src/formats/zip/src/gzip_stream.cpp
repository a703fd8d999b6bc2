/*
 * Reads a gzip file as one continuous run of decompressed bytes, even when it consists of several
 * members. read drives inflate, and refill supplies input from the file whenever zlib has used up
 * the last block. The member_ended flag tells a proper end of file from a truncated one.
 */
#include "gzip_stream.h"

#include <cerrno>
#include <cstring>

namespace kelvo::zip {
namespace {

// 15 window bits plus 16: gzip framing only, with its CRC and length checked.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

Expected<GzipStream, std::string> GzipStream::open(const std::filesystem::path& path) {
  // Kept on the heap because zlib's internal state points back to its z_stream, which must not
  // move when the GzipStream does.
  auto state = std::make_unique<State>();
  state->file = std::fopen(path.c_str(), "rbe");
  if (state->file == nullptr) return Unexpected(std::string(std::strerror(errno)));
  if (inflateInit2(&state->zlib, kGzipWindowBits) != Z_OK) {
    // Closed by hand, as no GzipStream exists yet whose destructor would do it.
    std::fclose(state->file);
    return Unexpected(std::string("cannot start the gzip decoder"));
  }
  return GzipStream(std::move(state));
}

GzipStream::~GzipStream() {
  // A moved-from stream holds no state and has nothing to release.
  if (!state_) return;
  inflateEnd(&state_->zlib);
  std::fclose(state_->file);
}

// Answers false at the end of the file.
Expected<bool, std::string> GzipStream::refill() {
  const std::size_t got = std::fread(state_->input.data(), 1, state_->input.size(), state_->file);
  if (got == 0 && std::ferror(state_->file)) return Unexpected(std::string(std::strerror(errno)));
  state_->zlib.next_in = state_->input.data();
  state_->zlib.avail_in = static_cast<uInt>(got);
  return got > 0;
}

Expected<std::size_t, std::string> GzipStream::read(std::span<std::uint8_t> out) {
  z_stream& zlib = state_->zlib;
  zlib.next_out = out.data();
  zlib.avail_out = static_cast<uInt>(out.size());
  while (zlib.avail_out > 0 && !state_->finished) {
    if (zlib.avail_in == 0) {
      KELVO_TRY(const bool more, refill());
      if (!more) {
        // The file may end only between members; anywhere else the data is cut short.
        if (state_->member_ended) {
          state_->finished = true;
          break;
        }
        return Unexpected(std::string("unexpected end of the gzip data"));
      }
    }
    if (state_->member_ended) {
      // Bytes after a member: another member follows.
      if (inflateReset(&zlib) != Z_OK) return Unexpected(std::string("gzip decoder failed"));
      state_->member_ended = false;
    }
    // Differences are added up here because inflateReset sets zlib's own totals back to zero for
    // each member.
    const uInt input_before = zlib.avail_in;
    const uInt output_before = zlib.avail_out;
    const int status = inflate(&zlib, Z_NO_FLUSH);
    state_->compressed += input_before - zlib.avail_in;
    state_->decompressed += output_before - zlib.avail_out;
    if (status == Z_STREAM_END) {
      // Input left in the buffer belongs to the next member, so it is kept. Trailing bytes that
      // are not a gzip member therefore end in an error.
      state_->member_ended = true;
      continue;
    }
    if (status == Z_BUF_ERROR) continue;  // wants more input
    if (status != Z_OK)
      return Unexpected(std::string("invalid gzip data: ") +
                        (zlib.msg != nullptr ? zlib.msg : "decoder error"));
  }
  // Less than the full span comes back only at the end of the data, and 0 on later calls.
  return out.size() - zlib.avail_out;
}

}  // namespace kelvo::zip
