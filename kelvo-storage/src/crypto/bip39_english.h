#pragma once
// The BIP-39 English word list, generated at configure time.

#include <array>
#include <string_view>

namespace kelvo::storage::crypto::mnemonic {

extern const std::array<std::string_view, 2048> kEnglishWords;

}  // namespace kelvo::storage::crypto::mnemonic
