/*
 * Decompresses one entry in a single forward pass while counting down its declared size and
 * updating a running CRC-32. The verdict on length and CRC comes only with the read that returns
 * 0, so a caller that stops earlier has unverified data.
 */
#include "entry_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace kelvo::zip {

EntryStream::EntryStream(const ArchiveFile& file, const CentralEntry& entry,
                         std::uint64_t data_start)
    : input_(file, data_start, data_start + entry.compressed_size),
      remaining_(entry.uncompressed_size),
      expected_crc_(entry.crc32) {}

Expected<std::unique_ptr<EntryStream>, std::string> EntryStream::open(const ArchiveFile& file,
                                                                      const CentralEntry& entry,
                                                                      std::uint64_t data_start) {
  std::unique_ptr<EntryStream> stream(new EntryStream(file, entry, data_start));
  // The decoder is handed a reference to input_, so the stream stays on the heap, where its
  // address does not change.
  KELVO_TRY(stream->decoder_,
            make_decoder({entry.method, entry.flags, entry.uncompressed_size}, stream->input_));
  return stream;
}

Expected<std::size_t, std::string> EntryStream::read(std::span<std::uint8_t> out) {
  if (finished_ || out.empty()) return std::size_t{0};
  // With all declared bytes delivered, a one-byte probe shows whether the decoder has more. An
  // entry of size 0 comes here on its first read, with crc_ still 0, the CRC-32 of no data.
  if (remaining_ == 0) {
    std::uint8_t probe = 0;
    KELVO_TRY(const std::size_t extra, decoder_->read(std::span(&probe, 1)));
    if (extra != 0) return Unexpected(std::string("data is longer than its declared size"));
    if (crc_ != expected_crc_) {
      char text[64];
      std::snprintf(text, sizeof text, "CRC-32 mismatch (stored %08x, computed %08x)",
                    expected_crc_, crc_);
      return Unexpected(std::string(text));
    }
    finished_ = true;
    return std::size_t{0};
  }
  // Capping the request keeps remaining_ from wrapping below zero: with 10 bytes declared and an
  // 8-byte buffer, the reads ask for 8, then 2.
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_)));
  KELVO_TRY(const std::size_t produced, decoder_->read(out));
  if (produced == 0) return Unexpected(std::string("data is shorter than its declared size"));
  crc_ = static_cast<std::uint32_t>(::crc32(crc_, out.data(), static_cast<uInt>(produced)));
  remaining_ -= produced;
  return produced;
}

}  // namespace kelvo::zip
