#pragma once
// The secrets of one flow: the state and the PKCE pair (RFC 7636, "S256"),
// as unpadded URL-safe Base64 of bytes from the system's secure generator.

#include <string>
#include <string_view>
#include <utility>

namespace kelvo::oauth::detail {

std::string generate_state();          // 16 bytes, 22 characters
std::string generate_code_verifier();  // 32 bytes, 43 characters
// SHA-256 of the verifier's text, 43 characters.
std::string generate_code_challenge(std::string_view verifier);
// (verifier, challenge)
std::pair<std::string, std::string> generate_pkce_pair();

}  // namespace kelvo::oauth::detail
