#pragma once
// The layers an export file is wrapped in: hexadecimal, gzip, and the two
// ciphers; and its JSON read with a depth bound.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::raycast_import {

using ByteString = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// "Odd number of digits", or the bad character and its position.
Expected<ByteString, std::string> decode_hex(std::string_view text);

// One gzip member, CRC-32 and length checked; later bytes are ignored. More
// than `max_output` bytes is refused like a corrupt stream.
Expected<ByteString, AppError> gunzip(ByteView data, std::uint64_t max_output);

// scrypt (N 16384, r 8, p 1) key, AES-256-GCM with a 12- or 16-byte IV, the
// last 16 input bytes the tag. Nothing when the tag does not verify.
Expected<std::optional<ByteString>, AppError> decrypt_x_aes_gcm(ByteView input, ByteView iv,
                                                                ByteView salt,
                                                                std::string_view password);

// AES-256-CBC under SHA-256(password), padding left in place for the caller to check.
Expected<ByteString, AppError> decrypt_classic_cbc(ByteView iv, ByteView ciphertext,
                                                   std::string_view password);

// The JSON reader's message on failure.
Expected<kelvo::Json, std::string> parse_json(ByteView bytes);

// The named member of an object; nothing for a missing one or a value that is no object.
const kelvo::Json* member(const kelvo::Json& value, const char* name);

}  // namespace kelvo::raycast_import
