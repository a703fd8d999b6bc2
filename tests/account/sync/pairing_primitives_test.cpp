// The pairing's primitives against their published test vectors: X25519's
// scalar products and key exchange, HKDF-SHA-256's first case, AES-256-GCM's
// encryption vectors with and without associated data (and a tampered one),
// and the refusal of peer keys of low order.

#include "pairing_primitives.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kelvo/sync/planning.h"

namespace kelvo::sync::e2ee::primitives {
namespace {

// Checks the primitives by turning every input and output into text. Thin wrappers decode hex,
// call one primitive and return either the result as hex or the error's message, so successes and
// refusals fit one table with one expected string. The test fills that table with fixed cases,
// adds more from the GCM vectors and the low-order keys, and runs them all in a single loop at the
// end.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Takes two digits at a time. Empty text gives an empty vector, which the vectors without
  // plaintext or associated data depend on. The copy into a string is there because stoi does not
  // accept a view.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The hex must not decode to more bytes than a key holds, since the copy does not check the
// length. The 64-digit constants here fill the key exactly.
PublicKey key_of(std::string_view hex) {
  PublicKey key{};
  const auto bytes = from_hex(hex);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Each answer as hex, or as the error's text.
template <class T>
std::string answer(const Expected<T, AppError>& result) {
  // A refusal becomes its message, which cannot be mistaken for a result because results contain
  // only hex digits.
  if (!result) return result.error().message();
  // Chosen at compile time because secrets give their bytes through an accessor while the other
  // results are byte containers themselves. The branch not taken is not instantiated, so it need
  // not compile for that type.
  if constexpr (std::is_same_v<T, platform::SecretBytes>)
    return bytes_to_hex(result->bytes());
  else
    return bytes_to_hex(*result);
}

// Runs the same call the pairing's key agreement is built on, so its refusals of bad lengths and
// low-order keys can be tested with the helper that checks the scalar products.
std::string x25519(std::string_view scalar, std::string_view u) {
  return answer(x25519_shared_secret(from_hex(scalar), key_of(u)));
}

// The result is the ciphertext followed by the 16-byte tag, without the nonce. With no plaintext
// it is the tag alone, as in the first vector.
std::string gcm_seal(std::string_view key, std::string_view nonce, std::string_view associated,
                     std::string_view plain) {
  return answer(
      aes256_gcm_seal(from_hex(key), from_hex(nonce), from_hex(associated), from_hex(plain)));
}

// Expects the layout the sealing helper returns, ciphertext and then tag, with the nonce given
// separately.
std::string gcm_open(std::string_view key, std::string_view nonce, std::string_view associated,
                     std::string_view sealed) {
  return answer(
      aes256_gcm_open(from_hex(key), from_hex(nonce), from_hex(associated), from_hex(sealed)));
}

constexpr std::string_view kAlice =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kBob =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kAlicePublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobPublic =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// Both directions must arrive at this one value: Alice's secret with Bob's public key, and Bob's
// secret with Alice's.
constexpr std::string_view kAliceBobShared =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
// X25519 clears the low three bits of the scalar, making it a multiple of 8. A point whose order
// divides 8 therefore gives zero with whatever secret it is combined, so the peer's key alone
// decides this refusal.
constexpr std::string_view kLowOrder =
    "Encryption error: invalid Diffie-Hellman shared secret: low order or zero";
// One message for a wrong tag and for input too short to hold a tag, so the caller cannot tell the
// two apart.
constexpr std::string_view kOpenRefused = "Encryption error: sealed seed AEAD decryption failed";

// NIST's AES-256-GCM encryption vectors (96-bit nonce, 128-bit tag, count 0).
struct GcmVector {
  // Views are enough here because they refer to string literals, which live as long as the
  // program. Copies of a vector stay valid in the lambdas that capture it.
  std::string_view name, key, nonce, associated, plain, sealed;
};
// Where there is ciphertext, the last literal of each sealed value is the tag, joined to the text
// before it. The final vector has 51 bytes of plaintext, three blocks and 3 bytes, and 90 of
// associated data, five blocks and 10 bytes, so both need padding inside GCM.
const GcmVector kGcmVectors[] = {
    {"no data, no associated data",
     "b52c505a37d78eda5dd34f20c22540ea1b58963cf8e5bf8ffa85f9f2492505b4", "516c33929df5a3284ff463d7",
     "", "", "bdc1ac884d332457a1d2664f168c76f0"},
    {"one block, no associated data",
     "31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22", "0d18e06c7c725ac9e362e1ce",
     "", "2db5168e932556f8089a0622981d017d",
     "fa4362189661d163fcd6a56d8bf0405a"
     "d636ac1bbedd5cc3ee727dc2ab4a9489"},
    {"one block, one block of associated data",
     "92e11dcdaa866f5ce790fd24501f92509aacf4cb8b1339d50c9c1240935dd08b", "ac93a1a6145299bde902f21a",
     "1e0889016f67601c8ebea4943bc23ad6", "2d71bcfa914e4ac045b2aa60955fad24",
     "8995ae2e6df3dbf96fac7b7137bae67f"
     "eca5aa77d51d4a0a14d9c51e1da474ab"},
    {"partial blocks of both", "148579a3cbca86d5520d66c0ec71ca5f7e41ba78e56dc6eebd566fed547fe691",
     "b08a5ea1927499c6ecbfd4e0",
     "e4f963f015ffbb99ee3349bbaf7e8e8e6c2a71c230a48f9d59860a29091d2747e01a5ca572347e247d25f56ba7"
     "ae8e05cde2be3c97931292c02370208ecd097ef692687fecf2f419d3200162a6480a57dad408a0dfeb492e2c5d",
     "9d0b15fdf1bd595f91f8b3abc0f7dec927dfd4799935a1795d9ce00c9b879434420fe42c275a7cd7b39d638fb8"
     "1ca52b49dc41",
     "2097e372950a5e9383c675e89eea1c314f999159f5611344b298cda45e62843716f215f82ee663919c64002a5c"
     "198d7878fd3f"
     "adbecdb0d5c2224d804d2886ff9a5760"},
};

TEST(PairingPrimitivesTest, PublishedVectorsAndRefusals) {
  // The computation is stored and run later by the loop at the end. The source is an owned string
  // because some names are put together on the spot; the expected text is a view, so it must refer
  // to something that outlives the table, such as a literal or a constant.
  struct Case {
    std::string source;
    std::function<std::string()> computed;
    std::string_view expected;
  };
  std::vector<Case> cases = {
      {"RFC 7748 5.2, first scalar product",
       [] {
         return x25519("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                       "e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc");
       },
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // Its u has the top bit set, which X25519 ignores.
      {"RFC 7748 5.2, second scalar product",
       [] {
         // The coordinate is little-endian, so the top bit is in the last byte: 0x93 has to be
         // read as 0x13.
         return x25519("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                       "e52e2b49691047769a1e3394e37da934822ab8a627a856c8c0caa7a29a469442");
       },
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"RFC 7748 5.2, one iteration",
       [] {
         // The coordinate 9 is X25519's base point, so this product is also the public key of that
         // scalar.
         return x25519("0900000000000000000000000000000000000000000000000000000000000000",
                       "0900000000000000000000000000000000000000000000000000000000000000");
       },
       "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"},
      {"RFC 7748 6.1, Alice's public key",
       [] { return answer(x25519_public_key(from_hex(kAlice))); }, kAlicePublic},
      {"RFC 7748 6.1, Bob's public key", [] { return answer(x25519_public_key(from_hex(kBob))); },
       kBobPublic},
      {"RFC 7748 6.1, Alice's shared secret", [] { return x25519(kAlice, kBobPublic); },
       kAliceBobShared},
      {"RFC 7748 6.1, Bob's shared secret", [] { return x25519(kBob, kAlicePublic); },
       kAliceBobShared},
      {"RFC 5869 case 1",
       [] {
         // The arguments are the key material, the salt, the info and the length. SHA-256 gives 32
         // bytes a round, so 42 bytes need a second round, of which 10 bytes are kept.
         return answer(hkdf_sha256(from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                   from_hex("000102030405060708090a0b0c"),
                                   from_hex("f0f1f2f3f4f5f6f7f8f9"), 42));
       },
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"NIST GCM decryption vector whose tag fails",
       [] {
         // Input of full length, 16 bytes of ciphertext and 16 of tag, so that only the failed tag
         // can be the cause of the refusal.
         return gcm_open("9a0343f850a6427120f764789ffec6d237447b898fbf51d2182f065d3861497d",
                         "3deef6f453dd70d92143adcd", "dbb8226a624520863db6897017b2a4f8",
                         "e93165935ac18e3a2845d15fe31a9286f5fc50d18766bc3d9e16dd136d45816b");
       },
       kOpenRefused},
      {"a sealed text shorter than its tag",
       [] { return gcm_open(std::string(64, '0'), std::string(24, '0'), "", "00"); }, kOpenRefused},
      {"an X25519 secret of 31 bytes", [] { return x25519(std::string(62, '1'), kBobPublic); },
       "Encryption error: X25519 secret key wrong length"},
  };
  // Each vector gives three cases: sealing must produce the published bytes, opening them must
  // return the plaintext, and a changed tag must be refused.
  for (const auto& v : kGcmVectors) {
    const std::string name(v.name);
    cases.push_back({"NIST GCM seal, " + name,
                     [v] { return gcm_seal(v.key, v.nonce, v.associated, v.plain); }, v.sealed});
    // The vector is captured by copy because the loop is over when the lambda runs. For the vector
    // without plaintext a successful opening gives an empty string, which still differs from the
    // refusal's text.
    cases.push_back({"NIST GCM open, " + name,
                     [v] { return gcm_open(v.key, v.nonce, v.associated, v.sealed); }, v.plain});
    // One bit of the tag changed.
    cases.push_back({"NIST GCM open, tampered, " + name,
                     [v] {
                       auto sealed = from_hex(v.sealed);
                       // The tag comes last, so this changes the tag even where there is no
                       // ciphertext. In the first vector the final byte f0 becomes f1.
                       sealed.back() ^= 1;
                       return gcm_open(v.key, v.nonce, v.associated, bytes_to_hex(sealed));
                     },
                     kOpenRefused});
  }
  // Zero, one, the two points of order 8, p - 1, and p and p + 1 (zero and
  // one unreduced): each makes the shared secret zero.
  for (const std::string_view low_order :
       {"0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"})
    cases.push_back({"low-order peer " + std::string(low_order),
                     [low_order] { return x25519(kAlice, low_order); }, kLowOrder});

  // A failed expectation does not stop the loop, so one run reports every primitive that
  // disagrees, each with the name of its source.
  for (const auto& c : cases) EXPECT_EQ(c.computed(), c.expected) << c.source;
}

}  // namespace
}  // namespace kelvo::sync::e2ee::primitives
