// Extension preferences on a real database file: scopes, encryption read back
// by an independent cipher, export and import.

#include "kelvo/storage/extension_preferences.h"

#include <cstdlib>

#include "fixture.h"
#include "kelvo/base/base64.h"

namespace kelvo {
namespace {

namespace prefs = storage::extension_preferences;
namespace cipher = storage::crypto::cipher;
using namespace std::chrono_literals;
using prefs::ImportCounts;
using prefs::PreferenceRow;

// Wraps the store calls with the fixture's connection, clock and key, so that a test states just
// what varies. Stored secrets are checked by a separate cipher implementation, since a fault
// shared by encrypt and decrypt would cancel out in a round trip.
class PreferencesTest : public testing::DatabaseFixture {
 protected:
  auto set(const std::string& ext, std::optional<std::string> command, const std::string& name,
           const std::string& value, bool encrypt) {
    return prefs::set(*connection, clock, ext, command, name, value, encrypt, key);
  }
  std::vector<PreferenceRow> listing(const std::string& ext) {
    return *prefs::get_all_for_extension(*connection, ext, key);
  }
  // Returns the whole result, not the unwrapped counts, because one test needs the error of a
  // failed import.
  Expected<ImportCounts, storage::StorageError> import(const std::vector<PreferenceRow>& rows,
                                                       bool merge) {
    return prefs::import_all(*connection, clock, rows, merge, key);
  }
  // The stored value of the one row of `name`, decrypted by Node's crypto.
  std::string node_decrypts(const std::string& name) {
    // The name is pasted into the SQL, so it must hold no quote, and a single row may carry it for
    // the output to be one field.
    const std::string field =
        cli("SELECT value FROM extension_preferences WHERE key = '" + name + "';");
    const char* source = std::getenv("KELVO_SOURCE_DIR");
    const std::string script =
        std::string(source ? source : ".") + "/tests/libs/storage/interop/field_cipher.js";
    // The query output ends in a newline, which is cut off so that the child gets the stored field
    // exactly.
    const auto read = storage::testing::run_child({"node", script, "decrypt", key_hex()},
                                                  field.substr(0, field.size() - 1));
    EXPECT_EQ(read.exit_code, 0) << field;
    // The script answers in base64. Output that does not decode becomes a marker text that no test
    // expects, so the comparison fails visibly.
    auto plain = base64_decode(read.out);
    return plain ? std::string(plain->begin(), plain->end()) : "<undecodable>";
  }
  // Seven characters are the length of "enc:v1:", which shows that a value is sealed without
  // comparing ciphertext. A shorter plain value appears whole.
  std::string flags_and_prefixes() {
    return cli(
        "SELECT key, is_encrypted, substr(value, 1, 7) FROM extension_preferences ORDER BY key;");
  }
};

TEST_F(PreferencesTest, AbsentAndEmptyCommandIdsAreOneExtensionLevelRow) {
  ASSERT_TRUE(set("ext", std::nullopt, "theme", "\"dark\"", false));
  const auto first = listing("ext").at(0).updated_at;
  EXPECT_EQ(first, clock.wall_millis());
  clock.advance(1500ms);
  // The empty command id hits the row written with no command id and replaces its value, while
  // "cmd" gets a row of its own.
  ASSERT_TRUE(set("ext", "", "theme", "\"light\"", false));
  ASSERT_TRUE(set("ext", "cmd", "theme", "\"cmd\"", false));
  ASSERT_TRUE(set("ext", std::nullopt, "empty", "", false));

  // quote() shows that an absent command id is stored as empty text and not as NULL. In SQLite
  // NULLs are distinct in a unique index, so NULL ids would let the same preference in twice.
  EXPECT_EQ(cli("SELECT quote(command_id), key, value FROM extension_preferences "
                "ORDER BY command_id, key;"),
            "''|empty|\n''|theme|\"light\"\n'cmd'|theme|\"cmd\"\n");
  const auto rows = listing("ext");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    // The stored empty id reads back as absent, which leaves just the extension-level theme row to
    // check.
    if (row.key != "theme" || row.command_id) continue;
    EXPECT_EQ(row.value, "\"light\"");
    // Replacing a value also renews its timestamp: the clock moved 1500 ms between the two writes.
    EXPECT_EQ(row.updated_at, first + 1500);
  }
  EXPECT_TRUE(listing("other").empty());
  // Clearing takes the extension-level rows and the command's row together, three in all.
  EXPECT_EQ(*prefs::clear(*connection, "ext"), 3u);
  EXPECT_EQ(*prefs::clear(*connection, "ext"), 0u);
}

TEST_F(PreferencesTest, SecretsAreStoredSealedAndNeverExported) {
  ASSERT_TRUE(set("ext", std::nullopt, "token", "\"s3cret\"", true));
  ASSERT_TRUE(set("ext", std::nullopt, "plain", "1", false));
  EXPECT_EQ(flags_and_prefixes(), "plain|0|1\ntoken|1|enc:v1:\n");
  EXPECT_EQ(node_decrypts("token"), "\"s3cret\"");

  const auto rows = listing("ext");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    if (row.key == "token") {
      EXPECT_TRUE(row.is_encrypted);
      EXPECT_EQ(row.value, "\"s3cret\"");
    }
  }
  // Export gets no key. It leaves out the sealed row and returns the plain one.
  const auto exported = *prefs::export_all(*connection);
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].key, "plain");
}

// A plain write or a replacing import onto an encrypted row keeps it sealed.
TEST_F(PreferencesTest, AnEncryptedRowNeverTurnsPlain) {
  ASSERT_TRUE(set("ext", std::nullopt, "token", "first", true));
  // The caller asks for a plain write, but the flag already on the row wins and the new value is
  // encrypted too.
  ASSERT_TRUE(set("ext", std::nullopt, "token", "second", false));
  EXPECT_EQ(flags_and_prefixes(), "token|1|enc:v1:\n");
  EXPECT_EQ(node_decrypts("token"), "second");

  const PreferenceRow incoming{"ext", std::nullopt, "token", "third", false, 0};
  // The counts are added, replaced and skipped, in that order, so this is one replaced row.
  EXPECT_EQ(*import({incoming}, false), (ImportCounts{0, 1, 0}));
  EXPECT_EQ(flags_and_prefixes(), "token|1|enc:v1:\n");
  EXPECT_EQ(node_decrypts("token"), "third");

  // The other way round a plain row becomes sealed.
  ASSERT_TRUE(set("ext", std::nullopt, "was-plain", "x", false));
  ASSERT_TRUE(set("ext", std::nullopt, "was-plain", "y", true));
  EXPECT_EQ(node_decrypts("was-plain"), "y");
}

TEST_F(PreferencesTest, RowsThatDoNotDecryptAreMissingAndImportsOverwriteThemSealed) {
  // Sealed by the same cipher but not with the fixture's key, so the prefix is right and
  // decryption still fails.
  const auto foreign = *cipher::encrypt("other key", std::array<std::uint8_t, 32>{});
  // "foreign" fails to decrypt, "unprefixed" is flagged as encrypted (any nonzero flag counts) but
  // lacks the prefix, and "blob" is not text. Just "ok" can be listed.
  cli("INSERT INTO extension_preferences VALUES ('ext', '', 'foreign', '" + foreign +
      "', 1, 5);"
      "INSERT INTO extension_preferences VALUES ('ext', '', 'unprefixed', 'abc', 2, 5);"
      "INSERT INTO extension_preferences VALUES ('ext', '', 'blob', X'00', 0, 5);"
      "INSERT INTO extension_preferences VALUES ('ext', '', 'ok', 'v', 0, 5);");
  const auto rows = listing("ext");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "ok");
  EXPECT_EQ(prefs::export_all(*connection)->size(), 1u);

  const std::vector<PreferenceRow> incoming = {{"ext", std::nullopt, "foreign", "new", false, 0},
                                               {"ext", "", "unprefixed", "new2", false, 0}};
  // A merge keeps existing rows, but a row that cannot be decrypted counts as missing, so both are
  // added. They are written sealed although the incoming rows are plain, because the old flag
  // still holds.
  EXPECT_EQ(*import(incoming, true), (ImportCounts{2, 0, 0}));
  EXPECT_EQ(node_decrypts("foreign"), "new");
  EXPECT_EQ(node_decrypts("unprefixed"), "new2");
  // The two rewritten rows join "ok"; the blob row is still left out.
  EXPECT_EQ(listing("ext").size(), 3u);
}

TEST_F(PreferencesTest, ImportCountsUnderEitherStrategy) {
  struct Case {
    bool merge;
    ImportCounts expected;
    std::string stored_value;
  };
  // "new" is added and "secret" skipped either way. "existing" makes the difference: replacing
  // gives 1, 1, 1 and stores "incoming", merging gives 1, 0, 2 and keeps "local".
  const Case cases[] = {{false, {1, 1, 1}, "incoming"}, {true, {1, 0, 2}, "local"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.merge ? "merge" : "replace");
    // Without this the second round would find "new" already present and count it as skipped.
    ASSERT_TRUE(prefs::clear(*connection, "ext"));
    ASSERT_TRUE(set("ext", "cmd", "existing", "local", false));
    clock.advance(1s);
    const std::vector<PreferenceRow> rows = {
        {"ext", "cmd", "existing", "incoming", false, 42},
        {"ext", std::nullopt, "new", "added", false, 42},
        {"ext", std::nullopt, "secret", "sealed elsewhere", true, 42},
    };
    EXPECT_EQ(*import(rows, c.merge), c.expected);
    EXPECT_EQ(cli("SELECT value FROM extension_preferences WHERE key = 'existing';"),
              c.stored_value + "\n");
    // The import stamps rows with the current clock; the incoming 42 is ignored.
    EXPECT_EQ(cli("SELECT updated_at FROM extension_preferences WHERE key = 'new';"),
              std::to_string(clock.wall_millis()) + "\n");
    EXPECT_EQ(cli("SELECT count(*) FROM extension_preferences WHERE key = 'secret';"), "0\n");
  }
  EXPECT_EQ(*import({}, false), (ImportCounts{}));

  const auto exported = *prefs::export_all(*connection);
  // The last round left two plain rows, "existing" and "new". Importing them back skips both when
  // merging and replaces both otherwise.
  EXPECT_EQ(*import(exported, true), (ImportCounts{0, 0, exported.size()}));
  EXPECT_EQ(*import(exported, false), (ImportCounts{0, exported.size(), 0}));
}

TEST_F(PreferencesTest, AFailedImportWritesNothing) {
  // The trigger makes the third row of the import fail inside SQLite, and its message must reach
  // the error text.
  cli("CREATE TRIGGER refuse_boom BEFORE INSERT ON extension_preferences "
      "WHEN NEW.key = 'boom' BEGIN SELECT RAISE(ABORT, 'planted failure'); END;");
  ASSERT_TRUE(set("ext", std::nullopt, "kept", "before", false));
  // The failing row comes last, so an update of "kept" and an insert of "first" have already run
  // and both must be rolled back.
  const std::vector<PreferenceRow> rows = {{"ext", std::nullopt, "kept", "after", false, 0},
                                           {"ext", std::nullopt, "first", "1", false, 0},
                                           {"ext", std::nullopt, "boom", "2", false, 0}};
  auto failed = import(rows, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Failed to set preference: planted failure");
  EXPECT_EQ(cli("SELECT key, value FROM extension_preferences ORDER BY key;"), "kept|before\n");
  // The connection is usable afterwards: no transaction was left open.
  ASSERT_TRUE(set("ext", std::nullopt, "later", "ok", false));
  EXPECT_EQ(cli("SELECT count(*) FROM extension_preferences;"), "2\n");
}

}  // namespace
}  // namespace kelvo
