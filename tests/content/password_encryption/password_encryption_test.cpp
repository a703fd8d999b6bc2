// Sealed values against independent peers: Debian's argon2 CLI for the key,
// Python's cryptography AESGCM for the cipher; and every refusal's text.

#include "kelvo/password_encryption/password_encryption.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "kelvo/base/base64.h"

namespace kelvo::password_encryption {
namespace {

// Checks password-based sealing of text values against independent tools run through the shell. A
// password and salt give a 32-byte Argon2id key, and AES-256-GCM seals the text as
// "enc:aes256gcm:" followed by base64 of a 12-byte nonce, the ciphertext and a 16-byte tag. The
// tests compare keys and values as hex with what the argon2 and python3 commands print, then pin
// down the refusals. A command that cannot run leaves its output empty, which fails the
// comparison.
std::string capture(const std::string& command) {
  // The pipe is closed with pclose on every way out, which also waits for the command to end. The
  // deleter is not called if popen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> buffer{};
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
    out += buffer.data();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Room for two digits and the terminating NUL that snprintf writes.
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

std::string message(const AppError& error) { return error.message(); }

const std::string kSalt = "0123456789abcdef";

TEST(PasswordEncryption, KeyEqualsTheArgon2Cli) {
  struct Case {
    std::string password, salt;
  };
  // The shortest salt here has 8 bytes, the least that Argon2 accepts, and the last password holds
  // non-ASCII characters to show that its UTF-8 bytes are what gets hashed.
  for (const Case& c : {Case{"hunter2", "saltsalt"}, Case{"x", "0123456789abcdef"},
                        Case{"p\xC3\xA4ss w\xC3\xB6rd", "another salt of some length"}}) {
    auto key = derive_key(bytes_of(c.password), bytes_of(c.salt));
    ASSERT_TRUE(key) << message(key.error());
    // The options must match derive_key: Argon2id, 3 passes, 2^16 KiB (64 MiB) of memory, one lane
    // and 32 bytes of output, printed as bare hex. printf '%s' adds no newline, which would
    // otherwise become part of the password. Password and salt sit inside single quotes, so a case
    // must not contain one.
    const std::string expected = capture("printf '%s' '" + c.password + "' | argon2 '" + c.salt +
                                         "' -id -t 3 -m 16 -p 1 -l 32 -r");
    EXPECT_EQ(hex(key->bytes()), expected) << c.password;
  }
}

TEST(PasswordEncryption, SealedValuesOpenInPythonAndTheirsOpenHere) {
  auto key = derive_key(bytes_of("pw"), bytes_of(kSalt));
  ASSERT_TRUE(key);
  const std::string plain = "caf\xC3\xA9 \xF0\x9F\x98\x80 secret";
  auto sealed = encrypt_value(plain, bytes_of("pw"), bytes_of(kSalt));
  ASSERT_TRUE(sealed) << message(sealed.error());
  ASSERT_TRUE(sealed->starts_with("enc:aes256gcm:"));
  // Python drops the 14-character prefix, takes 12 bytes as the nonce and opens the rest with no
  // associated data. It prints the plain text as hex, a space, and then a value sealed under its
  // own fixed nonce.
  const std::string script =
      "import base64,sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "k=bytes.fromhex(sys.argv[1]); d=base64.b64decode(sys.argv[2][14:])\n"
      "sys.stdout.write(AESGCM(k).decrypt(d[:12], d[12:], None).hex()+' ')\n"
      "n=b'\\x01'*12\n"
      "sys.stdout.write('enc:aes256gcm:'+base64.b64encode(n+AESGCM(k).encrypt(n, "
      "'th\\u00e9irs'.encode(), None)).decode())\n";
  // The quoted 'PY' delimiter stops the shell from expanding the script, so its backslash escapes
  // reach Python intact.
  const std::string out = capture("python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" " +
                                  hex(key->bytes()) + " '" + *sealed + "'");
  // Neither hex nor base64 contains a space, so the first one separates the two results. Finding
  // none means that the script failed.
  const auto space = out.find(' ');
  ASSERT_NE(space, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, space), hex(bytes_of(plain)));
  auto theirs = decrypt_value(out.substr(space + 1), bytes_of("pw"), bytes_of(kSalt));
  ASSERT_TRUE(theirs) << message(theirs.error());
  EXPECT_EQ(*theirs, "th\xC3\xA9irs");
}

TEST(PasswordEncryption, RoundTripsAndFreshNonces) {
  ValueCipher cipher(bytes_of("pw"), bytes_of(kSalt));
  auto empty = cipher.encrypt("");
  ASSERT_TRUE(empty);
  // Empty text still carries a nonce and a tag: 12 + 16 = 28 bytes, which is 40 base64 characters,
  // plus the 14 of the prefix.
  EXPECT_EQ(empty->size(), 54u);
  auto first = cipher.encrypt("same");
  auto second = cipher.encrypt("same");
  ASSERT_TRUE(first && second);
  // A fresh nonce for each call makes equal texts seal differently, so sealed values cannot be
  // compared to find equal plain texts.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(cipher.decrypt(*empty).value(), "");
  EXPECT_EQ(cipher.decrypt(*first).value(), "same");
  EXPECT_EQ(cipher.decrypt(*second).value(), "same");
}

TEST(PasswordEncryption, RefusalsInTheirOrder) {
  auto sealed = encrypt_value("value", bytes_of("pw"), bytes_of(kSalt));
  ASSERT_TRUE(sealed);
  const std::string body = sealed->substr(14);
  std::string flipped = *sealed;
  // Position 20 lies in the base64 text of the nonce. The swapped letter keeps the base64 valid,
  // so the failure comes from the tag check and not from decoding.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  const std::string twelve = base64_encode(std::vector<std::uint8_t>(12, 7));
  const std::string twenty_seven = base64_encode(std::vector<std::uint8_t>(27, 7));
  // 29 bytes leave two over after groups of three, so the base64 ends in a single "=" that can be
  // cut off below.
  const std::string unpadded = "enc:aes256gcm:" + base64_encode(std::vector<std::uint8_t>(29, 1));
  ASSERT_TRUE(unpadded.ends_with("="));
  struct Case {
    std::string value, password, salt, expected;
  };
  const std::string wrong = "Encryption error: Decryption failed \u2014 wrong password?";
  const std::string short_salt = "Encryption error: Key derivation failed: salt is too short";
  // Bodies too short to hold a nonce get their own message. With 12 bytes (a nonce and nothing
  // else) or 27 (one less than nonce plus tag), the value fails like a wrong password. The prefix
  // is matched with regard to case, and a salt under 8 bytes fails in key derivation.
  for (const Case& c : {
           Case{"enc:aes256gcm:", "pw", kSalt, "Encryption error: Ciphertext too short"},
           Case{"enc:aes256gcm:" + twelve, "pw", kSalt, wrong},
           Case{"enc:aes256gcm:" + twenty_seven, "pw", kSalt, wrong},
           Case{"ENC:AES256GCM:" + body, "pw", kSalt,
                "Encryption error: Invalid encrypted field format"},
           Case{"enc:aes256", "pw", kSalt, "Encryption error: Invalid encrypted field format"},
           Case{*sealed, "other", kSalt, wrong},
           Case{*sealed, "pw", "fedcba9876543210", wrong},
           Case{flipped, "pw", kSalt, wrong},
           Case{*sealed, "pw", "", short_salt},
           Case{*sealed, "pw", "7 bytes", short_salt},
           // A malformed value is refused before any key is derived.
           Case{"not sealed at all", "pw", "", "Encryption error: Invalid encrypted field format"},
       }) {
    auto opened = decrypt_value(c.value, bytes_of(c.password), bytes_of(c.salt));
    ASSERT_FALSE(opened) << c.value;
    EXPECT_EQ(message(opened.error()), c.expected) << c.value;
  }
  // Decoding is strict: missing padding and a line break inside the text are both refused. The
  // rest of the message may vary, so just its start is compared.
  for (const std::string& bad : {unpadded.substr(0, unpadded.find('=')),
                                 "enc:aes256gcm:" + body.substr(0, 8) + "\n" + body.substr(8)}) {
    auto opened = decrypt_value(bad, bytes_of("pw"), bytes_of(kSalt));
    ASSERT_FALSE(opened);
    EXPECT_TRUE(message(opened.error()).starts_with("Encryption error: Base64 decode failed: "))
        << message(opened.error());
  }
  // Sealing derives the key in the same way, so a 5-byte salt is refused here with the same text
  // as when opening.
  auto refused = encrypt_value("x", bytes_of("pw"), bytes_of("short"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), short_salt);
}

}  // namespace
}  // namespace kelvo::password_encryption
