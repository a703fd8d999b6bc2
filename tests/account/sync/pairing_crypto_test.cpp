// The pairing's cryptography against python3-cryptography as the other
// device: it seals a seed for our requester and opens our approver's seal,
// and computes the same fingerprints and confirmation words.

#include "e2ee/pairing_crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "e2ee/pairing_sessions.h"
#include "kelvo/base/base64.h"
#include "kelvo/sync/e2ee/mode.h"
#include "temp_directory.h"

namespace kelvo::sync::e2ee {
namespace {

// Plays the two roles of a pairing against a Python process, then tests the store that holds
// pairing sessions. The helper writes a script and its input to a temporary directory, runs the
// interpreter and returns what it printed; tests pass values both ways as base64 lines and compare
// the results. The prelude takes its labels from the C++ constants, so both sides derive keys and
// words from the same strings. The later tests need no Python: they cover refusals, and the
// store's lifetimes under a clock moved by hand.
std::string python(const std::string& script, const std::string& input) {
  kelvo::testing::TempDir dir;
  const auto path = dir.path() / "peer.py";
  const auto in = dir.path() / "in";
  // The input reaches the script through a file redirected to stdin, so neither the script text
  // nor the keys need shell quoting.
  for (const auto& [file, text] : {std::pair{path, script}, std::pair{in, input}}) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // Declared after the directory, so it is destroyed first: pclose waits for Python to end before
  // the files it reads go away. A null pipe is not passed to pclose and gives empty output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen(("/usr/bin/python3 " + path.string() + " < " + in.string()).c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  // Only stdout is returned, so a script that raises an exception shows up as missing lines, which
  // the callers notice by count or by comparison.
  return out;
}

// The peer's half of the pairing, with this build's labels.
const std::string kPeerPrelude = std::string(R"(
import sys, os, base64, hashlib
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes, serialization, hmac
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from mnemonic import Mnemonic
WORDS = Mnemonic('english').wordlist
PAIRING = b')") + std::string(kPairingKeyLabel) +
                                 R"('
FPRT = b')" + std::string(kFingerprintLabel) +
                                 R"('
CONF = b')" + std::string(kConfirmationLabel) +
                                 R"('
KCV = b')" + std::string(kKcvLabel) +
                                 R"('
def raw(pub): return pub.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
def key(own, other, req, app):
    return HKDF(hashes.SHA256(), 32, req + app, PAIRING).derive(own.exchange(X25519PublicKey.from_public_bytes(other)))
def six(d):
    n = int.from_bytes(d[:9], 'big') >> 6
    return ' '.join(WORDS[(n >> (11 * (5 - i))) & 2047] for i in range(6))
def kcv(seed):
    h = hmac.HMAC(seed, hashes.SHA256()); h.update(KCV); return h.finalize()
)";

// Covers both directions in turn. First Python is the approver and our code opens its seal, then
// our code is the approver and Python opens ours. Agreement in one direction alone would leave
// either the sealer or the opener unchecked against a foreign implementation.
TEST(PairingCryptoTest, APythonDeviceSealsForUsAndOpensOurSeal) {
  // Python approves our request: it seals a seed for our public key.
  auto requester = generate_keypair();
  ASSERT_TRUE(requester);
  // The two public keys, requester first and approver second, serve both as HKDF salt and as GCM
  // associated data, so a seal is bound to this pair of keys. The order of the six prints is the
  // order in which the lines are indexed below.
  const std::string approving = python(kPeerPrelude + R"(
req = base64.b64decode(sys.stdin.read().strip())
seed = os.urandom(32)
eph = X25519PrivateKey.generate()
app = raw(eph.public_key())
nonce = os.urandom(12)
sealed = nonce + AESGCM(key(eph, req, req, app)).encrypt(nonce, seed, req + app)
print(base64.b64encode(sealed).decode())
print(base64.b64encode(app).decode())
print(base64.b64encode(seed).decode())
print(base64.b64encode(kcv(seed)).decode())
print(six(hashlib.sha256(FPRT + req).digest()))
print(six(hashlib.sha256(CONF + req + app).digest()))
)",
                                       base64_encode(requester->public_key));
  // Python's print ends every line with a newline, the last one too, so the walk stops with the
  // position equal to the size and yields six entries, not an empty seventh.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < approving.size();) {
    const auto end = approving.find('\n', at);
    lines.push_back(approving.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << approving;
  // A 12-byte nonce, the 32-byte seed and a 16-byte tag make 60 bytes, which base64 turns into 80
  // characters without padding.
  EXPECT_EQ(lines[0].size(), 80u);
  const auto approver = decode_public_key(lines[1]);
  ASSERT_TRUE(approver);
  const auto kcv = base64_decode(lines[3]);
  // The opener is given the requester's secret but not its public key. Salt and associated data
  // both need that public key, so it has to be derived from the secret, and a wrong derivation
  // would fail the tag here.
  auto seed = open_sealed_seed_for_pairing(requester->secret.bytes(), *approver, lines[0], *kcv);
  ASSERT_TRUE(seed) << seed.error().message();
  EXPECT_EQ(base64_encode(seed->bytes()), lines[2]);
  EXPECT_EQ(compute_pairing_fingerprint(requester->public_key), lines[4]);
  EXPECT_EQ(compute_confirmation_words(requester->public_key, *approver), lines[5]);
  // The words hash the requester's key before the approver's. Swapping the two must change them,
  // or the roles would not be part of what the users compare.
  EXPECT_NE(compute_confirmation_words(*approver, requester->public_key), lines[5]);

  // We approve Python's request: it opens our seal and checks our key check value.
  const std::vector<std::uint8_t> our_seed(32, 0x5a);
  // Each run is a new process, so Python's private key is printed here and handed back on stdin to
  // the run that opens the seal.
  const std::string requesting = python(kPeerPrelude + R"(
mine = X25519PrivateKey.generate()
print(base64.b64encode(raw(mine.public_key())).decode(), flush=True)
secret = mine.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                            serialization.NoEncryption())
print(base64.b64encode(secret).decode())
)",
                                        "");
  const auto space = requesting.find('\n');
  const auto python_public = decode_public_key(requesting.substr(0, space));
  ASSERT_TRUE(python_public);
  auto sealed = seal_seed_for_pairing(our_seed, *python_public);
  ASSERT_TRUE(sealed);
  // Leaves out the newline between the two lines and the one at the end. A 32-byte key is 44
  // base64 characters, so the first newline is at 44 and the size is 90: the secret starts at 45
  // and has 90 - 44 - 2 = 44 characters.
  const std::string secret_b64 = requesting.substr(space + 1, requesting.size() - space - 2);
  // Base64 contains no spaces, so the four values can be joined with them and split again.
  // Python's assert comes before its print: a wrong key check value leaves the output empty and
  // fails the final comparison.
  const std::string opened =
      python(kPeerPrelude + R"(
secret_b64, sealed_b64, app_b64, kcv_b64 = sys.stdin.read().split()
mine = X25519PrivateKey.from_private_bytes(base64.b64decode(secret_b64))
req = raw(mine.public_key()); app = base64.b64decode(app_b64); blob = base64.b64decode(sealed_b64)
seed = AESGCM(key(mine, app, req, app)).decrypt(blob[:12], blob[12:], req + app)
assert kcv(seed) == base64.b64decode(kcv_b64)
print(seed.hex())
)",
             secret_b64 + " " + sealed->sealed + " " + base64_encode(sealed->approver_public_key) +
                 " " + base64_encode(compute_kcv(our_seed)));
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "5a";
  EXPECT_EQ(opened, expected + "\n");
}

// Starts from one valid seal and spoils one input per case, so each message can be tied to the
// check that raised it. The end of the test covers the small functions for keys, words and key
// check values at their limits.
TEST(PairingCryptoTest, RefusalsOfTheOpenerAndTheKeyAgreement) {
  const std::vector<std::uint8_t> seed(32, 7);
  auto requester = generate_keypair();
  ASSERT_TRUE(requester);
  auto sealed = seal_seed_for_pairing(seed, requester->public_key);
  ASSERT_TRUE(sealed);
  const auto kcv = compute_kcv(seed);
  auto blob = *base64_decode(sealed->sealed);
  auto flipped = blob;
  // Bytes 0 to 11 are the nonce, 12 to 43 the encrypted seed and 44 to 59 the tag. Byte 40 is
  // inside the encrypted seed, so the change is caught by the tag and not by a length check.
  flipped[40] ^= 1;
  // A well-formed key of the wrong device: the agreement succeeds but gives another AES key, so
  // the refusal comes from the AEAD.
  auto other = generate_keypair();
  struct Case {
    std::string sealed;
    PublicKey approver;
    std::vector<std::uint8_t> kcv;
    std::string message;
  };
  // The 27 bytes are one fewer than nonce and tag need together, 12 + 16 = 28. The case with an
  // empty key check value decrypts correctly and is refused only at the last step, where the value
  // is compared.
  const std::vector<Case> cases = {
      {"not base64!",
       sealed->approver_public_key,
       {kcv.begin(), kcv.end()},
       "Validation error: invalid base64 in sealed seed: "},
      {base64_encode(std::vector<std::uint8_t>(27)),
       sealed->approver_public_key,
       {kcv.begin(), kcv.end()},
       "Validation error: sealed seed payload is too short"},
      {base64_encode(flipped),
       sealed->approver_public_key,
       {kcv.begin(), kcv.end()},
       "Encryption error: sealed seed AEAD decryption failed"},
      {sealed->sealed,
       other->public_key,
       {kcv.begin(), kcv.end()},
       "Encryption error: sealed seed AEAD decryption failed"},
      {sealed->sealed,
       sealed->approver_public_key,
       {},
       "Validation error: pairing failed: decrypted seed does not match expected KCV"},
      {sealed->sealed,
       PublicKey{},
       {kcv.begin(), kcv.end()},
       "Encryption error: invalid Diffie-Hellman shared secret: low order or zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto opened =
        open_sealed_seed_for_pairing(requester->secret.bytes(), c.approver, c.sealed, c.kcv);
    ASSERT_FALSE(opened);
    // Compared as a prefix because the base64 message ends in a colon and goes on with a detail
    // that the table does not fix.
    EXPECT_TRUE(opened.error().message().starts_with(c.message)) << opened.error().message();
  }
  // Points of small order on Curve25519 give the same low-order refusal.
  for (const std::string hex :
       {"0100000000000000000000000000000000000000000000000000000000000000",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    PublicKey small_order{};
    for (std::size_t i = 0; i < 32; ++i)
      small_order[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // The table above reached this refusal through the opener; here it is the sealing side that
    // must refuse, before it gives out a seal under a predictable key.
    EXPECT_EQ(seal_seed_for_pairing(seed, small_order).error().message(),
              "Encryption error: invalid Diffie-Hellman shared secret: low order or zero")
        << hex;
  }
  // The base64 is valid each time, so the refusal rests on the length alone: empty, one byte short
  // of 32 and one byte over.
  for (const std::size_t size : {0u, 31u, 33u})
    EXPECT_FALSE(decode_public_key(base64_encode(std::vector<std::uint8_t>(size, 9))));

  // Nine bytes are 72 bits, of which the top 66 are used as six 11-bit indexes and the low 6 are
  // dropped. All zeros gives index 0 six times, the first word of the list.
  EXPECT_EQ(bits_66_to_bip39_words(std::vector<std::uint8_t>(9, 0)),
            "abandon abandon abandon abandon abandon abandon");
  // All ones gives 2047 six times, the last of the 2048 words.
  EXPECT_EQ(bits_66_to_bip39_words(std::vector<std::uint8_t>(9, 0xff)), "zoo zoo zoo zoo zoo zoo");
  // A correct value with its last byte cut off must not match: the length counts as well as the
  // bytes.
  EXPECT_FALSE(verify_kcv(seed, std::vector<std::uint8_t>(kcv.begin(), kcv.end() - 1)));
  EXPECT_TRUE(verify_kcv(seed, kcv));
}

TEST(PairingSessionStoreTest, SessionsLiveNineHundredSecondsFromTheirLastChange) {
  // The test keeps a handle on the clock it gives the store, so it can pass 900 seconds without
  // waiting.
  auto clock = std::make_shared<ManualClock>();
  PairingSessionStore store(clock);
  const auto pair = generate_keypair();
  // Builds a new secret for each insert, so the key pair keeps its own bytes for the next session.
  const auto secret = [&] {
    return platform::SecretBytes(
        std::vector<std::uint8_t>(pair->secret.bytes().begin(), pair->secret.bytes().end()));
  };
  store.insert_request("p1", secret(), pair->public_key);
  clock->advance(std::chrono::seconds(899));
  const auto requested = store.get("p1");
  ASSERT_TRUE(requested);
  EXPECT_EQ(std::get<RequestedPairing>(*requested).public_key, pair->public_key);
  // A still-requested session gives no seed to take, and is gone afterwards.
  EXPECT_FALSE(store.take_awaiting_confirmation("p1"));
  EXPECT_FALSE(store.get("p1"));

  store.insert_request("p2", secret(), pair->public_key);
  clock->advance(std::chrono::seconds(600));
  EXPECT_TRUE(store.set_awaiting_confirmation(
      "p2", platform::SecretBytes(std::vector<std::uint8_t>(32, 4)), "six words"));
  // This is 600 + 899 = 1499 seconds after the insert, so the session is still there only because
  // the change of state restarted its 900 seconds.
  clock->advance(std::chrono::seconds(899));
  const auto awaiting = store.get("p2");
  ASSERT_TRUE(awaiting);
  EXPECT_EQ(std::get<AwaitingConfirmation>(*awaiting).confirmation_words, "six words");
  // Exactly 900 seconds after the change the session is gone, so the limit itself counts as
  // expired. The read a second earlier did not extend its life.
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(store.get("p2"));

  store.insert_request("p3", secret(), pair->public_key);
  EXPECT_TRUE(store.set_awaiting_confirmation(
      "p3", platform::SecretBytes(std::vector<std::uint8_t>(32, 9)), "w"));
  // Removing an id the store does not hold has no effect on other sessions, as the take that
  // follows shows.
  store.remove("unknown");
  // Taking hands over the seed and drops the session in one call, so the seed can be taken once.
  const auto seed = store.take_awaiting_confirmation("p3");
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->bytes()[31], 9);
  EXPECT_FALSE(store.get("p3"));
}

// A poll opens the seed after reading the store; a cancel that came in
// between, or the expiry, is not undone by the poll's write.
TEST(PairingSessionStoreTest, APollsWriteDoesNotBringBackADroppedSession) {
  auto clock = std::make_shared<ManualClock>();
  PairingSessionStore store(clock);
  const auto pair = generate_keypair();
  const auto seed = [] { return platform::SecretBytes(std::vector<std::uint8_t>(32, 5)); };
  const auto secret = [&] {
    return platform::SecretBytes(
        std::vector<std::uint8_t>(pair->secret.bytes().begin(), pair->secret.bytes().end()));
  };
  store.insert_request("cancelled", secret(), pair->public_key);
  ASSERT_TRUE(store.get("cancelled"));  // the poll's read
  store.remove("cancelled");            // the cancel
  // The write changes a session that exists and never creates one; its false result tells the poll
  // that the session was dropped.
  EXPECT_FALSE(store.set_awaiting_confirmation("cancelled", seed(), "w"));
  EXPECT_FALSE(store.get("cancelled"));
  EXPECT_FALSE(store.take_awaiting_confirmation("cancelled"));

  store.insert_request("expired", secret(), pair->public_key);
  clock->advance(std::chrono::seconds(900));
  // No read comes between the expiry and this write, so the write has to check the age itself and
  // cannot rely on an earlier get to have dropped the session.
  EXPECT_FALSE(store.set_awaiting_confirmation("expired", seed(), "w"));
  EXPECT_FALSE(store.get("expired"));

  // Two polls that both opened the seed write the same session twice.
  store.insert_request("twice", secret(), pair->public_key);
  EXPECT_TRUE(store.set_awaiting_confirmation("twice", seed(), "w"));
  // The session is already awaiting confirmation at this second write, so the write must accept
  // that state as well as the requested one.
  EXPECT_TRUE(store.set_awaiting_confirmation("twice", seed(), "w"));
  EXPECT_EQ(std::get<AwaitingConfirmation>(*store.get("twice")).confirmation_words, "w");
}

}  // namespace
}  // namespace kelvo::sync::e2ee
