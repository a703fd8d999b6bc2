// Hostile and damaged archives are refused with their own message, and the
// import writes nothing: the data directory and a sibling tree stay as they were.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "archive_test_support.h"
#include "kelvo/bootstrap/startup_report.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/profile_archive/profile_archive.h"
#include "zip_builder.h"

namespace kelvo::profile_archive::testing {
namespace {

using zip::testing::build_zip;
using zip::testing::deflated;
using zip::testing::RawEntry;
using zip::testing::run_in;
using zip::testing::stored;

// Builds archives that are malformed, misleading or oversized and checks that the import refuses
// each for the expected reason, with accepted ones beside them to show where the line runs. Most
// tests write an archive with write_archive and compare the text that detail_of takes from the
// refusal; a few call the import directly or look at the error's kind. Around every test the
// fixture records the names in the data directory and the full state of a sibling folder, and
// compares both at the end.
const std::string kManifestText = R"({"formatVersion": 1})";

// The application's own stores change their contents as it runs; what an
// import could add is a name.
std::set<std::string> names_in(const std::filesystem::path& root) {
  std::set<std::string> names;
  for (const auto& [name, node] : snapshot(root)) names.insert(name);
  return names;
}

class HostileImport : public ::testing::Test {
 protected:
  // The order matters: the names are recorded only after the start-up's clean-up has ended, or its
  // marker would look like a file the import had added.
  void SetUp() override {
    write_bytes(work_ / "sibling/keep.txt", "sibling");
    wait_for_config_cleanup();
    data_before_ = names_in(data_dir(app_));
    sibling_before_ = snapshot(work_ / "sibling");
  }
  void TearDown() override {
    EXPECT_EQ(names_in(data_dir(app_)), data_before_);
    EXPECT_EQ(snapshot(work_ / "sibling"), sibling_before_);
  }

  // The start-up's clean-up leaves its marker in the data folder when it ends.
  void wait_for_config_cleanup() {
    const auto report = app_.app().state().try_get<bootstrap::StartupReport>();
    // Without a start-up report there is nothing to wait for.
    if (!report) return;
    // After ten seconds the wait ends without failing the test, so a clean-up that hangs cannot
    // hang the tests as well.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const auto status = report->status("cli_config_cleanup");
      // A task the report does not know, or one that is no longer starting, ends the wait at once.
      if (!status || status->state != bootstrap::StartState::Starting) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The text of the refusal. A null error gives "", which matches none of the messages the tests
  // expect.
  std::string detail_of(const std::filesystem::path& archive) {
    const kelvo::Json error = app_.refused("import_profile", {{"filePath", archive.string()}});
    return error.is_null() ? "" : error["developerDetail"].get<std::string>();
  }
  // Returns the path, so a call can stand directly inside detail_of. A name used again overwrites
  // the earlier archive.
  std::filesystem::path write_archive(const std::string& name, const std::vector<RawEntry>& entries,
                                      const zip::testing::ArchiveOptions& options = {}) {
    write_bytes(work_ / name, build_zip(entries, options));
    return work_ / name;
  }

  TestApp app_;
  TempDir work_;
  std::set<std::string> data_before_;
  Tree sibling_before_;
};

TEST_F(HostileImport, UnsafeNamesAndNameRules) {
  const auto manifest = stored("manifest.json", kManifestText);
  // A ".." part is refused wherever it stands, even in "a/../b", which would stay inside the
  // folder: the name is judged by its parts, not by where it leads. A single dot is refused here
  // only at the start.
  for (const std::string name :
       {"/etc/passwd", "../x", "a/../b", "./a", "assets/../../x", "assets/..", "sibling/../../x"}) {
    const auto archive = write_archive("n.zip", {manifest, stored(name, "{}")});
    EXPECT_EQ(detail_of(archive),
              "Validation error: Archive entry '" + name + "' contains an unsafe path")
        << name;
  }
  // These names are odd but accepted: a dot in the middle, a doubled slash, an empty name, and a
  // name with backslashes, which do not count as separators, so its ".." is not a part of its own.
  const auto accepted = write_archive(
      "ok.zip", {manifest, stored("a/./b", "1"), stored("a//c", "2"), stored("a\\..\\d", "3"),
                 stored("", "4"), stored("assets/", ""), stored("dir/", "")});
  const kelvo::Json contents = app_.ok("import_profile", {{"filePath", accepted.string()}});
  // The entries come back in the archive's order, with the empty name after the others and not
  // sorted first. "dir/" is treated as a category with empty text, while "assets/" goes to the
  // asset paths.
  EXPECT_EQ(contents["category_files"].dump(),
            R"({"a/./b":"1","a//c":"2","a\\..\\d":"3","":"4","dir/":""})");
  EXPECT_EQ(contents["asset_paths"], kelvo::Json::array({"assets/"}));

  // In UTF-8 the byte EF opens a sequence of three, but a plain "v" follows, so the name cannot be
  // decoded.
  const auto latin1 = write_archive("l.zip", {manifest, stored("assets/na\xEFve", "")});
  EXPECT_EQ(detail_of(latin1),
            "Extension error: Invalid filename encoding: attempted to convert non-UTF8 bytes to a "
            "string/str");
}

TEST_F(HostileImport, RepeatsLinksAndMissingManifest) {
  const auto manifest = stored("manifest.json", kManifestText);
  // The second manifest is refused even though its text differs; neither the first nor the last
  // one wins.
  EXPECT_EQ(detail_of(write_archive("twice.zip", {manifest, stored("manifest.json", "{}")})),
            "Validation error: Archive entry 'manifest.json' appears more than once");
  EXPECT_EQ(detail_of(write_archive("twice2.zip",
                                    {manifest, stored("a.json", "1"), stored("a.json", "2")})),
            "Validation error: Archive entry 'a.json' appears more than once");
  EXPECT_EQ(detail_of(write_archive("none.zip", {stored("a.json", "{}")})),
            "Validation error: Archive missing manifest.json");
  // The byte FF does not occur in UTF-8 at all, so the text is refused and not repaired with
  // replacement characters.
  EXPECT_EQ(detail_of(write_archive("binary.zip", {manifest, stored("a.json", "\xFF\xFE")})),
            "Extension error: Entry a.json is not valid UTF-8: invalid UTF-8 sequence");

  write_bytes(work_ / "src/manifest.json", kManifestText);
  std::filesystem::create_symlink("/etc/passwd", work_ / "src/evil.json");
  // With -y zip stores the link itself, not the contents of the file it points to.
  ASSERT_EQ(run_in(work_ / "src", "zip -q -y ../link.zip manifest.json evil.json"), 0);
  EXPECT_EQ(detail_of(work_ / "link.zip"),
            "Validation error: Archive entry 'evil.json' is a symbolic link");
}

TEST_F(HostileImport, DamagedArchives) {
  const auto manifest = deflated("manifest.json", kManifestText);
  RawEntry corrupt = deflated("a.json", "{\"a\": 1}");
  // Only the recorded checksum is changed. The data still decompresses, so nothing but the
  // comparison of checksums can catch this.
  corrupt.crc32 ^= 0xFFFF;
  const std::string detail = detail_of(write_archive("crc.zip", {manifest, corrupt}));
  EXPECT_TRUE(detail.starts_with("IO error: a.json: CRC-32 mismatch")) << detail;

  const std::string good = build_zip({manifest, stored("a.json", "{}")});
  write_bytes(work_ / "good.zip", good);
  // The undamaged archive must import first; otherwise the refusals of its damaged copies would
  // prove nothing.
  ASSERT_TRUE(app_.ok("import_profile", {{"filePath", (work_ / "good.zip").string()}}).is_object());
  // The second local header names another method than its central record.
  std::string disagreeing = good;
  // The search starts at 4 to pass over the first local header, whose signature stands at 0.
  const std::size_t second = disagreeing.find("PK\x03\x04", 4);
  ASSERT_NE(second, std::string::npos);
  // The method field lies 8 bytes into a local header. The entry is stored, method 0, and now
  // claims 8, which is deflate.
  disagreeing[second + 8] = 8;
  write_bytes(work_ / "local.zip", disagreeing);
  EXPECT_TRUE(
      detail_of(work_ / "local.zip").starts_with("Extension error: Failed to open entry a.json: "))
      << detail_of(work_ / "local.zip");

  // An empty file, a cut inside the first local header, one at the middle, and one that takes a
  // single byte off the end record.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, good.size() / 2, good.size() - 1}) {
    write_bytes(work_ / "cut.zip", good.substr(0, cut));
    EXPECT_TRUE(detail_of(work_ / "cut.zip").starts_with("Extension error: Failed to open ZIP: "))
        << cut << ": " << detail_of(work_ / "cut.zip");
  }
  write_bytes(work_ / "text.kelvo", "plain text, not an archive");
  EXPECT_TRUE(detail_of(work_ / "text.kelvo").starts_with("Extension error: Failed to open ZIP: "));
  const kelvo::Json missing =
      app_.refused("import_profile", {{"filePath", (work_ / "absent").string()}});
  // A file that cannot be opened is an I/O failure, told apart from a file that opens but is not a
  // ZIP archive.
  EXPECT_EQ(missing["kind"], "io_failure");

  write_bytes(work_ / "src/big.json", std::string(200'000, 'x'));
  write_bytes(work_ / "src/manifest.json", kManifestText);
  // With -s zip writes a split archive, and the refusal names that as the reason.
  ASSERT_EQ(run_in(work_ / "src", "zip -q -s 64k ../split.zip manifest.json big.json"), 0);
  EXPECT_TRUE(detail_of(work_ / "split.zip")
                  .starts_with("Extension error: Failed to open ZIP: spanned or split"))
      << detail_of(work_ / "split.zip");
}

// Sets a little-endian field of the end record, `offset` bytes into it.
void set_end_field(std::string& archive, std::size_t offset, std::uint32_t value, int bytes) {
  // Takes the last signature in the file and assumes there is one. Text that holds the signature
  // must therefore be appended after the field is set, not before.
  const std::size_t at = archive.rfind("PK\x05\x06") + offset;
  // Low byte first: the value 0x0102 in two bytes is written as 02 01.
  for (int i = 0; i < bytes; ++i) archive[at + i] = static_cast<char>(value >> (8 * i));
}

TEST_F(HostileImport, CutAnywhereOrPointingElsewhere) {
  const std::string good =
      build_zip({deflated("manifest.json", kManifestText), deflated("a.json", R"({"a": [1, 2]})"),
                 stored("assets/x.bin", "xyz")});
  // Every prefix is refused whole: nothing of what it still holds comes back.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    write_bytes(work_ / "cut.zip", good.substr(0, cut));
    // Calls unpack_archive directly, without going through the command, once for each length from
    // 0 to one byte short of the whole.
    auto contents = unpack_archive(work_ / "cut.zip");
    ASSERT_FALSE(contents) << cut;
    EXPECT_EQ(contents.error().kind(), "extension_failure") << cut;
  }

  struct Case {
    std::string label;
    std::string archive;
    std::string detail;  // a prefix of the refusal; "" when it reads as the good one
  };
  std::string past_end = good;
  // Offset 16 of the end record says where the central directory starts; here that is 100 bytes
  // beyond the end of the file.
  set_end_field(past_end, 16, static_cast<std::uint32_t>(good.size() + 100), 4);
  std::string too_large = good;
  // Offset 12 is the size of the central directory. Entries stand before it, so a directory as
  // long as the whole file cannot fit.
  set_end_field(too_large, 12, static_cast<std::uint32_t>(good.size()), 4);
  std::string with_comment = good;
  const std::string garbage = "\x01\xFFPK\x05\x06 not an end record, only its signature";
  // Offset 20 is the length of the comment. It is set before the text is added, because afterwards
  // the search in set_end_field would find the signature inside the comment. A reader that
  // searches from the end meets that false signature first and has to go on to the real one.
  set_end_field(with_comment, 20, static_cast<std::uint32_t>(garbage.size()), 2);
  with_comment += garbage;
  const std::vector<Case> cases = {
      {"directory past the end", past_end, "Extension error: Failed to open ZIP: "},
      {"directory larger than the file", too_large, "Extension error: Failed to open ZIP: "},
      // Bytes after the end record, as some tools leave them, do not hide it.
      {"garbage after the end record", good + std::string(300, '\xEE'), ""},
      {"a comment of garbage holding the signature", with_comment, ""},
  };
  for (const Case& c : cases) {
    write_bytes(work_ / "case.zip", c.archive);
    if (c.detail.empty()) {
      const kelvo::Json contents =
          app_.ok("import_profile", {{"filePath", (work_ / "case.zip").string()}});
      // The text comes back exactly as stored, blanks included, since without a password the
      // document is not written anew.
      EXPECT_EQ(contents["category_files"]["a.json"], R"({"a": [1, 2]})") << c.label;
      EXPECT_EQ(contents["asset_paths"], kelvo::Json::array({"assets/x.bin"})) << c.label;
    } else {
      const std::string got = detail_of(work_ / "case.zip");
      EXPECT_TRUE(got.starts_with(c.detail)) << c.label << ": " << got;
    }
  }
}

TEST_F(HostileImport, BombsAndEntryCounts) {
  const auto manifest = stored("manifest.json", kManifestText);
  // A gigabyte declared: refused before anything is decompressed.
  RawEntry bomb = deflated("zeros.json", std::string(1 << 20, '0'));
  // 1 << 30 bytes are 1024 MiB, four times the limit, though the data really holds only 1 MiB. The
  // declared size alone is enough for the refusal.
  bomb.uncompressed_size = 1ull << 30;
  EXPECT_EQ(detail_of(write_archive("bomb.zip", {manifest, bomb})),
            "Validation error: Archive documents expand to more than 256 MiB");
  // Declared small, expanding large: held to the declared size.
  RawEntry liar = deflated("zeros.json", std::string(1 << 20, '0'));
  // Ten bytes are declared and 1,048,576 come out. The total of declared sizes stays far below the
  // limit, so this has to be caught while decompressing.
  liar.uncompressed_size = 10;
  EXPECT_TRUE(
      detail_of(write_archive("liar.zip", {manifest, liar})).starts_with("IO error: zeros.json: "));

  std::vector<RawEntry> many = {manifest};
  // The entries are empty, so their number is the only ground for refusal: 200,000 and the
  // manifest make 200,001. That is more than the 65,535 a plain end record can count, hence
  // zip64_end.
  for (int i = 0; i < 200'000; ++i) many.push_back(stored("assets/" + std::to_string(i), ""));
  const std::string many_detail = detail_of(write_archive("many.zip", many, {.zip64_end = true}));
  EXPECT_TRUE(
      many_detail.starts_with("Extension error: Failed to open ZIP: archive has 200001 entries"))
      << many_detail;
  // 70,000 tiny categories need the ZIP64 end records, which the export writes.
  kelvo::Json tiny = kelvo::Json::array();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 70'000; ++i)
    tiny.push_back(category("c" + std::to_string(i) + ".json", "{}"));
#pragma GCC diagnostic pop
  const auto archive = work_ / "tiny.kelvo";
  ASSERT_TRUE(app_.ok("export_profile", export_args(archive, tiny)).is_string());
  const kelvo::Json contents = app_.ok("import_profile", {{"filePath", archive.string()}});
  // Import and export agree beyond the 16-bit count: a number cut to 16 bits would leave 70,000
  // entries at about 4,500.
  EXPECT_EQ(contents["category_files"].size(), 70'000u);
  EXPECT_EQ(contents["category_files"]["c69999.json"], "{}");
}

TEST_F(HostileImport, PasswordWalkRefusesNonJsonAndDeepDocuments) {
  const auto manifest =
      stored("manifest.json", R"({"encryptionSalt": "MDEyMzQ1Njc4OWFiY2RlZg=="})");
  // A folder entry has empty text. Without a password it passes through unread, but with one each
  // category is parsed as JSON, and "" is not JSON.
  const auto archive = write_archive("dir.zip", {manifest, stored("dir/", "")});
  EXPECT_EQ(app_.ok("import_profile", {{"filePath", archive.string()}})["category_files"]["dir/"],
            "");
  const kelvo::Json error =
      app_.refused("import_profile", {{"filePath", archive.string()}, {"password", "pw"}});
  EXPECT_EQ(error["kind"], "json_failure");
  // The brackets balance, so the text is well-formed JSON and only its depth of 100,000 is at
  // fault. It must end as an ordinary error and not exhaust the stack.
  const auto deep = write_archive(
      "deep.zip",
      {manifest, stored("d.json", std::string(100'000, '[') + std::string(100'000, ']'))});
  EXPECT_EQ(
      app_.refused("import_profile", {{"filePath", deep.string()}, {"password", "pw"}})["kind"],
      "json_failure");
  // Nothing in it is sealed, yet with a password the document is parsed and written anew: the keys
  // come out sorted and the text indented by two.
  const auto plain = write_archive("plain.zip", {manifest, stored("p.json", R"({"b":1,"a":2})")});
  EXPECT_EQ(app_.ok("import_profile",
                    {{"filePath", plain.string()}, {"password", "pw"}})["category_files"]["p.json"],
            "{\n  \"a\": 2,\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace kelvo::profile_archive::testing
