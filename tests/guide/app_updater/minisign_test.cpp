// Bundle signatures against independent signers: Debian's minisign (its
// default prehashed form and its legacy one, with a throw-away key) and
// hand-made signatures (python3-cryptography) for what minisign never makes.

#include <gtest/gtest.h>

#include <cstdio>

#include "command_output.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "minisign.h"
#include "temp_directory.h"

namespace kelvo::app_updater::minisign {
namespace {

using kelvo::testing::command_output;
using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// The size is passed along with the pointer, so zero bytes inside the text are encoded like the
// others.
std::string base64_of(const std::string& text) {
  return kelvo::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Minisign, AcceptsWhatTheMinisignToolSignsInBothFormsAndNothingAltered) {
  TempDir dir;
  write_file(dir / "bundle", std::string(100'000, 'k') + "end");
  // -W makes a key without a password, so neither this command nor the signing below stops at a
  // prompt. ASSERT is used because nothing after it can work without the key pair.
  ASSERT_EQ(std::system(("minisign -G -W -p " + (dir / "pub").string() + " -s " +
                         (dir / "sec").string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  // What gets encoded is the whole public key file, its comment line included, so the key text is
  // base64 inside base64.
  const auto key = parse_public_key_base64(base64_of(read_file(dir / "pub")));
  ASSERT_TRUE(key) << key.error();
  // An empty option gives the tool's default prehashed form and -l the legacy one. Both rounds use
  // the same bundle.minisig, so it is parsed afresh in each.
  for (const std::string legacy : {"", " -l"}) {
    SCOPED_TRACE(legacy.empty() ? "prehashed" : "legacy");
    ASSERT_EQ(std::system(("minisign -S" + legacy + " -s " + (dir / "sec").string() + " -m " +
                           (dir / "bundle").string() + " -t 'version:1.2.3' >/dev/null 2>&1")
                              .c_str()),
              0);
    const auto signature = parse_signature(read_file(dir / "bundle.minisig"));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, legacy.empty());
    EXPECT_TRUE(names_version(signature->trusted_comment, "1.2.3"));
    EXPECT_TRUE(verify_file(*key, *signature, dir / "bundle"));

    // The change is made to a copy in memory. The file on disk stays as it was signed, which lets
    // the tool's own check at the end of the round succeed.
    std::string altered = read_file(dir / "bundle");
    altered[500] ^= 1;
    EXPECT_FALSE(verify_bytes(*key, *signature, altered));
    EXPECT_FALSE(verify_bytes(*key, *signature, altered.substr(0, altered.size() - 1)));
    // The same file as the peer saw it.
    EXPECT_NE(command_output("minisign -V -p " + (dir / "pub").string() + " -m " +
                             (dir / "bundle").string())
                  .find("Signature and comment signature verified"),
              std::string::npos);
  }
}

TEST(Minisign, RefusesHandMadeSignaturesThatAreWrongInOneWay) {
  TempDir dir;
  const std::string bundle = "#!/bin/sh\necho stub\n";
  write_file(dir / "bundle", bundle);
  const auto forged = kelvo::Json::parse(
      command_output("python3 " KELVO_FORGE_MINISIGN " " + (dir / "bundle").string() + " 1.2.3"));
  const auto key = parse_public_key_base64(forged["pubkey"].get<std::string>());
  ASSERT_TRUE(key) << key.error();
  const auto& signatures = forged["signatures"];
  // Three separate answers are expected for each signature: whether its text parses, whether it
  // matches key and bundle, and whether its trusted comment names the version.
  struct Case {
    const char* name;
    bool parses;
    bool verifies;
    bool names_version;
  };
  // other_version parses and verifies, and only names_version turns it down: a good signature
  // alone does not tell which release was signed, so a caller needs both checks. unknown_algorithm
  // already ends at the parser.
  for (const Case& c :
       {Case{"prehashed", true, true, true}, Case{"legacy", true, true, true},
        Case{"other_key_id", true, false, true}, Case{"bad_global", true, false, true},
        Case{"unknown_algorithm", false, false, true}, Case{"other_version", true, true, false}}) {
    SCOPED_TRACE(c.name);
    const auto signature = parse_signature(signatures[c.name].get<std::string>());
    ASSERT_EQ(signature.has_value(), c.parses);
    // There is nothing to verify after a refused parse, so the last two columns of such a case are
    // not looked at.
    if (!signature) continue;
    EXPECT_EQ(verify_file(*key, *signature, dir / "bundle").has_value(), c.verifies);
    EXPECT_EQ(names_version(signature->trusted_comment, "1.2.3"), c.names_version);
  }
}

TEST(Minisign, MalformedFilesAreRefusedWithAReason) {
  const std::string good_line = "RWQBAgMEBQYHCA" + std::string(42, 'A');
  // The fifth text decodes to 42 bytes, the right size for a key (2 for the algorithm, 8 for the
  // key id, 32 for the key), but it begins with "xx" instead of "Ed". Length alone must not be
  // enough.
  for (const std::string& text :
       {std::string(), std::string("untrusted comment: x\n"), std::string(10'000, 'A'),
        std::string("untrusted comment: x\nnot base64!\n"),
        std::string("untrusted comment: x\n") + base64_of(std::string(42, 'x')) + "\n",
        std::string("a\nb\nc\n")}) {
    EXPECT_FALSE(parse_public_key(text)) << text.substr(0, 40);
  }
  // A signature line holds 74 bytes (2 + 8 + 64) and the global signature 64. The fourth text has
  // both sizes right but a wrong prefix on its third line; the last one has a global signature of
  // 63 bytes. Its CRLF line ends are not the reason, since the text accepted below has them too.
  for (const std::string& text :
       {std::string(), std::string("untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n"),
        std::string(20'000, '\n'),
        "untrusted comment: x\n" + base64_of("Ed" + std::string(72, 'x')) + "\nnot trusted: t\n" +
            base64_of(std::string(64, 'g')) + "\n",
        "untrusted comment: x\r\n" + base64_of("Ed" + std::string(72, 'x')) +
            "\r\ntrusted comment: t\r\n" + base64_of(std::string(63, 'g')) + "\r\n"}) {
    EXPECT_FALSE(parse_signature(text)) << text.substr(0, 40);
  }
  // Line ends of either kind are accepted.
  EXPECT_TRUE(parse_signature("untrusted comment: x\r\n" + base64_of("ED" + std::string(72, 'x')) +
                              "\r\ntrusted comment: version:1\r\n" +
                              base64_of(std::string(64, 'g')) + "\r\n"));
}

TEST(Minisign, TheTrustedCommentNamesTheVersionAsAWholeWord) {
  // The version must be a whole word, or the whole rest of a word after "version:". So 1.2.3 is
  // not found in 1.2.30, in 1.2.3-rc.1 or behind "kelvo-". An empty version matches nothing, not
  // even the bare label "version:".
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"version:1.2.3", "1.2.3", true},
      {"timestamp:1 file:kelvo 1.2.3", "1.2.3", true},
      {"version:1.2.30", "1.2.3", false},
      {"version:1.2.3-rc.1", "1.2.3", false},
      {"kelvo-1.2.3", "1.2.3", false},
      {"", "1.2.3", false},
      {"version:", "", false},
  };
  for (const auto& [comment, version, named] : cases)
    EXPECT_EQ(names_version(comment, version), named) << comment;
}

}  // namespace
}  // namespace kelvo::app_updater::minisign
