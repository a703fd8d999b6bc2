/*
 * Tests field encryption and the HMAC-SHA256 helper. A field is the text "enc:v1:" followed by
 * Base64, whose first 12 bytes are the nonce. The tests cover round trips, nonce reuse, the exact
 * error texts and the cipher state kept between calls. A Node script serves as an independent
 * second implementation, so a mistake made alike in encrypt and decrypt would still show.
 */
#include "kelvo/storage/crypto/cipher.h"

#include <optional>
#include <set>
#include <thread>

#include "child_process.h"
#include "kelvo/base/base64.h"
#include "kelvo/storage/crypto/hmac.h"

namespace kelvo::storage::crypto {
namespace {

using Key = std::array<std::uint8_t, 32>;

// Byte i is seed + 7i, so seed 1 gives 1, 8, 15 and so on, and the small seeds used here differ in
// every byte.
Key key_of(std::uint8_t seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// This is a view, not a copy, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One text looks like an encrypted field itself and must still be encrypted like any other; the
// last is long enough to need many cipher blocks.
const std::vector<std::string> kPlaintexts = {
    "", "hello", "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC",
    "a field that itself says enc:v1:AAAA", std::string(100000, 'z')};

TEST(CipherTest, RoundTripsAndNeverRepeatsAField) {
  const Key key = key_of(1);
  for (const auto& text : kPlaintexts) {
    SCOPED_TRACE(text.substr(0, 40));
    auto field = cipher::encrypt(text, key);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->rfind("enc:v1:", 0), 0u);
    // Base64 turns each started group of three bytes into four characters. "hello" gives 12 + 5 +
    // 16 = 33 bytes, 11 groups, 44 characters, and 51 with the prefix.
    EXPECT_EQ(field->size(), 7 + (12 + text.size() + 16 + 2) / 3 * 4);
    auto again = cipher::encrypt(text, key);
    // The same text under the same key must differ each time, since each field gets its own nonce.
    EXPECT_NE(*field, *again);
    auto plain = cipher::decrypt(*field, key);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, text);
  }
  EXPECT_EQ(cipher::encrypt("", key)->size(), 7u + 40u);
}

// One sealer over many fields, across its nonce draws: every field opens, no nonce repeats.
TEST(CipherTest, ASealerNeverRepeatsANonce) {
  const Key key = key_of(3);
  cipher::Sealer sealer(key);
  std::set<std::string> nonces;
  for (int i = 0; i < 1200; ++i) {
    const std::string text = kPlaintexts[i % kPlaintexts.size()];
    auto field = sealer.seal(text);
    ASSERT_TRUE(field);
    // Twelve bytes fill whole Base64 groups, so these characters hold nothing of the bytes after
    // the nonce.
    nonces.insert(field->substr(7, 16));  // 12 bytes: the first 16 Base64 characters
    auto plain = cipher::decrypt(*field, key);
    ASSERT_TRUE(plain) << i;
    ASSERT_EQ(*plain, text);
  }
  EXPECT_EQ(nonces.size(), 1200u);
}

TEST(CipherTest, RefusesBadFieldsWithTheirTexts) {
  const Key key = key_of(1);
  const std::string good = *cipher::encrypt("secret text", key);
  std::string tampered = good;
  // Index 26 lies past the 7 prefix and 16 nonce characters. Swapping in another valid Base64
  // character keeps the field decodable, so the refusal comes from opening it, not from decoding.
  tampered[26] = tampered[26] == 'A' ? 'B' : 'A';     // inside the ciphertext
  std::string unpadded = *cipher::encrypt("x", key);  // 29 bytes: one '=' of padding
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.pop_back();
  // Twenty bytes pass the length check and fail on opening, whereas the three bytes of "AAAA"
  // below are reported as too short.
  const std::string short_sealed = "enc:v1:" + base64_encode(std::vector<std::uint8_t>(20, 1));
  // Encryption takes any bytes; the UTF-8 check comes on decryption, after the field has opened
  // under the right key.
  const std::string not_utf8 = *cipher::encrypt("\xFF\xFE ok", key);

  struct Case {
    std::string field;
    Key key;
    std::string text;  // the whole display text, or its beginning when it ends in ": "
  };
  const std::string wrong =
      "Encryption error: Decryption failed \u2014 wrong key or tampered ciphertext";
  const Case cases[] = {
      {good, key_of(2), wrong},
      {tampered, key, wrong},
      {short_sealed, key, wrong},
      {"enc:v1", key, "Encryption error: Missing enc:v1: prefix"},
      {"plain legacy text", key, "Encryption error: Missing enc:v1: prefix"},
      {"enc:v1:AAAA", key, "Encryption error: Ciphertext too short"},
      {"enc:v1:%%%%", key, "Encryption error: Base64 decode failed: "},
      {unpadded, key, "Encryption error: Base64 decode failed: "},
      {not_utf8, key, "Encryption error: UTF-8 decode failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto result = cipher::decrypt(c.field, c.key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().variant(), StorageError::Variant::Encryption);
    // These messages go on with details from the decoder, so only their beginning is fixed.
    if (c.text.ends_with(": "))
      EXPECT_EQ(result.error().message().rfind(c.text, 0), 0u) << result.error().message();
    else
      EXPECT_EQ(result.error().message(), c.text);
  }
}

// Decryption keeps a prepared cipher per thread: a change of key, and a
// field that failed, must not leak into the next field opened.
TEST(CipherTest, OpensEachFieldWithItsOwnKeyWhateverCameBefore) {
  const Key a = key_of(1), b = key_of(2);
  const std::string of_a = *cipher::encrypt("sealed with a", a);
  const std::string of_b = *cipher::encrypt("sealed with b", b);
  std::string tampered = of_a;
  tampered[26] = tampered[26] == 'A' ? 'B' : 'A';
  struct Step {
    const std::string* field;
    const Key* key;
    std::optional<std::string> opens_to;  // nothing: refused
  };
  // Both keys meet the other's field, and a good field follows each refusal, so a key or a failed
  // state left over from the step before would show up as a wrong outcome.
  const Step steps[] = {
      {&of_a, &a, "sealed with a"}, {&of_b, &a, std::nullopt},     {&of_a, &a, "sealed with a"},
      {&of_b, &b, "sealed with b"}, {&tampered, &a, std::nullopt}, {&of_a, &a, "sealed with a"},
      {&of_a, &b, std::nullopt},    {&of_b, &b, "sealed with b"},
  };
  auto run_steps = [&] {
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      auto plain = cipher::decrypt(*steps[i].field, *steps[i].key);
      ASSERT_EQ(plain.has_value(), steps[i].opens_to.has_value());
      if (plain) {
        EXPECT_EQ(*plain, *steps[i].opens_to);
      }
    }
  };
  run_steps();
  // A new thread has no prepared cipher yet, so the same steps also run from a fresh start. The
  // join comes before the locals that the steps point to go away.
  std::thread other(run_steps);
  other.join();
}

TEST(CipherTest, NodeCryptoReadsOurFieldsAndWritesFieldsWeRead) {
  const Key key = key_of(9);
  // Without the variable the script is looked up from the current directory, which then has to be
  // the source root.
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : ".") + "/tests/libs/storage/interop/field_cipher.js";
  for (const auto& text : kPlaintexts) {
    SCOPED_TRACE(text.substr(0, 40));
    const auto ours = *cipher::encrypt(text, key);
    // The key travels as a hex argument and the field on standard input. The script answers in
    // Base64, so empty and non-ASCII texts can be compared exactly.
    const auto read = storage::testing::run_child({"node", script, "decrypt", hex(key)}, ours);
    ASSERT_EQ(read.exit_code, 0);
    EXPECT_EQ(read.out, base64_encode(bytes_of(text)));

    const auto written = storage::testing::run_child({"node", script, "encrypt", hex(key)},
                                                     base64_encode(bytes_of(text)));
    ASSERT_EQ(written.exit_code, 0);
    // The script's output is decrypted just as it was printed, with nothing trimmed.
    auto plain = cipher::decrypt(written.out, key);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, text);
  }
}

TEST(HmacTest, MatchesPublishedVectors) {
  const std::string long_key(131, '\xaa');
  struct Case {
    std::string key, data, expected;
  };
  // The 131 byte keys exceed the 64 byte block of SHA-256, so HMAC hashes them first. The last
  // case covers empty data.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"key", "", "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(hex(hmac::hmac_sha256(bytes_of(c.key), bytes_of(c.data))), c.expected);
  }
}

}  // namespace
}  // namespace kelvo::storage::crypto
