#pragma once
// The decompressors behind the supported methods, each pulling compressed
// bytes from a ByteInput and handing out decompressed bytes on request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archive_file.h"
#include "kelvo/base/expected.h"

namespace kelvo::zip {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Up to out.size() decompressed bytes; 0 once the data has ended.
  virtual Expected<std::size_t, std::string> read(std::span<std::uint8_t> out) = 0;
};

struct DecoderOptions {
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint64_t uncompressed_size = 0;  // as declared; bounds LZMA's output and dictionary
};

// One of the methods is_supported_method() accepts; `input` outlives the decoder.
Expected<std::unique_ptr<Decoder>, std::string> make_decoder(const DecoderOptions& options,
                                                             ByteInput& input);

}  // namespace kelvo::zip
