// Input at and past the sizes people never send: names as long as the ZIP
// field holds or holding NUL, a 100 MB manifest, a 1 MB password, a 10 MB
// salt and sealed values of tens of megabytes. Each gets its answer or a
// clear error, and a failed export leaves the earlier archive alone.

#include <gtest/gtest.h>

#include <filesystem>

#include "archive_test_support.h"
#include "kelvo/base/base64.h"
#include "kelvo/profile_archive/profile_archive.h"

namespace kelvo::profile_archive::testing {
namespace {

// Sorted, because directory_iterator gives entries in no set order. Temporary files left beside an
// archive show up here too, which is how the tests below see that a failed export cleaned up.
std::vector<std::string> names_in_directory(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Yields an empty string for a null error, so a call that was not refused shows up as a failed
// text comparison.
std::string detail(const kelvo::Json& error) {
  return error.is_null() ? "" : error["developerDetail"].get<std::string>();
}

// The ZIP name-length field is 16 bits wide, so 65535 bytes is the longest name an archive can
// hold and 65536 the first that must be refused.
TEST(OversizedInput, NamesAsLongAsTheFieldHoldsAndNamesHoldingNul) {
  TestApp app;
  TempDir work;
  std::filesystem::create_directories(work / "out");
  const auto destination = work / "out/backup.kelvo";
  const std::string longest(65535, 'n');
  // The explicit length keeps the NUL in the string; from the literal alone the constructor would
  // stop after "a".
  const std::string with_nul("a\0b.json", 8);
  // Not the manifest: names are compared whole, NUL and all.
  const std::string manifest_and_more("manifest.json\0x", 15);
  const kelvo::Json categories = kelvo::Json::array(
      {category(longest, "{}"), category(with_nul, "1"), category(manifest_and_more, "2")});
  ASSERT_EQ(app.ok("export_profile", export_args(destination, categories)), destination.string());

  const kelvo::Json contents = app.ok("import_profile", {{"filePath", destination.string()}});
  EXPECT_EQ(contents["manifest_json"], kManifest);
  // Three entries mean that the name starting with "manifest.json" and a NUL was neither taken for
  // the manifest nor cut down to it.
  EXPECT_EQ(contents["category_files"].size(), 3u);
  EXPECT_EQ(contents["category_files"][longest], "{}");
  EXPECT_EQ(contents["category_files"][with_nul], "1");
  EXPECT_EQ(contents["category_files"][manifest_and_more], "2");
  // Python keeps the stored name whole in orig_filename.
  EXPECT_EQ(run_python(work.path(), R"(import zipfile
names = [i.orig_filename for i in zipfile.ZipFile('out/backup.kelvo').infolist()]
assert [len(n) for n in names] == [13, 65535, 8, 15], [len(n) for n in names]
assert names[2] == 'a\0b.json' and names[3] == 'manifest.json\0x', names
)"),
            0);

  // One byte more does not fit the field: refused, the earlier archive kept, nothing beside it.
  const std::string before = read_file(destination);
  const kelvo::Json too_long = app.refused(
      "export_profile",
      export_args(destination, kelvo::Json::array({category(std::string(65536, 'n'), "{}")})));
  EXPECT_EQ(detail(too_long), "Extension error: Failed to write " + std::string(65536, 'n') +
                                  ": entry name is longer than 65535 bytes");
  EXPECT_EQ(read_file(destination), before);
  EXPECT_EQ(names_in_directory(work / "out"), std::vector<std::string>{"backup.kelvo"});
}

TEST(OversizedInput, HundredMegabyteManifest) {
  TempDir work;
  const auto destination = work / "big.kelvo";
  ExportRequest request;
  request.manifest_json = R"({"formatVersion": 1, "notes": ")" + std::string(100'000'000, 'm') +
                          R"(", "encryptionSalt": "MDEyMzQ1Njc4OWFiY2RlZg=="})";
  request.categories.push_back({"settings.json", R"({"b": 1, "a": 2})", {}});
  request.destination = destination.string();
  ASSERT_TRUE(export_profile(request, {}));

  // Nothing in this archive is sealed, so giving a password must change nothing in what comes
  // back.
  for (const bool with_password : {false, true}) {
    const std::optional<SecretString> password =
        with_password ? std::optional<SecretString>(std::in_place, "pw") : std::nullopt;
    auto contents = import_profile(destination, password);
    ASSERT_TRUE(contents) << contents.error().message();
    // EXPECT_TRUE on a comparison, since EXPECT_EQ would print both 100 MB texts on a mismatch.
    EXPECT_TRUE(contents->manifest_json == request.manifest_json);
    EXPECT_EQ(contents->category_files.at(0).second, "{\n  \"a\": 2,\n  \"b\": 1\n}");
  }

  // Cut short, it is no JSON: refused before anything is written.
  std::filesystem::remove(destination);
  request.manifest_json.pop_back();
  auto refused = export_profile(request, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), "json_failure");
  // The archive was removed above, so an empty directory rules out both a partial archive and a
  // leftover temporary file.
  EXPECT_TRUE(names_in_directory(work.path()).empty());
}

TEST(OversizedInput, MegabytePasswordAndTenMegabyteSalt) {
  TestApp app;
  TempDir work;
  const auto destination = work / "sealed.kelvo";
  std::vector<std::uint8_t> salt(10'000'000);
  // A fixed pattern, the low byte of i * 131 + 7: first 7, then 138, then 269 - 256 = 13.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string manifest =
      R"({"formatVersion": 1, "encryptionSalt": ")" + base64_encode(salt) + R"("})";
  std::string password(1 << 20, 'p');
  // The last two bytes become the two-byte UTF-8 form of é, so the length stays 1,048,576 and the
  // password is still valid UTF-8, which the JSON arguments need.
  password.replace(password.size() - 2, 2, "\xC3\xA9");
  const kelvo::Json categories = kelvo::Json::array(
      {category("accounts.json", R"({"token": "s3cret", "user": "me"})", {"token"})});
  ASSERT_EQ(app.ok("export_profile", export_args(destination, categories, manifest, password)),
            destination.string());

  const kelvo::Json opened =
      app.ok("import_profile", {{"filePath", destination.string()}, {"password", password}});
  EXPECT_EQ(opened["category_files"]["accounts.json"],
            "{\n  \"token\": \"s3cret\",\n  \"user\": \"me\"\n}");
  std::string other = password;
  // Only the first byte differs; a key drawn from just the end of the password would still open
  // the archive and fail the test.
  other[0] = 'q';
  const kelvo::Json wrong =
      app.refused("import_profile", {{"filePath", destination.string()}, {"password", other}});
  EXPECT_EQ(detail(wrong), "Encryption error: Decryption failed \u2014 wrong password?");
}

TEST(OversizedInput, HugeSealedValues) {
  TestApp app;
  TempDir work;
  // An 8 MB secret sealed on export opens on import.
  const std::string secret = zip::testing::noise(6'000'000, 5);
  // Base64 turns 3 bytes into 4 characters, so 6,000,000 bytes become exactly 8,000,000 with no
  // padding, all of them plain ASCII that a JSON string can carry.
  const std::string secret_b64 =
      base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
  const auto sealed = work / "sealed.kelvo";
  ASSERT_TRUE(
      app.ok("export_profile",
             export_args(sealed,
                         kelvo::Json::array({category(
                             "blob.json", kelvo::Json{{"blob", secret_b64}}.dump(), {"blob"})}),
                         kManifest, "pw"))
          .is_string());
  const kelvo::Json opened =
      app.ok("import_profile", {{"filePath", sealed.string()}, {"password", "pw"}});
  EXPECT_TRUE(opened["category_files"]["blob.json"] == kelvo::Json({{"blob", secret_b64}}).dump(2));

  // Written without a password, strings that only look sealed: refused with
  // the first fault the format finds.
  struct Case {
    std::string value;
    // Matched as a prefix; the Base64 message goes on with the decoder's own detail after the
    // colon.
    std::string error;
  };
  // '!' is outside the Base64 alphabet, so the first value fails at decoding. The second does
  // decode, but into bytes never sealed under this key, so it gets as far as decryption and fails
  // authentication there.
  const std::vector<Case> cases = {
      {"enc:aes256gcm:" + std::string(20'000'000, '!'), "Encryption error: Base64 decode failed: "},
      {"enc:aes256gcm:" + secret_b64, "Encryption error: Decryption failed \u2014 wrong password?"},
  };
  for (const Case& c : cases) {
    const auto archive = work / "fake.kelvo";
    // No paths are listed and no password is given, so the export writes the strings through
    // unchanged.
    ASSERT_TRUE(app.ok("export_profile",
                       export_args(archive, kelvo::Json::array({category(
                                                "v.json", kelvo::Json{{"v", c.value}}.dump())})))
                    .is_string());
    const std::string got =
        detail(app.refused("import_profile", {{"filePath", archive.string()}, {"password", "pw"}}));
    EXPECT_TRUE(got.starts_with(c.error)) << got.substr(0, 200);
    // Keeps the 20 MB value itself out of the error text.
    EXPECT_LT(got.size(), 200u);
  }
}

}  // namespace
}  // namespace kelvo::profile_archive::testing
