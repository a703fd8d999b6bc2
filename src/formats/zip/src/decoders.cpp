/*
 * Turns an entry's compressed bytes into plain ones, mostly by wrapping zlib, bzip2, liblzma and
 * zstd behind one read() call. Each library-backed decoder here keeps its stream state between
 * reads and hands a one-step lambda to pump(), which owns the order of filling, stepping and
 * consuming and which detects truncation. A read returns as soon as some output exists, so it may
 * fill just part of the buffer. Startup failures of deflate, bzip2 and zstd surface at the first
 * read, while LZMA and XZ are started inside make_decoder(), which then fails itself.
 */
#include "decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "central_directory.h"
#include "deflate64.h"

namespace kelvo::zip {
namespace {

// XZ streams may ask for any dictionary; anything past this is refused.
constexpr std::uint64_t kXzMemoryLimit = 256ull << 20;

Unexpected<std::string> truncated() {
  return Unexpected(std::string("compressed data is truncated"));
}

class StoredDecoder final : public Decoder {
 public:
  // The input is held by reference, as in the decoders below, and read position lives there, so
  // nothing else may consume from it while decoding goes on.
  explicit StoredDecoder(ByteInput& input) : input_(input) {}
  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    KELVO_TRY(const auto available, input_.fill());
    // With 100 bytes available and room for 64, 64 are copied and consumed and the other 36 wait
    // for the next read. An exhausted input gives 0, which is also the answer for the end of the
    // data.
    const std::size_t count = std::min(available.size(), out.size());
    std::memcpy(out.data(), available.data(), count);
    input_.consume(count);
    return count;
  }

 private:
  ByteInput& input_;
};

// Shared loop of the library decoders: feed what the input holds until some
// output appears or the stream ends. `step(in, out)` answers how much it
// consumed and produced and whether the stream ended.
struct StepResult {
  // Has to be exact, since pump() passes it to consume(): too high would skip input, too low would
  // feed the same bytes twice.
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool ended = false;
};

// `ended` refers to the calling decoder's own flag, so once a step reports the end, later calls
// return 0 without touching the input or the library. `out` must have room, because a step that
// can't produce anything may look like truncation.
template <class Step>
Expected<std::size_t, std::string> pump(ByteInput& input, std::span<std::uint8_t> out, bool& ended,
                                        Step&& step) {
  while (!ended) {
    KELVO_TRY(const auto available, input.fill());
    // The step also runs on an empty span: a library may still hold output from earlier input, and
    // XZ needs a call that tells it no more is coming.
    KELVO_TRY(const StepResult result, step(available, out));
    input.consume(result.consumed);
    // Stored before the return below because one step can deliver the last bytes and end the
    // stream together; the next read then answers 0.
    ended = result.ended;
    if (result.produced > 0) return result.produced;
    // No output, no input taken and no end means another round would change nothing, so the loop
    // gives up instead of spinning. A step that only swallowed input, such as a block header, goes
    // round again.
    if (result.consumed == 0 && !ended) return truncated();
  }
  return std::size_t{0};
}

class DeflateDecoder final : public Decoder {
 public:
  explicit DeflateDecoder(ByteInput& input) : input_(input) {
    // Negative window bits select raw deflate data without a zlib header or checksum, which is the
    // form ZIP stores; the size allows the full 32 KiB window.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) ready_ = false;
  }
  ~DeflateDecoder() override { inflateEnd(&stream_); }

  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    if (!ready_) return Unexpected(std::string("zlib could not start"));
    return pump(input_, out, ended_,
                [this](std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> to) -> Expected<StepResult, std::string> {
                  stream_.next_in = const_cast<Bytef*>(in.data());
                  stream_.avail_in = static_cast<uInt>(in.size());
                  stream_.next_out = to.data();
                  stream_.avail_out = static_cast<uInt>(to.size());
                  const int rc = inflate(&stream_, Z_NO_FLUSH);
                  // Z_BUF_ERROR only says that no progress was possible, so it passes as a step of
                  // zero bytes and pump() decides what it means.
                  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    return Unexpected(std::string("deflate: ") +
                                      (stream_.msg ? stream_.msg : "corrupt data"));
                  // The library counts both fields down, so 100 bytes offered with 30 left over
                  // means 70 consumed.
                  return StepResult{in.size() - stream_.avail_in, to.size() - stream_.avail_out,
                                    rc == Z_STREAM_END};
                });
  }

 private:
  ByteInput& input_;
  z_stream stream_{};
  bool ready_ = true;
  bool ended_ = false;
};

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(ByteInput& input) : input_(input) {
    ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
  }
  ~Bzip2Decoder() override {
    // Only a stream that was initialised has state to release.
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }

  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    if (!ready_) return Unexpected(std::string("bzip2 could not start"));
    return pump(input_, out, ended_,
                [this](std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> to) -> Expected<StepResult, std::string> {
                  stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
                  stream_.avail_in = static_cast<unsigned>(in.size());
                  stream_.next_out = reinterpret_cast<char*>(to.data());
                  stream_.avail_out = static_cast<unsigned>(to.size());
                  const int rc = BZ2_bzDecompress(&stream_);
                  // Running out of input has no code of its own here: the library answers BZ_OK
                  // with nothing moved, and pump() reports the truncation.
                  if (rc != BZ_OK && rc != BZ_STREAM_END)
                    return Unexpected("bzip2: corrupt data (" + std::to_string(rc) + ")");
                  return StepResult{in.size() - stream_.avail_in, to.size() - stream_.avail_out,
                                    rc == BZ_STREAM_END};
                });
  }

 private:
  ByteInput& input_;
  bz_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
};

// Gives only the reason; callers put "xz: " or "lzma: " in front.
std::string lzma_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return "needs more memory than allowed";
    case LZMA_FORMAT_ERROR:
      return "not in the expected format";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "corrupt data";
    default:
      return "error " + std::to_string(static_cast<int>(rc));
  }
}

// LZMA (after the ZIP LZMA header) and XZ, both through liblzma. An LZMA
// entry without an end marker simply stops at its declared size.
class LzmaDecoder final : public Decoder {
 public:
  // `output_limit` caps the output over the decoder's whole life; UINT64_MAX leaves the end to the
  // stream itself.
  LzmaDecoder(ByteInput& input, std::uint64_t output_limit)
      : input_(input), output_left_(output_limit) {}
  ~LzmaDecoder() override { lzma_end(&stream_); }

  Expected<void, std::string> start_xz() {
    // With LZMA_CONCATENATED the decoder looks for a further XZ stream after each one, so it
    // reports the end only after being called with LZMA_FINISH.
    const lzma_ret rc = lzma_stream_decoder(&stream_, kXzMemoryLimit, LZMA_CONCATENATED);
    if (rc != LZMA_OK) return Unexpected("xz: " + lzma_text(rc));
    return {};
  }

  // Runs once, before the first read() and with the input at the start of the entry's data. It
  // takes the 4 header bytes and 5 property bytes, leaving the input at the raw LZMA data.
  Expected<void, std::string> start_lzma(std::uint64_t uncompressed_size) {
    // Header: version (2 bytes), properties size (2 bytes), properties.
    std::array<std::uint8_t, 4> header{};
    KELVO_TRY(read_input(header));
    // Little-endian: the bytes 05 00 give 5 | (0 << 8) = 5, the one size accepted.
    const std::size_t properties_size = header[2] | (header[3] << 8);
    if (properties_size != 5) return Unexpected(std::string("lzma: unexpected properties size"));
    std::array<std::uint8_t, 5> properties{};
    KELVO_TRY(read_input(properties));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Allocates the options with malloc, as no allocator is passed, so they must be freed here.
    lzma_ret rc = lzma_properties_decode(&filters[0], nullptr, properties.data(), 5);
    if (rc != LZMA_OK) return Unexpected("lzma: " + lzma_text(rc));
    // No match reaches further back than the data produced so far, so a
    // dictionary larger than the entry is never needed.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // A 64 MiB dictionary for a 1 MiB entry shrinks to 1 MiB, and a 100-byte entry is raised to
    // liblzma's minimum. Comparing in 64 bits keeps large entry sizes whole, and the result fits
    // 32 bits because it can't exceed dict_size.
    const std::uint64_t needed = std::min<std::uint64_t>(options->dict_size, uncompressed_size);
    options->dict_size =
        std::max<std::uint32_t>(static_cast<std::uint32_t>(needed), LZMA_DICT_SIZE_MIN);
    rc = lzma_raw_decoder(&stream_, filters);
    // Freed before rc is looked at, so the failure path releases the options too.
    free(filters[0].options);
    if (rc != LZMA_OK) return Unexpected("lzma: " + lzma_text(rc));
    return {};
  }

  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    if (output_left_ == 0) return std::size_t{0};
    // With 10 bytes left under the limit and a 64-byte buffer, the library sees room for 10 and
    // can't run past the declared size.
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), output_left_)));
    KELVO_TRY(const std::size_t produced,
              pump(input_, out, ended_,
                   [this](std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> to) -> Expected<StepResult, std::string> {
                     stream_.next_in = in.data();
                     stream_.avail_in = in.size();
                     stream_.next_out = to.data();
                     stream_.avail_out = to.size();
                     // An empty span means the input is used up, and LZMA_FINISH passes that on.
                     const lzma_ret rc = lzma_code(&stream_, in.empty() ? LZMA_FINISH : LZMA_RUN);
                     if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR)
                       return Unexpected("lzma: " + lzma_text(rc));
                     return StepResult{in.size() - stream_.avail_in, to.size() - stream_.avail_out,
                                       rc == LZMA_STREAM_END};
                   }));
    output_left_ -= produced;
    return produced;
  }

 private:
  // Fills all of `out`, however the input splits it over several fills, or fails; unlike read(),
  // it never returns a partial result.
  Expected<void, std::string> read_input(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      KELVO_TRY(const auto available, input_.fill());
      if (available.empty()) return truncated();
      const std::size_t count = std::min(available.size(), out.size());
      std::memcpy(out.data(), available.data(), count);
      input_.consume(count);
      out = out.subspan(count);
    }
    return {};
  }

  ByteInput& input_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::uint64_t output_left_;
  bool ended_ = false;
};

class ZstdDecoder final : public Decoder {
 public:
  explicit ZstdDecoder(ByteInput& input) : input_(input), stream_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    if (stream_ == nullptr) return Unexpected(std::string("zstd could not start"));
    return pump(input_, out, ended_,
                [this](std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> to) -> Expected<StepResult, std::string> {
                  // The data ends where the input does, between frames.
                  if (in.empty() && frame_complete_) return StepResult{0, 0, true};
                  ZSTD_inBuffer source{in.data(), in.size(), 0};
                  ZSTD_outBuffer target{to.data(), to.size(), 0};
                  const std::size_t rc = ZSTD_decompressStream(stream_, &target, &source);
                  if (ZSTD_isError(rc))
                    return Unexpected(std::string("zstd: ") + ZSTD_getErrorName(rc));
                  // Zero means a frame is fully decoded and flushed. Another frame may follow, so
                  // the end isn't reported here but by the check above, once the input is empty.
                  frame_complete_ = rc == 0;
                  return StepResult{source.pos, target.pos, false};
                });
  }

 private:
  ByteInput& input_;
  ZSTD_DStream* stream_;
  // Starts false, so an input without a single byte counts as truncated, not as empty data.
  bool frame_complete_ = false;
  bool ended_ = false;
};

}  // namespace

Expected<std::unique_ptr<Decoder>, std::string> make_decoder(const DecoderOptions& options,
                                                             ByteInput& input) {
  switch (options.method) {
    case 0:
      return std::unique_ptr<Decoder>(std::make_unique<StoredDecoder>(input));
    case 8:
      return std::unique_ptr<Decoder>(std::make_unique<DeflateDecoder>(input));
    case 9:
      return make_deflate64_decoder(input);
    case 12:
      return std::unique_ptr<Decoder>(std::make_unique<Bzip2Decoder>(input));
    case 14: {
      // Without an end marker the declared size is where the data stops.
      const bool has_end_marker = (options.flags & kFlagLzmaEndMarker) != 0;
      // Without the marker, an entry declared as 1000 bytes stops after 1000 bytes of output.
      auto decoder = std::make_unique<LzmaDecoder>(
          input, has_end_marker ? UINT64_MAX : options.uncompressed_size);
      KELVO_TRY(decoder->start_lzma(options.uncompressed_size));
      return std::unique_ptr<Decoder>(std::move(decoder));
    }
    case 93:
      return std::unique_ptr<Decoder>(std::make_unique<ZstdDecoder>(input));
    case 95: {
      // XZ data marks its own end, so no output limit is set.
      auto decoder = std::make_unique<LzmaDecoder>(input, UINT64_MAX);
      KELVO_TRY(decoder->start_xz());
      return std::unique_ptr<Decoder>(std::move(decoder));
    }
    default:
      return Unexpected("unsupported compression method " + std::to_string(options.method));
  }
}

}  // namespace kelvo::zip
