// Exports read back by the import and by Python; the documents' layout equal
// to Python's json.dumps(indent=2, sort_keys=True, ensure_ascii=False).

#include <gtest/gtest.h>

#include "archive_test_support.h"

namespace kelvo::profile_archive::testing {
namespace {

// The listed paths pick the values to protect. With no password, a string that a path reaches is
// replaced by null instead of being sealed, and the rest of each document comes back with only its
// layout changed.
TEST(ProfileRoundTrip, WithoutPasswordTheArchiveComesBackAsWritten) {
  TestApp app;
  TempDir work;
  const auto destination = work / "backup.kelvo";
  // Paths are followed through object keys only: "0.token" and "list.0" point into arrays and
  // change nothing, and "missing.path" is passed over without an error.
  const kelvo::Json categories = kelvo::Json::array(
      {category("settings.json", R"({"b": 1, "a": {"d": true, "c": null}})"),
       category("snippets.json", R"([{"name": "x", "token": "secret"}])", {"0.token"}),
       category("notes.json", R"({"api": {"key": "k", "keep": 1}, "list": [1]})",
                {"api.key", "missing.path", "list.0"})});
  EXPECT_EQ(app.ok("export_profile", export_args(destination, categories)), destination.string());

  const kelvo::Json contents = app.ok("import_profile", {{"filePath", destination.string()}});
  EXPECT_EQ(contents["manifest_json"], kManifest);
  EXPECT_EQ(contents["category_files"]["settings.json"],
            "{\n  \"a\": {\n    \"c\": null,\n    \"d\": true\n  },\n  \"b\": 1\n}");
  EXPECT_EQ(
      contents["category_files"]["notes.json"],
      "{\n  \"api\": {\n    \"keep\": 1,\n    \"key\": null\n  },\n  \"list\": [\n    1\n  ]\n}");
  EXPECT_EQ(contents["category_files"]["snippets.json"],
            "[\n  {\n    \"name\": \"x\",\n    \"token\": \"secret\"\n  }\n]");
  EXPECT_EQ(contents["asset_paths"], kelvo::Json::array());
  // Json keeps insertion order, so this pins the order of the result's keys; sorted order would
  // put asset_paths first.
  std::vector<std::string> order;
  for (const auto& [key, value] : contents.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"manifest_json", "category_files", "asset_paths"}));

  // kManifest is pasted into a single-quoted Python literal, so it must hold no single quote and
  // no backslash. namelist() gives the order in the archive: the manifest, then the categories as
  // they were passed.
  const std::string script = R"(import zipfile
z = zipfile.ZipFile('backup.kelvo')
assert z.namelist() == ['manifest.json', 'settings.json', 'snippets.json', 'notes.json'], z.namelist()
assert z.read('manifest.json').decode() == ')" +
                             kManifest + R"('
)";
  EXPECT_EQ(run_python(work.path(), script), 0);
}

TEST(ProfileRoundTrip, CanonicalLayoutMatchesPython) {
  TestApp app;
  TempDir work;
  const std::vector<std::string> documents = {
      R"({"z": "caf\u00e9 \ud83d\ude00", "a": "tab\there \"q\" \\ \u0001 \u001f \u007f /"})",
      R"({"empty": {}, "list": [], "nested": [[], {}, [{}]], "": 0})",
      R"([0.1, 1e300, 5e-324, 18446744073709551615, -9223372036854775808, 1.5, 100.0, -0.0])",
      R"({"\u00e9": 1, "e": 2, "\ud83d\ude00": 3, "Z": 4, "é": 5})",
      R"("just a string")",
      R"(null)",
  };
  kelvo::Json categories = kelvo::Json::array();
  for (std::size_t i = 0; i < documents.size(); ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    categories.push_back(category("d" + std::to_string(i) + ".json", documents[i]));
    // Python parses the same source text for itself, so the export is checked against a second
    // reading and not against our own output.
    write_bytes(work / ("d" + std::to_string(i) + ".src"), documents[i]);
#pragma GCC diagnostic pop
  }
  ASSERT_TRUE(app.ok("export_profile", export_args(work / "c.kelvo", categories)).is_string());
  std::string script = "import json, zipfile\nz = zipfile.ZipFile('c.kelvo')\n";
  script += "for i in range(" + std::to_string(documents.size()) + "):\n";
  script +=
      "    want = json.dumps(json.loads(open('d%d.src' % i, encoding='utf-8').read()), "
      "indent=2, sort_keys=True, ensure_ascii=False)\n";
  script += "    got = z.read('d%d.json' % i).decode('utf-8')\n";
  script += "    assert got == want, (i, got, want)\n";
  EXPECT_EQ(run_python(work.path(), script), 0);
}

TEST(ProfileRoundTrip, WithPasswordSealedValuesOpenOnlyWithIt) {
  TestApp app;
  TempDir work;
  const auto destination = work / "sealed.kelvo";
  // "enc:aes256gcm" lacks the final colon of the sealed prefix, so an import with a password must
  // leave it as an ordinary string and not try to open it.
  const kelvo::Json categories = kelvo::Json::array(
      {category(
           "ai.json",
           R"({"keys": {"openai": "sk-\u00e9\ud83d\ude00", "count": 3, "obj": {"x": 1}}, "plain": "p"})",
           {"keys.openai", "keys.count", "keys.obj"}),
       category("other.json", R"({"b": "enc:aes256gcm", "a": 1})")});
  ASSERT_EQ(app.ok("export_profile", export_args(destination, categories, kManifest, "pw")),
            destination.string());

  // Without a password the import hands sealed values back as stored instead of failing.
  const kelvo::Json stored = app.ok("import_profile", {{"filePath", destination.string()}});
  const kelvo::Json sealed =
      kelvo::Json::parse(stored["category_files"]["ai.json"].get<std::string>());
  EXPECT_TRUE(sealed["keys"]["openai"].get<std::string>().starts_with("enc:aes256gcm:"));
  EXPECT_TRUE(sealed["keys"]["count"].is_null());  // non-string targets become null
  EXPECT_TRUE(sealed["keys"]["obj"].is_null());
  // An empty password counts as none; tried as a key it would end in a refusal.
  EXPECT_EQ(app.ok("import_profile", {{"filePath", destination.string()}, {"password", ""}}),
            stored);

  const kelvo::Json opened =
      app.ok("import_profile", {{"filePath", destination.string()}, {"password", "pw"}});
  EXPECT_EQ(opened["category_files"]["ai.json"],
            "{\n  \"keys\": {\n    \"count\": null,\n    \"obj\": null,\n    \"openai\": "
            "\"sk-\xC3\xA9\xF0\x9F\x98\x80\"\n  },\n  \"plain\": \"p\"\n}");
  EXPECT_EQ(opened["category_files"]["other.json"], stored["category_files"]["other.json"]);

  const kelvo::Json wrong =
      app.refused("import_profile", {{"filePath", destination.string()}, {"password", "nope"}});
  EXPECT_EQ(wrong["developerDetail"], "Encryption error: Decryption failed \u2014 wrong password?");

  // Without a usable salt the first sealed value fails the import.
  const auto saltless = work / "saltless.kelvo";
  ASSERT_TRUE(
      app.ok("export_profile", export_args(saltless, categories, kManifest, "pw")).is_string());
  // Re-export the same sealed document under a manifest without a salt.
  const kelvo::Json resealed = kelvo::Json::array(
      {category("ai.json", stored["category_files"]["ai.json"].get<std::string>())});
  // No password and no paths here, so the already sealed string passes through unchanged, and the
  // new archive replaces the earlier one at the same path.
  ASSERT_TRUE(app.ok("export_profile", export_args(saltless, resealed, R"({"formatVersion": 1})"))
                  .is_string());
  const kelvo::Json no_salt =
      app.refused("import_profile", {{"filePath", saltless.string()}, {"password", "pw"}});
  // The password is right for the sealed value, but without a salt no key can be derived, so the
  // error differs from the wrong-password one.
  EXPECT_EQ(no_salt["developerDetail"],
            "Encryption error: Key derivation failed: salt is too short");
}

}  // namespace
}  // namespace kelvo::profile_archive::testing
