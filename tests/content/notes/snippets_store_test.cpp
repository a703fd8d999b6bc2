// The snippets store on a real database file.

#include "kelvo/base/json.h"

#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/snippets.h"
#include "sqlite_shell.h"
#include "store_fixture.h"

namespace kelvo::storage::snippets {
namespace {

// Checks that the snippets store seals expansion text before it reaches the database, reads back
// rows of mixed quality, and keeps flags and redacted kinds across writes. Tests write through
// upsert with the fixture's key, then compare two views: get_all, which decrypts, and the sqlite3
// shell, which shows the column as stored. Rows that upsert would not produce are inserted with
// plain SQL. Lists come newest first, so the creation times passed to the snippet builder decide
// the expected order.
class SnippetsStoreTest : public testing::StoreFixture {
 protected:
  Snippet snippet(const std::string& id, const std::string& expansion, double created = 1) {
    return Snippet{id, std::nullopt, expansion, "name " + id, created, false, false, std::nullopt};
  }
  void put(const Snippet& s) {
    auto written = upsert(conn(), s, key);
    ASSERT_TRUE(written) << written.error().message();
  }
  std::string raw_expansion(const std::string& id) {
    return testing::sqlite3_cli(data->path(),
                                "SELECT expansion FROM snippets WHERE id = '" + id + "';");
  }
  std::vector<std::string> ids(const std::vector<Snippet>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  }
};

TEST_F(SnippetsStoreTest, ExpansionIsEncryptedAndBlankEditsKeepIt) {
  put(snippet("s", "zebracorn address"));
  const auto sealed = raw_expansion("s");
  EXPECT_EQ(sealed.rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(sealed.find("zebracorn"), std::string::npos);

  // Three spaces count as blank. For an id that already exists, the name and creation time are
  // replaced while the sealed text stays exactly as it was, so a rename needs no expansion.
  auto blank = snippet("s", "   ", 5);
  blank.name = "renamed";
  put(blank);
  EXPECT_EQ(raw_expansion("s"), sealed);
  auto all = get_all(conn(), key);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].expansion, "zebracorn address");
  EXPECT_EQ((*all)[0].name, "renamed");
  EXPECT_EQ((*all)[0].created_at, 5);

  // A new id has no earlier expansion to keep, so the empty text is itself sealed and still
  // carries the prefix.
  put(snippet("empty", ""));
  EXPECT_EQ(raw_expansion("empty").rfind("enc:v1:", 0), 0u);
}

TEST_F(SnippetsStoreTest, InvalidUtf8ExpansionIsRefused) {
  // The byte 0xFF cannot occur in UTF-8. The refusal comes before anything is stored, as the empty
  // list below shows.
  auto written = upsert(conn(), snippet("bad", "a\xFF"), key);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().variant(), StorageError::Variant::Validation);
  EXPECT_TRUE(get_all(conn(), key)->empty());
}

TEST_F(SnippetsStoreTest, StoredExpansionsReadByTheirRules) {
  // Sealed under a different key, so the value has the right shape but cannot be opened with the
  // fixture's key. It must read as an empty expansion without failing the whole list.
  auto foreign = crypto::cipher::encrypt("lost", other_key);
  ASSERT_TRUE(foreign);
  // Direct SQL gets past the checks in upsert. 'enc:v1' lacks the final colon of the prefix and so
  // reads as plain text. The text 'noon' is no number for created_at, and 4294967296 is 2^32, one
  // more than 32 bits can hold for pinned; those two rows are left out of the list.
  ASSERT_TRUE(conn().execute_batch(
      "INSERT INTO snippets (id, keyword, expansion, name, created_at) VALUES ('plain', 'k', "
      "'hello', 'n', 3), ('short', NULL, 'enc:v1', 'n', 2), ('foreign', NULL, '" +
      *foreign +
      "', 'n', 1), ('odd', NULL, 'x', 'n', 'noon'), ('big', NULL, 'x', 'n', 0);"
      "UPDATE snippets SET pinned = 4294967296 WHERE id = 'big';"));
  auto all = get_all(conn(), key);
  ASSERT_TRUE(all);
  ASSERT_EQ(ids(*all), (std::vector<std::string>{"plain", "short", "foreign"}));
  EXPECT_EQ((*all)[0].expansion, "hello");
  EXPECT_EQ((*all)[0].keyword, "k");
  EXPECT_EQ((*all)[1].expansion, "enc:v1");
  EXPECT_EQ((*all)[2].expansion, "");
}

TEST_F(SnippetsStoreTest, RedactedKindsRoundTrip) {
  struct Case {
    std::optional<std::vector<std::string>> written;
    std::string stored;  // the sqlite3 shell's text; NULL prints as ""
    std::optional<std::vector<std::string>> read;
  };
  // Kinds are joined with commas and split again on reading, so a comma inside a kind does not
  // survive: "a," and "b" become 'a,,b', which splits into "a", "" and "b". An empty list is
  // stored as NULL, and a single empty kind is stored as '' yet also reads back as absent.
  const std::vector<Case> cases = {
      {std::nullopt, "NULL", std::nullopt},
      {std::vector<std::string>{}, "NULL", std::nullopt},
      {std::vector<std::string>{""}, "''", std::nullopt},
      {std::vector<std::string>{"a", "b"}, "'a,b'", std::vector<std::string>{"a", "b"}},
      {std::vector<std::string>{"a,", "b"}, "'a,,b'", std::vector<std::string>{"a", "", "b"}},
  };
  for (const auto& c : cases) {
    // Reusing the id "r" overwrites one row, so the SELECT without a WHERE clause prints a single
    // line in every round.
    auto s = snippet("r", "text");
    s.redacted_kinds = c.written;
    put(s);
    // quote() tells NULL from the empty string, which the shell would otherwise print alike.
    EXPECT_EQ(testing::sqlite3_cli(data->path(), "SELECT quote(redacted_kinds) FROM snippets;"),
              c.stored + "\n");
    EXPECT_EQ((*get_all(conn(), key))[0].redacted_kinds, c.read);
  }
}

TEST_F(SnippetsStoreTest, TogglesExportAndRemoval) {
  put(snippet("old", "one", 1));
  auto secret = snippet("private", "two", 2);
  secret.is_private = true;
  put(secret);
  put(snippet("new", "three", 3));
  // Creation times 3, 2 and 1 give this order. The export keeps the same order but drops private
  // snippets.
  EXPECT_EQ(ids(*get_all(conn(), key)), (std::vector<std::string>{"new", "private", "old"}));
  EXPECT_EQ(ids(*export_for_sync(conn(), key)), (std::vector<std::string>{"new", "old"}));

  // Toggles return the new state, so two in a row give true and then false. Making "old" private
  // afterwards takes it out of the export, leaving "new".
  EXPECT_TRUE(*toggle_pin(conn(), "old"));
  EXPECT_FALSE(*toggle_pin(conn(), "old"));
  EXPECT_TRUE(*toggle_private(conn(), "old"));
  EXPECT_EQ(ids(*export_for_sync(conn(), key)), (std::vector<std::string>{"new"}));
  // A toggle must read the current flag before it can invert it, so an unknown id fails at that
  // read, and the error text names the column.
  auto pin = toggle_pin(conn(), "missing");
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error().text().rfind("Failed to read pinned: ", 0), 0u);
  auto priv = toggle_private(conn(), "missing");
  ASSERT_FALSE(priv);
  EXPECT_EQ(priv.error().text().rfind("Failed to read is_private: ", 0), 0u);

  // Unlike the toggles, removing an unknown id succeeds, and so does clearing a table that is
  // already empty.
  ASSERT_TRUE(remove(conn(), "missing"));
  ASSERT_TRUE(remove(conn(), "new"));
  ASSERT_TRUE(clear_all(conn()));
  EXPECT_TRUE(get_all(conn(), key)->empty());
  ASSERT_TRUE(clear_all(conn()));
}

TEST_F(SnippetsStoreTest, WritesKeywordAndRedactedKindsOnlyWhenPresent) {
  const auto written =
      kelvo::Json(Snippet{"x", std::nullopt, "e", "n", 0, false, false, std::nullopt});
  // Absent optionals leave their keys out altogether instead of writing null, while a false flag
  // is still written.
  EXPECT_FALSE(written.contains("keyword"));
  EXPECT_FALSE(written.contains("redactedKinds"));
  EXPECT_EQ(written["isPrivate"], false);
}

}  // namespace
}  // namespace kelvo::storage::snippets
