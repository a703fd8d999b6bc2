// Consent records: the coverage rule, the record's stored forms, and the
// records in a real "settings.dat".

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/base/json.h"
#include "kelvo/extension_consent/extension_consent.h"
#include "kelvo/host/json_store.h"
#include "temp_directory.h"

namespace kelvo::extension_consent {
namespace {

using json = kelvo::Json;

// Checks consent from the pure rules up to the stored file. The first tests compare declarations
// with records and read records from JSON; the fixture tests then set, clear and migrate records
// in a temporary settings.dat and read the file back on their own, past the store. Records built
// here share a fixed time of 1 and are not grandfathered, so tests vary only the permissions and
// arguments.
ConsentRecord recorded(std::vector<std::string> permissions, json args = json::object()) {
  return ConsentRecord{std::move(permissions), std::move(args), 1, false};
}

// A record covers a declaration when it holds at least as much: order does not matter and extras
// are fine. Argument lists compare as sets, so P, Q is covered by R, Q, P. Any other value must be
// equal, which is why the string "x" is not covered by the list holding "x".
TEST(ConsentCovers, PermissionsAndArguments) {
  const auto files = [](json patterns) { return json{{"files:read", std::move(patterns)}}; };
  const struct {
    std::vector<std::string> declared;
    json declared_args;
    ConsentRecord record;
    bool covered;
  } cases[] = {
      {{}, json::object(), recorded({}), true},
      {{"a", "b"}, json::object(), recorded({"b", "c", "a"}), true},
      {{"a", "d"}, json::object(), recorded({"b", "c", "a"}), false},
      {{"files:read"}, files({"P", "Q"}), recorded({"files:read"}, files({"R", "Q", "P"})), true},
      {{"files:read"}, files({"P", "Q"}), recorded({"files:read"}, files({"R"})), false},
      {{"files:read"}, files({"P"}), recorded({"files:read"}), false},
      {{"files:read"}, files("x"), recorded({"files:read"}, files("x")), true},
      {{"files:read"}, files("x"), recorded({"files:read"}, files({"x"})), false},
      // An argument of an undeclared permission does not count.
      {{"a"}, files({"P"}), recorded({"a"}), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(consent_covers(c.record, c.declared, c.declared_args), c.covered)
        << json(c.declared) << c.declared_args << json(c.record);
  // With no record to go by, the flag alone decides.
  EXPECT_TRUE(declaration_covered({"a"}, json::object(), true, std::nullopt));
  EXPECT_FALSE(declaration_covered({"a"}, json::object(), false, std::nullopt));
}

TEST(ConsentRecordForms, ReadAndWrite) {
  // Compares the dumped text, so the order of the keys is checked as well.
  EXPECT_EQ(json(ConsentRecord{{"a"}, json::object(), 5, true}).dump(),
            R"({"permissions":["a"],"permissionArgs":{},"consentedAt":5,"grandfathered":true})");
  // A record may be stored as an object or as an array of 3 or 4 values in field order. Absent
  // arguments become {} and an absent grandfathered becomes false, but consentedAt is required.
  const struct {
    const char* stored;
    const char* read;  // the record written back, or the reason
  } cases[] = {
      {R"({"permissions":["a"],"consentedAt":7,"extra":1})",
       R"({"permissions":["a"],"permissionArgs":{},"consentedAt":7,"grandfathered":false})"},
      {R"([["a"],{"x":1},7])",
       R"({"permissions":["a"],"permissionArgs":{"x":1},"consentedAt":7,"grandfathered":false})"},
      {R"([["a"],{},7,true])",
       R"({"permissions":["a"],"permissionArgs":{},"consentedAt":7,"grandfathered":true})"},
      {R"({"permissions":["a"]})", "missing field 'consentedAt'"},
      {R"({"permissions":["a"],"consentedAt":-1})", "'consentedAt' is not an unsigned integer"},
      {R"({"permissions":"a","consentedAt":1})", "'permissions' is not an array"},
      {R"([["a"],{},7,true,1])", "a record array holds 5 values, not 3 or 4"},
      {R"("x")", "a record is neither an object nor an array"},
  };
  for (const auto& [stored, read] : cases) {
    auto record = read_consent_record(json::parse(stored));
    // Success and failure share one column: a record that reads well is dumped again, and one that
    // does not gives its reason.
    EXPECT_EQ(record ? json(*record).dump() : record.error(), read) << stored;
  }
}

class ConsentSettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "settings.dat"; }
  void write(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store is opened again. Without reopening, the store would go on with what it had loaded
    // earlier.
    std::ofstream(file()) << text;
    store = host::JsonStore::open(file());
  }
  json on_disk() const {
    std::ifstream in(file());
    return json::parse(in);
  }
  // Every call hands out the same store and the same mutex.
  SettingsFile settings() { return {*store, lock}; }

  // Must stay above the store, whose initializer calls file() and so needs the directory to exist.
  testing::TempDir dir;
  std::shared_ptr<host::JsonStore> store = host::JsonStore::open(file());
  std::mutex lock;
};

TEST_F(ConsentSettingsTest, SetGetClearOnTheFile) {
  EXPECT_EQ(*get_consent(settings(), "x"), std::nullopt);
  // Ids are used as given, without trimming: " x " and "x" are two different keys.
  ASSERT_TRUE(set_consent(settings(), " x ", recorded({"network"})));
  ASSERT_TRUE(set_consent(settings(), "y", recorded({"ai"})));
  auto on_file = on_disk();
  EXPECT_EQ(on_file["settings"]["extensions"]["consent"][" x "]["permissions"], json({"network"}));
  EXPECT_EQ(*get_consent(settings(), "x"), std::nullopt);
  auto got = *get_consent(settings(), " x ");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->permissions, std::vector<std::string>{"network"});

  ASSERT_TRUE(clear_consent(settings(), " x "));
  EXPECT_FALSE(on_disk()["settings"]["extensions"]["consent"].contains(" x "));
  EXPECT_TRUE(on_disk()["settings"]["extensions"]["consent"].contains("y"));
  // Clearing an id that has no record counts as success.
  ASSERT_TRUE(clear_consent(settings(), "never"));
}

TEST_F(ConsentSettingsTest, KeepsTheFrontEndsKeys) {
  write(
      R"({"settings":{"general":{"popToRootDelay":5},"extensions":{"enabled":{"a":false}}},"other":1})");
  ASSERT_TRUE(set_consent(settings(), "x", recorded({"ai"})));
  auto on_file = on_disk();
  EXPECT_EQ(on_file["other"], 1);
  EXPECT_EQ(on_file["settings"]["general"]["popToRootDelay"], 5);
  EXPECT_EQ(on_file["settings"]["extensions"]["enabled"]["a"], false);
}

TEST_F(ConsentSettingsTest, MalformedSettings) {
  write(R"({"settings":"oops"})");
  // Reading takes damaged settings as "no consent", while the writes below refuse and leave the
  // file as it was.
  EXPECT_EQ(*get_consent(settings(), "x"), std::nullopt);
  EXPECT_EQ(set_consent(settings(), "x", recorded({"ai"})).error().text(),
            "settings.dat is corrupt: 'settings' is not a JSON object");
  EXPECT_EQ(clear_consent(settings(), "x").error().text(),
            "settings.dat is corrupt: 'settings' is not a JSON object");
  EXPECT_EQ(on_disk()["settings"], "oops");

  write(R"({"settings":{"extensions":{"consent":[]}}})");
  // The same refusal applies deeper down: an array where the records should be is not replaced by
  // an object.
  EXPECT_EQ(set_consent(settings(), "x", recorded({"ai"})).error().text(),
            "settings.dat is corrupt: 'consent' is not a JSON object");
  // The record lacks consentedAt, so it cannot be read and gives no consent.
  write(R"({"settings":{"extensions":{"consent":{"x":{"permissions":["a"]}}}}})");
  EXPECT_EQ(*get_consent(settings(), "x"), std::nullopt);

  // A file that is no JSON at all is set aside, never overwritten.
  write("{not json");
  // The write succeeds this time, as it starts from fresh settings while the old bytes are kept
  // under another name.
  ASSERT_TRUE(set_consent(settings(), "x", recorded({"ai"})));
  std::ifstream aside(dir.path() / "settings.dat.corrupt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "{not json");
}

RecordPtr extension(std::string id, std::vector<std::string> permissions, bool enabled = true,
                    bool built_in = false) {
  auto record = std::make_shared<extension_discovery::ExtensionRecord>();
  record->manifest.id = std::move(id);
  record->manifest.permissions = std::move(permissions);
  record->enabled = enabled;
  record->is_built_in = built_in;
  return record;
}

// The migration gives consent to extensions that were installed before consent existed. Settings
// that have "extensions" but neither "consent" nor the marker are the sign of such an
// installation.
TEST_F(ConsentSettingsTest, GrandfathersOnlyAnInstallationFromBeforeConsent) {
  const std::vector<RecordPtr> records = {
      extension("old", {"network"}), extension("off", {"network"}, false), extension("none", {}),
      extension("builtin", {"ai"}, true, true), extension("kept", {"ai"})};
  write(R"({"settings":{"extensions":{"enabled":{"off":false}}}})");
  ASSERT_TRUE(run_grandfather_migration(settings(), records, 42));
  auto extensions = on_disk()["settings"]["extensions"];
  EXPECT_EQ(extensions["consentGrandfathered"], true);
  EXPECT_EQ(
      extensions["consent"]["old"],
      json::parse(
          R"({"consentedAt":42,"grandfathered":true,"permissionArgs":{},"permissions":["network"]})"));
  // Left out are "off", which is disabled, "none", which asks for nothing, and the built-in one.
  EXPECT_EQ(extensions["consent"].size(), 2u);  // "old" and "kept"

  // Run again: nothing changes.
  ASSERT_TRUE(set_consent(settings(), "kept", recorded({})));
  ASSERT_TRUE(run_grandfather_migration(settings(), {extension("later", {"ai"})}, 43));
  // The marker from the first run is on file, so an extension that turns up later has to ask for
  // consent.
  EXPECT_FALSE(on_disk()["settings"]["extensions"]["consent"].contains("later"));

  const char* not_before_consent[] = {
      R"({})",                                                          // new or lost file
      R"({"settings":{}})",                                             // no "extensions"
      R"({"settings":{"extensions":{"consent":{}}}})",                  // consent already known
      R"({"settings":{"extensions":{"consentGrandfathered":"yes"}}})",  // a marker, if odd
  };
  // None of these may grant anything, yet each ends with the marker set to true, even where it
  // held "yes", so a later run grants nothing either.
  for (const char* text : not_before_consent) {
    write(text);
    ASSERT_TRUE(run_grandfather_migration(settings(), records, 1)) << text;
    auto after = on_disk()["settings"]["extensions"];
    EXPECT_EQ(after["consentGrandfathered"], true) << text;
    // Holds for a missing key too: indexing the copy yields null, and null counts as empty.
    EXPECT_TRUE(after["consent"].empty()) << text;
  }
}

// The number 3 is skipped and the order of the strings is kept. Arguments count only if
// shell:spawn itself is declared, and a bare string in place of the list yields no programs.
TEST(DeclaredShellPrograms, OnlyStringsOfADeclaredSpawn) {
  const json args = {{"shell:spawn", {"/usr/bin/git", 3, "node"}}};
  EXPECT_EQ(declared_shell_programs({"shell:spawn"}, args),
            (std::vector<std::string>{"/usr/bin/git", "node"}));
  EXPECT_TRUE(declared_shell_programs({"network"}, args).empty());
  EXPECT_TRUE(declared_shell_programs({"shell:spawn"}, {{"shell:spawn", "git"}}).empty());
}

}  // namespace
}  // namespace kelvo::extension_consent
