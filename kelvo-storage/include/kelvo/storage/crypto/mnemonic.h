#pragma once
// The recovery phrase: a 32-byte seed as 24 words of the BIP-39 English list
// (256 bits of entropy and the first 8 bits of its SHA-256, 11 bits a word),
// lower case, one space between words.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/crypto/secret_key.h"

namespace kelvo::storage::crypto::mnemonic {

inline constexpr std::size_t kWordCount = 24;

// The phrase text is as secret as the seed: callers keep it out of logs.
Expected<std::string, AppError> encode(std::span<const std::uint8_t> seed);
// Validation errors: the word count, an unknown word or a wrong checksum.
Expected<SecretKey32, AppError> decode(std::string_view typed);

// Words split at runs of Unicode white space, ASCII capitals lowered, joined
// by single spaces.
std::string normalize_phrase(std::string_view typed);

// The 2,048 words, in list order.
std::span<const std::string_view> english_words();

}  // namespace kelvo::storage::crypto::mnemonic
