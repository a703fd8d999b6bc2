#pragma once
// minisign signatures (Ed25519) of update bundles, checked against the one
// configured public key. A signature over the bundle itself ("Ed") and one
// over its BLAKE2b-512 hash ("ED", minisign's default) are both accepted; the
// global signature over the signature and its trusted comment must verify
// too, and the trusted comment must name the version the release description
// announced, so that an old signed bundle cannot come under a new number.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::app_updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature is over BLAKE2b-512 of the bundle
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file ("untrusted comment: ..." then the key line), or the key line alone.
Expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The settings' form: Base64 of a whole public-key file.
Expected<PublicKey, std::string> parse_public_key_base64(std::string_view text);
Expected<Signature, std::string> parse_signature(std::string_view text);

// Whether `trusted_comment` names `version` as one of its blank-separated
// words, bare or as "version:<version>".
bool names_version(std::string_view trusted_comment, std::string_view version);

// Checks the whole file `bundle` (mapped, never read into a string).
Expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                        const std::filesystem::path& bundle);
Expected<void, std::string> verify_bytes(const PublicKey& key, const Signature& signature,
                                         std::string_view bundle);

}  // namespace kelvo::app_updater::minisign
