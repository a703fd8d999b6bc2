#pragma once
// A gzip file read as a stream of its decompressed bytes, a buffer at a
// time, so memory stays bounded whatever the archive claims.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "kelvo/base/expected.h"

namespace kelvo::zip {

class GzipStream {
 public:
  // The error is the operating system's text.
  static Expected<GzipStream, std::string> open(const std::filesystem::path& path);

  GzipStream(GzipStream&&) noexcept = default;
  GzipStream& operator=(GzipStream&&) noexcept = default;
  ~GzipStream();

  // Fills `out` as far as the data goes; answers the bytes produced, 0 at the
  // end of the last member. Concatenated members read as one stream.
  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

  // Bytes taken by the decoder from the file, and produced, so far.
  std::uint64_t compressed_bytes() const { return state_->compressed; }
  std::uint64_t decompressed_bytes() const { return state_->decompressed; }

 private:
  struct State {
    z_stream zlib{};
    std::FILE* file = nullptr;
    std::array<std::uint8_t, 16 * 1024> input{};
    std::uint64_t compressed = 0;
    std::uint64_t decompressed = 0;
    bool finished = false;
    bool member_ended = false;
  };
  explicit GzipStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
  Expected<bool, std::string> refill();

  std::unique_ptr<State> state_;
};

}  // namespace kelvo::zip
