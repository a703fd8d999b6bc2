#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding). Decoding
// is strict: canonical padding and zero trailing bits are required, so every
// byte string has exactly one accepted text form.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The error is a short description of the first defect met, e.g.
// "invalid character '%' at offset 0".
Expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// The URL- and file-name-safe alphabet ("-" and "_" for "+" and "/"), with
// no padding; decoding is as strict as above.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
Expected<std::vector<std::uint8_t>, std::string> base64url_decode(std::string_view text);

}  // namespace kelvo
