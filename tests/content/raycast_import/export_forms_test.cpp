// Which form a file is taken for, and every fixed text, on files built here
// and by independent peers (Node's crypto and zlib, openssl enc, gzip).

#include <gtest/gtest.h>

#include <cstdlib>

#include "parse_helpers.h"
#include "temp_directory.h"

namespace kelvo::raycast_import::testing {
namespace {

using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// The whole outcome for a recognised export with nothing in it. It is compared as text, so the
// order of the keys counts as well as their values.
const std::string kEmptyX =
    R"({"source":"rayconfigX","snippets":[],"portals":[],"shortcuts":[],"aliases":[],"skipped":{"hotkeys":0,"aliases":0}})";

// Runs a shell command inside dir and returns 0 only when both the cd and the command succeed. The
// path is put in single quotes, so it may hold spaces but no single quote.
int run_in(const std::filesystem::path& dir, const std::string& command) {
  return std::system(("cd '" + dir.string() + "' && " + command).c_str());
}

// The rows fix the order of the checks as well as the texts: a container's header is read before a
// password is asked for, and the data of a wrapper is decoded before its encryption block is
// looked at.
TEST(RaycastExportForms, RecognitionAndFixedTexts) {
  // The one-byte IV would be refused once a password is given, but without one the parser asks for
  // the password first.
  const std::string encrypted_header = R"({"encryption":{"iv":"00","salt":""}})";
  // The size of a 16-byte IV plus one AES block, enough to be taken for an encrypted classic
  // export. At 33 bytes the rest is not a whole number of blocks, and the file is unrecognised.
  const std::string junk32(32, '\x05');
  // An unset password means none was given. The prefix form is for messages that end in text from
  // a JSON, hex or zlib decoder, which is not fixed here.
  struct Case {
    const char* label;
    std::string data;
    std::optional<std::string_view> password;
    std::string expected;  // whole text, or a prefix when it ends in ": "
  };
  // A container is 8 bytes of magic, a 4-byte length, the header and the payload, so eleven bytes
  // are one short of a length. In "length past end" the header claims 1000 bytes and 100 - 12 = 88
  // follow. Hex 7b7d is "{}": schema 1 reads it as it is, schema 2 expects compressed data and
  // fails. A schemaVersion that is text, negative or fractional is reported as 0. A payload of 5
  // bytes cannot hold the 16-byte GCM tag and counts as a wrong password.
  const std::vector<Case> cases = {
      {"magic only", "RAYCFG3\n", {}, "error Validation error: Truncated RAYCFG3 header"},
      {"eleven bytes", "RAYCFG3\nabc", {}, "error Validation error: Truncated RAYCFG3 header"},
      {"length past end",
       container(std::string(1000, ' '), "").substr(0, 100),
       {},
       "error Validation error: Truncated RAYCFG3 header"},
      {"length 0xFFFFFFFF",
       std::string("RAYCFG3\n\xFF\xFF\xFF\xFF{}", 14),
       {},
       "error Validation error: Truncated RAYCFG3 header"},
      {"no line feed", "RAYCFG3", {}, "error Validation error: Unrecognized Raycast export file"},
      {"empty header",
       container("", ""),
       {},
       "error Validation error: Invalid RAYCFG3 header JSON: "},
      {"clear container", container("{}", gzip(R"({"snippets":[]})")), {}, "ok " + kEmptyX},
      {"null encryption",
       container(R"({"encryption":null})", R"({"snippets":[]})"),
       {},
       "ok " + kEmptyX},
      {"gzip header", container(gzip("{}"), R"({"snippets":[]})"), {}, "ok " + kEmptyX},
      {"needs password", container(encrypted_header, "x"), {}, "passwordRequired"},
      {"no iv", container(R"({"encryption":{"salt":""}})", "x"), "pw",
       "error Validation error: rayconfig encryption block missing iv"},
      {"encryption not object", container(R"({"encryption":5})", "x"), "pw",
       "error Validation error: rayconfig encryption block missing iv"},
      {"odd iv", container(R"({"encryption":{"iv":"abc","salt":""}})", "x"), "pw",
       "error Validation error: Invalid iv encoding: Odd number of digits"},
      {"bad iv digit", container(R"({"encryption":{"iv":"zz","salt":""}})", "x"), "pw",
       "error Validation error: Invalid iv encoding: "},
      {"8-byte iv", container(R"({"encryption":{"iv":"0011223344556677","salt":""}})", "x"), "pw",
       "error Validation error: Unsupported rayconfig IV length: 8"},
      {"short payload",
       container(R"({"encryption":{"iv":"001122334455667788990011","salt":"00"}})", "short"), "pw",
       "wrongPassword"},
      {"payload not JSON",
       container("{}", "nope"),
       {},
       "error Validation error: Invalid rayconfig categories: "},
      {"categories not object",
       container("{}", "[]"),
       {},
       "error Validation error: Invalid rayconfig categories: expected JSON object"},
      {"schema 3",
       R"({"schemaVersion":3,"data":""})",
       {},
       "error Validation error: Unsupported rayconfig schema version: 3"},
      {"schema text",
       R"({"schemaVersion":"1","data":""})",
       {},
       "error Validation error: Unsupported rayconfig schema version: 0"},
      {"schema negative",
       R"({"schemaVersion":-1,"data":""})",
       {},
       "error Validation error: Unsupported rayconfig schema version: 0"},
      {"schema fraction",
       R"({"schemaVersion":1.5,"data":""})",
       {},
       "error Validation error: Unsupported rayconfig schema version: 0"},
      {"data number",
       R"({"schemaVersion":1,"data":5})",
       {},
       "error Validation error: rayconfig has no data payload"},
      {"v2 plain JSON",
       R"({"schemaVersion":2,"data":"7b7d"})",
       {},
       "error Validation error: Failed to decompress rayconfig: "},
      {"v1 empty data",
       R"({"schemaVersion":1,"data":""})",
       {},
       "error Validation error: Invalid rayconfig categories: "},
      {"data decoded first",
       R"({"schemaVersion":1,"data":"zz","encryption":{}})",
       {},
       "error Validation error: Invalid rayconfig payload encoding: "},
      {"v1 clear", R"({"schemaVersion":1,"data":"7b7d"})", {}, "ok " + kEmptyX},
      {"data without version",
       R"({"data":"7b7d"})",
       {},
       "error Validation error: Unrecognized Raycast export file"},
      {"empty array",
       "[]",
       {},
       R"(ok {"source":"snippetsJson","snippets":[],"portals":[],"shortcuts":[],"aliases":[],"skipped":{"hotkeys":0,"aliases":0}})"},
      {"mixed array",
       R"([{"name":"a","text":"t"},{"name":"b","link":"l"}])",
       {},
       "error Validation error: JSON file is not a Raycast snippets or quicklinks export"},
      {"text and link",
       R"([{"name":"a","text":"t","link":"l"}])",
       {},
       R"(ok {"source":"snippetsJson","snippets":[{"name":"a","expansion":"t","pinned":false}],"portals":[],"shortcuts":[],"aliases":[],"skipped":{"hotkeys":0,"aliases":0}})"},
      {"quicklinks",
       R"([{"name":"a","link":"https://x/{query}"}])",
       {},
       "ok "
       "{\"source\":\"quicklinksJson\",\"snippets\":[],\"portals\":[{\"name\":\"a\",\"url\":"
       "\"https://x/"
       "{query}\",\"icon\":\"\xF0\x9F\x94\x97\"}],\"shortcuts\":[],\"aliases\":[],\"skipped\":{"
       "\"hotkeys\":0,\"aliases\":0}}"},
      {"classic wins",
       R"({"builtin_package_snippets":{},"snippets":[]})",
       {},
       R"(ok {"source":"rayconfigClassic","snippets":[],"portals":[],"shortcuts":[],"aliases":[],"skipped":{"hotkeys":0,"aliases":0}})"},
      {"string", "\"str\"", {}, "error Validation error: Unrecognized Raycast export file"},
      {"gzip of junk",
       gzip("not json"),
       {},
       "error Validation error: Unrecognized rayconfig contents: "},
      {"bad gzip",
       std::string("\x1F\x8B") + "garbage",
       {},
       "error Validation error: Failed to decompress rayconfig: "},
      {"32 bytes", junk32, {}, "passwordRequired"},
      {"32 bytes with password", junk32, "pw", "wrongPassword"},
      {"33 bytes",
       std::string(33, '\x05'),
       {},
       "error Validation error: Unrecognized Raycast export file"},
      {"plain with password", R"({"schemaVersion":1,"data":"7b7d"})", "pw", "ok " + kEmptyX},
  };
  for (const Case& c : cases) {
    const std::string got = outcome_text(c.data, c.password);
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.expected)) << c.label << ": " << got;
    else
      EXPECT_EQ(got, c.expected) << c.label;
  }
}

// 12 and 16 bytes are the lengths that open in the peers' test below. This one takes their
// neighbours, along with none, one and far more.
TEST(RaycastExportForms, IvsOfOtherLengthsAreRefusedWithTheirLength) {
  for (const std::size_t length : {0u, 1u, 11u, 13u, 15u, 17u, 32u, 1000u}) {
    const std::string iv(length * 2, 'a');
    const std::string header = R"({"encryption":{"iv":")" + iv + R"(","salt":"00"}})";
    EXPECT_EQ(outcome_text(container(header, std::string(64, 'x')), "pw"),
              "error Validation error: Unsupported rayconfig IV length: " + std::to_string(length));
  }
}

TEST(RaycastExportForms, GzipBombsAndOversizedFilesAreRefused) {
  // 300 MiB of zeros shrink to well under 1 MiB, so the bomb passes the 64 MiB limit on the file
  // and has to be stopped by the 256 MiB limit on what it unpacks to.
  const std::string bomb = gzip(std::string(300u << 20, '\0'));
  EXPECT_TRUE(outcome_text(bomb).starts_with(
      "error Validation error: Failed to decompress rayconfig: more than 256 MiB"))
      << outcome_text(bomb);
  // One byte past the limit. The error names the size and not the blank contents, so the size is
  // checked before the form.
  const std::string huge((64u << 20) + 1, ' ');
  EXPECT_EQ(outcome_text(huge),
            "error Validation error: Raycast export file is larger than 64 MiB");
}

// The peers' files: Node writes the GCM container (12- and 16-byte IVs, gzip
// header and payload) and the encrypted wrapper; openssl enc the classic file.
TEST(RaycastExportForms, FilesMadeByPeersOpen) {
  // Needs node, openssl, gzip, xxd and sha256sum on the PATH; the status of each run is asserted,
  // so a missing tool fails the test instead of skipping it.
  TempDir work;
  // The key is scrypt of the password and a 16-byte salt. Salt and IV are random, so the files
  // differ from run to run while the expected outcome does not. c12.bin has a clear header and a
  // gzip payload; c16.bin turns that round, with a gzip header, an IV in upper-case hex and a
  // plain payload. The containers carry the GCM tag at the end of the payload, the wrapper in its
  // own authTag field.
  const std::string script = R"(
const crypto = require('crypto'), zlib = require('zlib'), fs = require('fs');
const pw = 'correct horse';
function gcm(plain, ivLength) {
  const salt = crypto.randomBytes(16), iv = crypto.randomBytes(ivLength);
  const key = crypto.scryptSync(pw, salt, 32, {N: 16384, r: 8, p: 1});
  const c = crypto.createCipheriv('aes-256-gcm', key, iv);
  const ct = Buffer.concat([c.update(plain), c.final()]);
  return {salt: salt.toString('hex'), iv: iv.toString('hex'), ct, tag: c.getAuthTag()};
}
function container(header, payload) {
  const length = Buffer.alloc(4); length.writeUInt32LE(header.length);
  return Buffer.concat([Buffer.from('RAYCFG3\n'), length, header, payload]);
}
const doc = JSON.stringify({snippets: {snippets: [{title: 'Hi', text: 'Hi {clipboard}!'}]}});
let e = gcm(zlib.gzipSync(doc), 12);
fs.writeFileSync('c12.bin', container(Buffer.from(JSON.stringify({encryption: {iv: e.iv, salt: e.salt}})),
                                      Buffer.concat([e.ct, e.tag])));
e = gcm(Buffer.from(doc), 16);
fs.writeFileSync('c16.bin', container(zlib.gzipSync(JSON.stringify({encryption: {iv: e.iv.toUpperCase(), salt: e.salt}})),
                                      Buffer.concat([e.ct, e.tag])));
e = gcm(zlib.gzipSync(doc), 12);
fs.writeFileSync('wrapper.json', JSON.stringify({schemaVersion: 2, data: e.ct.toString('hex'),
                                                 encryption: {iv: e.iv, salt: e.salt, authTag: e.tag.toString('hex')}}));
)";
  write_file(work / "make.js", script);
  ASSERT_EQ(run_in(work.path(), "node make.js"), 0);
  // One text serves for all three files: title becomes name, and {clipboard} is rewritten as
  // {Clipboard Text}.
  const std::string hi =
      R"(ok {"source":"rayconfigX","snippets":[{"name":"Hi","expansion":"Hi {Clipboard Text}!","pinned":false}],"portals":[],"shortcuts":[],"aliases":[],"skipped":{"hotkeys":0,"aliases":0}})";
  for (const char* file : {"c12.bin", "c16.bin", "wrapper.json"}) {
    const std::string data = read_file(work / file);
    EXPECT_EQ(outcome_text(data, "correct horse"), hi) << file;
    EXPECT_EQ(outcome_text(data, "wrong"), "wrongPassword") << file;
    EXPECT_EQ(outcome_text(data), "passwordRequired") << file;
  }

  // The fields exercise the conversions: {cursor} is dropped from the text, alias becomes keyword,
  // pinned 1 becomes true, and 2024-01-01T00:00:00Z becomes 1704067200000 milliseconds since 1970.
  // The quicklink's uuid turns into raycastId, and it gets an icon although it names none.
  const std::string classic =
      R"({"builtin_package_snippets":{"snippets":[{"name":"S","text":"{cursor}x","alias":"s","pinned":1,"createdAt":"2024-01-01T00:00:00Z"}]},"builtin_package_quicklinks":{"quicklinks":[{"name":"Q","url":"https://q","uuid":"u1"}]}})";
  write_file(work / "classic.json", classic);
  // The password's SHA-256 is the key; the second IV begins with the gzip magic.
  const std::string key_hex = "$(printf %s 'pw' | sha256sum | cut -c1-64)";
  // A file that opens with 1f 8b looks like gzip at first sight, so recognition may not rest on
  // those two bytes alone.
  for (const char* iv : {"00112233445566778899aabbccddeeff", "1f8b2233445566778899aabbccddeeff"}) {
    // With -K and -iv openssl writes bare ciphertext, with no salt header. The file is the 16 IV
    // bytes, put back from hex by xxd, followed by that ciphertext.
    ASSERT_EQ(run_in(work.path(),
                     "gzip -c classic.json > classic.gz && openssl enc -aes-256-cbc -K " + key_hex +
                         " -iv " + iv + " -in classic.gz -out body && printf '" + iv +
                         "' | xxd -r -p > classic.rayconfig && cat body >> classic.rayconfig"),
              0);
    const std::string data = read_file(work / "classic.rayconfig");
    EXPECT_EQ(
        outcome_text(data, "pw"),
        "ok {\"source\":\"rayconfigClassic\",\"snippets\":[{\"name\":\"S\",\"keyword\":\"s\","
        "\"expansion\":\"x\",\"pinned\":true,\"createdAt\":1704067200000.0}],\"portals\":[{"
        "\"raycastId\":\"u1\",\"name\":\"Q\",\"url\":\"https://q\",\"icon\":\"\xF0\x9F\x94\x97\"}],"
        "\"shortcuts\":[],\"aliases\":[],\"skipped\":{\"hotkeys\":0,\"aliases\":0}}")
        << iv;
    // CBC carries no tag, so a wrong key shows only as bad padding or as plaintext that does not
    // unpack; both have to end as a wrong password.
    EXPECT_EQ(outcome_text(data, "other"), "wrongPassword") << iv;
    EXPECT_EQ(outcome_text(data), "passwordRequired") << iv;
  }
  // Decrypted right but not a classic configuration.
  write_file(work / "other.json", R"({"snippets":[]})");
  ASSERT_EQ(run_in(work.path(),
                   "gzip -c other.json > other.gz && openssl enc -aes-256-cbc -K " + key_hex +
                       " -iv 00112233445566778899aabbccddeeff -in other.gz -out body && "
                       "printf 00112233445566778899aabbccddeeff | xxd -r -p > other.rayconfig && "
                       "cat body >> other.rayconfig"),
            0);
  // The password was right and the document is valid JSON, so this is an error about the contents
  // and not wrongPassword.
  EXPECT_EQ(outcome_text(read_file(work / "other.rayconfig"), "pw"),
            "error Validation error: Unrecognized rayconfig contents");
  // The classic plain file is gzip of the JSON.
  ASSERT_EQ(run_in(work.path(), "gzip -c classic.json > plain.rayconfig"), 0);
  // Only the start is compared, since the same classic.json was checked in full above; no password
  // is needed in this form.
  EXPECT_TRUE(outcome_text(read_file(work / "plain.rayconfig"))
                  .starts_with("ok {\"source\":\"rayconfigClassic\""));
}

}  // namespace
}  // namespace kelvo::raycast_import::testing
