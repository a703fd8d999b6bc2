// The wrap-key derivation and the recovery phrase against published vectors
// and independent peers: the argon2 CLI, python3-argon2 with
// python3-cryptography, and python3-mnemonic.

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "kelvo/base/base64.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/crypto/kdf.h"
#include "kelvo/storage/crypto/mnemonic.h"

namespace kelvo::storage::crypto {
namespace {

using testing::run_child;

// An absolute path, so that PATH does not choose the interpreter and with it the installed
// modules.
constexpr const char* kPython = "/usr/bin/python3";

// Writes the high half of each byte first, in lower case, so 0x0d becomes "0d"; this is the form
// the argon2 CLI and Python's hex() print, which lets the tests compare strings.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The span points into the caller's text without copying it, so the text must outlive it.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

// Removes line ends from the end only; the CLI closes its hex output with one.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// libargon2's context API with secret and associated data gives RFC 9106's
// Argon2id answer: the library under derive_wrap_key is the reference one.
TEST(SeedKdfTest, Rfc9106Argon2idVectorThroughTheLibrary) {
  // The context takes raw pointers and separate lengths, so the sizes here must match the pwdlen,
  // saltlen, secretlen and adlen set below. The secret and associated data are why this test calls
  // the library directly: derive_wrap_key takes neither.
  std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  std::array<std::uint8_t, 32> tag{};
  argon2_context context{};
  context.out = tag.data();
  context.outlen = tag.size();
  context.pwd = password.data();
  context.pwdlen = 32;
  context.salt = salt.data();
  context.saltlen = 16;
  context.secret = secret.data();
  context.secretlen = 8;
  context.ad = ad.data();
  context.adlen = 12;
  context.t_cost = 3;
  // Argon2 needs at least 8 KiB a lane, so 32 is the least that four lanes allow.
  context.m_cost = 32;
  context.lanes = 4;
  context.threads = 4;
  context.version = ARGON2_VERSION_13;
  ASSERT_EQ(argon2_ctx(&context, Argon2_id), ARGON2_OK);
  EXPECT_EQ(hex_of(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// The argon2 CLI derives the same key for passphrases, salts and costs.
TEST(SeedKdfTest, MatchesTheArgon2Cli) {
  struct Case {
    std::string passphrase, salt;
    // Listed as memory in KiB, passes, lanes: {1024, 2, 4} is 1024 KiB, two passes and four lanes.
    kdf::Costs costs;
  };
  // The cases include the smallest memory for one lane (8 KiB), salts of exactly 8 bytes and of
  // more than 32, and a passphrase with multi-byte UTF-8.
  const std::vector<Case> cases = {
      {"correct horse battery staple", "saltsalt", {65536, 3, 1}},
      {"p", "eightchr", {8, 1, 1}},
      {"gr\xC3\xBC\xC3\x9F dich \xE6\x97\xA5\xE6\x9C\xAC",
       "a salt of more than 32 characters ....",
       {1024, 2, 4}},
      {std::string(120, 'p'), "0123456789abcdef0123456789abcdef", {256, 5, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.salt);
    auto key = kdf::derive_wrap_key(c.passphrase, text_bytes(c.salt), c.costs);
    ASSERT_TRUE(key) << key.error().message();
    // The passphrase goes to standard input without a line end, since the CLI would hash that too.
    // -k takes KiB as derive_wrap_key does, where -m would take a power of two, and -r prints the
    // bare hex.
    const auto cli = run_child(
        {"argon2", c.salt, "-id", "-t", std::to_string(c.costs.passes), "-k",
         std::to_string(c.costs.memory_kib), "-p", std::to_string(c.costs.lanes), "-l", "32", "-r"},
        c.passphrase);
    ASSERT_EQ(cli.exit_code, 0);
    EXPECT_EQ(hex_of(key->bytes()), trimmed(cli.out));
  }
}

// The checks in their order: the salt first, then each cost.
TEST(SeedKdfTest, RefusesSaltsAndCostsInOrder) {
  struct Case {
    std::size_t salt_size;
    kdf::Costs costs;
    std::string message;
  };
  // Most cases also break a later rule, so the message shows which check came first. The lane
  // product must not be computed in 32 bits: 536870912 lanes need 8 * 536870912 = 4294967296 KiB,
  // one more than the memory given, but the product would wrap to 0. In the last case 16777216
  // lanes need only 134217728 KiB, so the memory passes and the lane limit refuses.
  const std::vector<Case> cases = {
      {7, {0, 0, 0}, "Validation error: salt must be at least 8 bytes"},
      {8, {7, 0, 0}, "Encryption error: argon2 params: memory cost is too small"},
      {8, {31, 0, 4}, "Encryption error: argon2 params: memory cost is too small"},
      // 8 KiB a lane is checked before the passes and lanes.
      {8,
       {4294967295u, 0, 536870912u},
       "Encryption error: argon2 params: memory cost is too small"},
      {8, {64, 0, 1}, "Encryption error: argon2 params: time cost is too small"},
      {8, {64, 1, 0}, "Encryption error: argon2 params: not enough threads"},
      {8, {4294967295u, 1, 16777216u}, "Encryption error: argon2 params: too many threads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto key =
        kdf::derive_wrap_key("a passphrase", std::vector<std::uint8_t>(c.salt_size, 1), c.costs);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), c.message);
  }
  // One step over each limit is refused with the other costs low; all three exactly at their
  // limits are accepted together.
  EXPECT_FALSE(kdf::check_service_costs({kdf::kMaxMemoryCostKib + 1, 1, 1}));
  EXPECT_FALSE(kdf::check_service_costs({8, kdf::kMaxPasses + 1, 1}));
  EXPECT_FALSE(kdf::check_service_costs({8, 1, kdf::kMaxLanes + 1}));
  EXPECT_TRUE(kdf::check_service_costs({kdf::kMaxMemoryCostKib, kdf::kMaxPasses, kdf::kMaxLanes}));
}

// A seed wrapped here opens in Python (python3-argon2's hash_secret_raw over
// a 32-byte salt, then AES-GCM), and one Python wraps opens here.
TEST(SeedKdfTest, WrappedSeedsOpenInPythonAndBack) {
  const auto salt = random_bytes(32);
  const auto seed = random_bytes(32);
  const std::string passphrase = "twelve chars or more \xE2\x80\x94 \xE3\x80\x80 mixed";
  // The script repeats these costs as literals, so a change here must be made there too.
  const kdf::Costs costs{1024, 2, 1};
  auto key = kdf::derive_wrap_key(passphrase, salt, costs);
  ASSERT_TRUE(key);
  auto wrapped = cipher::encrypt(base64_encode(seed), key->bytes());
  ASSERT_TRUE(wrapped);
  // The script reads its input by line, not by word, because the passphrase contains spaces. A
  // wrapped value is "enc:v1:" and then base64 of a 12-byte nonce followed by the ciphertext with
  // its tag. It prints the seed it opened, a new seed, and that new seed wrapped under the same
  // key.
  const std::string script = R"(
import sys, base64, os
from argon2.low_level import hash_secret_raw, Type
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
passphrase, salt_hex, wrapped = sys.stdin.read().split('\n')[:3]
key = hash_secret_raw(passphrase.encode(), bytes.fromhex(salt_hex), time_cost=2, memory_cost=1024,
                      parallelism=1, hash_len=32, type=Type.ID, version=19)
blob = base64.b64decode(wrapped[len('enc:v1:'):])
print(AESGCM(key).decrypt(blob[:12], blob[12:], None).decode())
nonce = os.urandom(12)
other = base64.b64encode(os.urandom(32))
print(other.decode())
print('enc:v1:' + base64.b64encode(nonce + AESGCM(key).encrypt(nonce, other, None)).decode())
)";
  const auto peer =
      run_child({kPython, "-c", script}, passphrase + "\n" + hex_of(salt) + "\n" + *wrapped + "\n");
  ASSERT_EQ(peer.exit_code, 0);
  // Keeps only lines closed by a line end; print closes each of the three.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::string line;
    for (const char c : peer.out) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], base64_encode(seed));
  auto opened = cipher::decrypt(lines[2], key->bytes());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, lines[1]);
}

// Gives 24 words, the length for a 32-byte seed: 256 seed bits and 8 checksum bits make 264, or 24
// groups of 11. The last word carries 3 seed bits and the whole checksum, so it differs from the
// repeated ones.
std::string repeated(std::string_view word, std::string_view last) {
  std::string out;
  for (int i = 0; i < 23; ++i) (out += word) += ' ';
  return out += last;
}

TEST(MnemonicTest, PublishedVectors) {
  struct Case {
    std::uint8_t fill;
    std::string phrase;
  };
  // With a constant fill the words repeat after at most eight, since 8 * 11 = 88 bits are 11 whole
  // bytes. For 0xff each full group is 2047, the last word of the list, "zoo".
  const std::vector<Case> cases = {
      {0x00, repeated("abandon", "art")},
      {0x7f,
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
       "worth useful legal winner thank year wave sausage worth title"},
      {0x80,
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount "
       "doctor acoustic avoid letter advice cage absurd amount doctor acoustic bless"},
      {0xff, repeated("zoo", "vote")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    const std::vector<std::uint8_t> seed(32, c.fill);
    auto phrase = mnemonic::encode(seed);
    ASSERT_TRUE(phrase);
    EXPECT_EQ(*phrase, c.phrase);
    auto decoded = mnemonic::decode(c.phrase);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->bytes().begin(), decoded->bytes().end()), seed);
  }
  // Eleven bits choose a word, so the list must hold 2^11 = 2048.
  EXPECT_EQ(mnemonic::english_words().size(), 2048u);
  EXPECT_EQ(mnemonic::english_words().front(), "abandon");
  EXPECT_EQ(mnemonic::english_words().back(), "zoo");
}

// python3-mnemonic encodes random seeds to the same phrases and decodes ours.
TEST(MnemonicTest, MatchesPythonMnemonicForRandomSeeds) {
  std::string input;
  std::vector<std::string> ours;
  for (int i = 0; i < 50; ++i) {
    const auto seed = random_bytes(32);
    input += hex_of(seed) + "\n";
    auto phrase = mnemonic::encode(seed);
    ASSERT_TRUE(phrase);
    ours.push_back(*phrase);
  }
  // A failed assert in the script ends it with a non-zero exit code, so the exit code check also
  // covers decoding. Phrases come back in input order, which the comparison below relies on.
  const std::string script = R"(
import sys
from mnemonic import Mnemonic
m = Mnemonic('english')
for line in sys.stdin.read().split():
    phrase = m.to_mnemonic(bytes.fromhex(line))
    assert bytes(m.to_entropy(phrase)).hex() == line
    print(phrase)
)";
  const auto peer = run_child({kPython, "-c", script}, input);
  ASSERT_EQ(peer.exit_code, 0);
  std::string expected;
  for (const auto& p : ours) expected += p + "\n";
  EXPECT_EQ(peer.out, expected);
}

// Some literals below are split after a hex escape because the escape would otherwise swallow a
// following letter such as B or b as another hex digit.
TEST(MnemonicTest, TypedPhrasesAndTheirErrors) {
  const std::string valid = repeated("abandon", "art");
  // One word here, 22 from the loop and a last one make 24. The separators mix tabs, line ends and
  // the ideographic space U+3000, and all must collapse to single spaces.
  std::string spaced = "\t ABANDON\u3000";
  for (int i = 0; i < 22; ++i) spaced += "Abandon \n ";
  spaced += "aRt\r\n";
  auto decoded = mnemonic::decode(spaced);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(mnemonic::normalize_phrase(spaced), valid);
  // Only ASCII capitals are lowered; other letters stay as typed.
  EXPECT_EQ(mnemonic::normalize_phrase("  \xC3\x80"
                                       "Bc\xE2\x80\x83 D  "),
            "\xC3\x80"
            "bc d");

  std::string ten_thousand;
  for (int i = 0; i < 10000; ++i) ten_thousand += "zoo\t";
  struct Case {
    std::string phrase;
    std::string message;
  };
  // The word count is checked before the words, and the words before the checksum. Counting does
  // not stop at 25, as the 10000 case shows, and unknown words are numbered from 0, so the last is
  // word 23.
  const std::vector<Case> cases = {
      {"", "Validation error: mnemonic must be exactly 24 words, got 0"},
      {valid.substr(valid.find(' ') + 1),
       "Validation error: mnemonic must be exactly 24 words, got 23"},
      {valid + " abandon", "Validation error: mnemonic must be exactly 24 words, got 25"},
      {ten_thousand, "Validation error: mnemonic must be exactly 24 words, got 10000"},
      {repeated("abandon", "zoo"),
       "Validation error: mnemonic decode: the mnemonic has an invalid checksum"},
      {"abandan " + valid.substr(valid.find(' ') + 1),
       "Validation error: mnemonic decode: mnemonic contains an unknown word (word 0)"},
      // A Cyrillic "а" looks like the Latin one.
      {repeated("abandon", "\xD0\xB0rt"),
       "Validation error: mnemonic decode: mnemonic contains an unknown word (word 23)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = mnemonic::decode(c.phrase);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
  }
  // Ten million letters without a space are a single word, which must be refused.
  EXPECT_FALSE(mnemonic::decode(std::string(10'000'000, 'a')));
  // One byte short of a 32-byte seed.
  EXPECT_FALSE(mnemonic::encode(std::vector<std::uint8_t>(31)));
}

}  // namespace
}  // namespace kelvo::storage::crypto
