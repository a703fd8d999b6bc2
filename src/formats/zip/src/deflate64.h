#pragma once
// Deflate64 (deflate with a 64 KiB window, 16 extra bits on length code 285
// and distance codes 30 and 31), which no Debian library decodes.

#include <memory>

#include "decoders.h"

namespace kelvo::zip {

std::unique_ptr<Decoder> make_deflate64_decoder(ByteInput& input);

}  // namespace kelvo::zip
