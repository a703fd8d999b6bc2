// What the export refuses, and that the destination is replaced whole or left
// as it was: never a partial archive, never a temporary file left behind.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive_test_support.h"

namespace kelvo::profile_archive::testing {
namespace {

// Runs the export command against a folder that already holds an archive, and checks both what it
// refuses and what it writes. The fixture puts these bytes at the destination before each test,
// and its refused() compares the whole folder before and after a failed export. Successful exports
// are read back through import_profile, and one also through Python's zipfile.
const std::string kEarlier = "an earlier archive";

class ProfileExport : public ::testing::Test {
 protected:
  void SetUp() override { write_bytes(destination_, kEarlier); }

  // The error of a refused export, the destination's folder unchanged but for `destination_`.
  kelvo::Json refused(const kelvo::Json& args) {
    // A temporary file left behind would show up as an extra name in the second snapshot.
    const Tree before = snapshot(work_.path());
    const kelvo::Json error = app_.refused("export_profile", args);
    EXPECT_EQ(snapshot(work_.path()), before);
    return error;
  }

  TestApp app_;
  TempDir work_;
  // Declared after work_ because its initialiser uses that folder; members are initialised in the
  // order of their declaration.
  std::filesystem::path destination_ = work_ / "out.kelvo";
};

TEST_F(ProfileExport, RefusalsLeaveTheDestinationAsItWas) {
  const kelvo::Json one = kelvo::Json::array({category("a.json", "{}")});
  // One refused export. A detail such as "JSON error: " ends in a blank and is compared as a
  // prefix, because the parser's own words follow; one without a final blank must match in full.
  struct Case {
    const char* label;
    kelvo::Json args;
    std::string detail;  // a prefix when it ends in a blank
  };
  // Its one value is listed as sensitive, so an export with a password needs a key, and with it a
  // usable salt. The two salt cases depend on this.
  const auto secret = kelvo::Json::array({category("a.json", R"({"k": "v"})", {"k"})});
  const std::vector<Case> cases = {
      {"manifest not JSON", export_args(destination_, one, "{nope"), "JSON error: "},
      {"document not JSON",
       export_args(destination_, kelvo::Json::array({category("a.json", "[1,")})), "JSON error: "},
      {"too deep",
       export_args(destination_,
                   kelvo::Json::array({category(
                       "a.json", std::string(100'000, '[') + std::string(100'000, ']'))})),
       "JSON error: "},
      {"no salt", export_args(destination_, secret, "{}", "pw"),
       "Encryption error: Key derivation failed: salt is too short"},
      {"short salt", export_args(destination_, secret, R"({"encryptionSalt": "c2hvcnQ="})", "pw"),
       "Encryption error: Key derivation failed: salt is too short"},
      {"absolute name", export_args(destination_, kelvo::Json::array({category("/etc/x", "{}")})),
       "Validation error: Archive entry '/etc/x' contains an unsafe path"},
      {"dot-dot name", export_args(destination_, kelvo::Json::array({category("a/../../x", "{}")})),
       "Validation error: Archive entry 'a/../../x' contains an unsafe path"},
      {"dot name", export_args(destination_, kelvo::Json::array({category("./a", "{}")})),
       "Validation error: Archive entry './a' contains an unsafe path"},
      {"repeated name",
       export_args(destination_,
                   kelvo::Json::array({category("a.json", "{}"), category("a.json", "{}")})),
       "Validation error: Archive entry 'a.json' is given twice"},
      {"second manifest",
       export_args(destination_, kelvo::Json::array({category("manifest.json", "{}")})),
       "Validation error: Archive entry 'manifest.json' is given twice"},
      {"missing asset",
       export_args(destination_, one, kManifest, nullptr,
                   kelvo::Json::array({{{"archive_path", "assets/x"},
                                        {"source_path", (data_dir(app_) / "none").string()}}})),
       "Extension error: Failed to read asset "},
      {"asset outside the data directory",
       export_args(destination_, one, kManifest, nullptr,
                   kelvo::Json::array({kelvo::Json::array({"assets/x", "/etc/hostname"})})),
       "Extension error: Failed to read asset /etc/hostname: not inside the application data "
       "directory"},
  };
  for (const Case& c : cases) {
    const kelvo::Json error = refused(c.args);
    const std::string detail = error["developerDetail"].get<std::string>();
    if (c.detail.ends_with(" "))
      EXPECT_TRUE(detail.starts_with(c.detail)) << c.label << ": " << detail;
    else
      EXPECT_EQ(detail, c.detail) << c.label;
    // Compares with the literal text as well, so a change made by an earlier case cannot pass as
    // the state before this one.
    EXPECT_EQ(read_file(destination_), kEarlier) << c.label;
  }
  // The parent folder does not exist and is not created for the caller. This is told by the
  // error's kind, not by its text.
  const kelvo::Json no_folder =
      app_.refused("export_profile", export_args(work_ / "no/such/x.kelvo", one));
  EXPECT_EQ(no_folder["kind"], "io_failure");
}

TEST_F(ProfileExport, AssetsComeFromRegularFilesInTheDataDirectory) {
  const auto assets = data_dir(app_) / "assets-src";
  // The length is given because the data holds a NUL byte, at which a plain C string would end:
  // four bytes for \x89PNG and three more make 7.
  write_bytes(assets / "icon.png", std::string("\x89PNG\0\1\2", 7));
  // The link lies in the data directory and points to a file that is accepted under its own name,
  // so being a link is the only ground left for refusing it.
  std::filesystem::create_symlink(assets / "icon.png", assets / "link.png");
  // An asset may come as a pair of archive path and source path, or as an object with those names,
  // as in the "missing asset" case above.
  const kelvo::Json good =
      kelvo::Json::array({kelvo::Json::array({"assets/icon.png", (assets / "icon.png").string()})});
  ASSERT_EQ(app_.ok("export_profile",
                    export_args(destination_, kelvo::Json::array(), kManifest, nullptr, good)),
            destination_.string());
  // The import returns the names of assets but not their bytes, so the bytes are checked in Python
  // below.
  const kelvo::Json contents = app_.ok("import_profile", {{"filePath", destination_.string()}});
  EXPECT_EQ(contents["asset_paths"], kelvo::Json::array({"assets/icon.png"}));
  EXPECT_TRUE(contents["category_files"].empty());
  // A reader that shares no code with the export opens the archive. A failed assert ends Python
  // with a non-zero status.
  EXPECT_EQ(
      run_python(work_.path(),
                 "import zipfile\nassert zipfile.ZipFile('out.kelvo').read('assets/icon.png') == "
                 "b'\\x89PNG\\x00\\x01\\x02'\n"),
      0);

  // The destination now holds the good archive and no longer kEarlier, so this is what the
  // refusals must leave in place.
  const std::string before = read_file(destination_);
  // A symbolic link and a directory: both exist inside the data directory, but neither is a
  // regular file.
  for (const auto& source : {assets / "link.png", assets}) {
    const kelvo::Json error = refused(
        export_args(destination_, kelvo::Json::array(), kManifest, nullptr,
                    kelvo::Json::array({kelvo::Json::array({"assets/x", source.string()})})));
    EXPECT_TRUE(error["developerDetail"].get<std::string>().starts_with(
        "Extension error: Failed to read asset "))
        << error.dump();
    EXPECT_EQ(read_file(destination_), before);
  }
}

TEST_F(ProfileExport, DestinationLinksAreReplacedAndOtherFilesRefused) {
  const auto target = work_ / "target.txt";
  write_bytes(target, "not to be written through");
  const auto link = work_ / "link.kelvo";
  std::filesystem::create_symlink(target, link);
  const kelvo::Json one = kelvo::Json::array({category("a.json", "{}")});
  // The link itself gives way to a regular file. Opening the destination for writing would follow
  // the link and overwrite target.txt, which the next checks rule out.
  ASSERT_EQ(app_.ok("export_profile", export_args(link, one)), link.string());
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(target), "not to be written through");
  EXPECT_EQ(app_.ok("import_profile", {{"filePath", link.string()}})["manifest_json"], kManifest);

  // A directory cannot be replaced by a file, so it is refused by name, and refused() checks that
  // it is still there.
  std::filesystem::create_directory(work_ / "folder.kelvo");
  const kelvo::Json error = refused(export_args(work_ / "folder.kelvo", one));
  EXPECT_EQ(error["developerDetail"], "Validation error: Destination '" +
                                          (work_ / "folder.kelvo").string() +
                                          "' exists and is not a regular file");

  ::umask(022);
  ASSERT_TRUE(app_.ok("export_profile", export_args(work_ / "fresh.kelvo", one)).is_string());
  struct stat info {};
  ASSERT_EQ(::stat((work_ / "fresh.kelvo").c_str(), &info), 0);
  // 0666 without the bits of umask 022 is 0644, the mode of a file created in the ordinary way. A
  // private mode such as 0600, common for temporary files, would fail here.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(ProfileExport, RecordsArriveAsObjectsOrArraysOnly) {
  // The array form is file name, JSON text and sensitive paths, in that order.
  const kelvo::Json as_arrays = kelvo::Json::array(
      {kelvo::Json::array({"a.json", R"({"k": 1})", kelvo::Json::array({"k"})})});
  ASSERT_TRUE(app_.ok("export_profile", export_args(destination_, as_arrays)).is_string());
  // Without a password the sensitive value 1 is blanked to null, and the document is written anew
  // with an indent of two, so the text differs from what was passed in.
  EXPECT_EQ(
      app_.ok("import_profile", {{"filePath", destination_.string()}})["category_files"]["a.json"],
      "{\n  \"k\": null\n}");
  // In order: an array of two items where three are needed, one of four, an object without its
  // sensitive paths, and a bare string. A short record is not filled up with defaults, nor is a
  // long one cut.
  for (const kelvo::Json& bad :
       {kelvo::Json::array({kelvo::Json::array({"a.json", "{}"})}),
        kelvo::Json::array({kelvo::Json::array({"a.json", "{}", kelvo::Json::array(), 1})}),
        kelvo::Json::array({{{"filename", "a.json"}, {"json_content", "{}"}}}),
        kelvo::Json::array({"a.json"})}) {
    const kelvo::Json error = refused(export_args(destination_, bad));
    EXPECT_FALSE(error.is_null()) << bad.dump();
  }
}

}  // namespace
}  // namespace kelvo::profile_archive::testing
