/*
 * Draws the random texts that tie a redirect and its code to the sign-in that began it. State and
 * verifier come straight from the generator, and the challenge is hashed from the verifier.
 */
#include "pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "kelvo/base/base64.h"

namespace kelvo::oauth::detail {

namespace {

std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  // These two replacements let the text stand in a query without escaping.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

template <std::size_t N>
std::string random_text() {
  std::array<std::uint8_t, N> bytes{};
  // Without entropy no flow can be secret: better no flow than a guessable one.
  if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1)
    throw std::runtime_error("the secure random generator failed");
  return base64url(bytes);
}

}  // namespace

std::string generate_state() { return random_text<16>(); }

std::string generate_code_verifier() { return random_text<32>(); }

std::string generate_code_challenge(std::string_view verifier) {
  // Hashes the 43 characters, not the 32 bytes behind them, because the text is all the provider
  // receives to repeat the sum.
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(digest);
}

std::pair<std::string, std::string> generate_pkce_pair() {
  auto verifier = generate_code_verifier();
  // Must precede the move of the verifier below.
  auto challenge = generate_code_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

}  // namespace kelvo::oauth::detail
