// Start-up of the item index on real files: the load, its tolerance of bad
// rows, and the two legacy imports, with the sqlite3 shell building the
// legacy files and checking what landed.

#include <gtest/gtest.h>

#include "kelvo/search_engine/search_engine.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::search_engine {
namespace {

using testing::sqlite3_cli;
using testing::write_file;

// Builds the stored text by hand, without the writer under test. The id is not escaped, so it must
// contain no quotes; the tests also paste the result into SQL between single quotes.
std::string command_json(const std::string& id, int usage = 0) {
  return R"({"category":"command","id":")" + id +
         R"(","name":"N","extension":"e","trigger":"n","type":"view","usageCount":)" +
         std::to_string(usage) + "}";
}

// A legacy "search_index.db" holding `rows` (SQL) after its schema.
const char* const kLegacySchema =
    "CREATE TABLE search_items (id TEXT PRIMARY KEY, category TEXT NOT NULL, data TEXT NOT NULL);"
    "CREATE TABLE search_favorites (object_id TEXT PRIMARY KEY);";

// Opening the store creates the main database with its tables before a test body runs, so rows can
// be planted there before start() loads them.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : store_(*storage::DataStore::initialize(dir_.path())) {}

  // May be called again in one test and then acts as the next start on the same files. On failure
  // it reports the error and answers nullptr, so callers check the result before using it.
  std::shared_ptr<SearchState> start() {
    auto state = initialize_search_state(dir_.path(), store_);
    EXPECT_TRUE(state) << state.error();
    return state ? *state : nullptr;
  }
  std::string main_sql(const std::string& sql) const {
    return sqlite3_cli(dir_ / "kelvo_data.db", sql);
  }
  // The ids in list order with a space after each, the last one included, hence the expected
  // "cmd_a ".
  std::string ids(const SearchState& state) const {
    std::string out;
    const auto items = *state.items_copy();
    for (const auto& item : items) out += item.id() + " ";
    return out;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  // The shell creates the file if it is not there, which is how a test brings a legacy database
  // into being.
  void legacy_db(const std::string& sql) const { sqlite3_cli(dir_ / "search_index.db", sql); }

  testing::TempDir dir_;
  storage::DataStore store_;
};

TEST_F(StartupTest, LoadSkipsBadItemRowsAndBadFavouriteRowsButKeepsThem) {
  // One good item stands beside two bad ones: text that is not JSON, and an object that names its
  // id twice. The favourites hold one good id, a NULL and a blob.
  main_sql(
      "INSERT INTO search_items VALUES ('cmd_a', 'command', '" + command_json("cmd_a", 3) +
      "');"
      "INSERT INTO search_items VALUES ('cmd_bad', 'command', '{not json');"
      "INSERT INTO search_items VALUES ('cmd_twice', 'command', "
      "'{\"category\":\"command\",\"id\":\"x\",\"id\":\"y\",\"name\":\"N\",\"extension\":\"e\","
      "\"trigger\":\"n\",\"type\":\"view\"}');"
      "INSERT INTO search_favorites VALUES ('cmd_a');"
      "INSERT INTO search_favorites VALUES (NULL);"
      "INSERT INTO search_favorites VALUES (X'00');");
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(ids(*state), "cmd_a ");
  EXPECT_EQ((*state->items_copy())[0].usage_count(), 3u);
  EXPECT_EQ(*state->favorite_count(), 1u);
  // Loading passes over the bad rows without deleting them: three rows are in the table while the
  // state counts one favourite.
  EXPECT_EQ(main_sql("SELECT COUNT(*) FROM search_favorites;"), "3\n") << "bad rows stay";
}

TEST_F(StartupTest, LegacyDatabaseAddsNewIdsBacksUpAndIsRemoved) {
  // "cmd_a" is in both databases, with 9 launches here and 1 in the legacy file, so the number
  // left afterwards tells which row won. "cmd_b" exists only in the legacy file and must be added.
  main_sql("INSERT INTO search_items VALUES ('cmd_a', 'command', '" + command_json("cmd_a", 9) +
           "');");
  legacy_db(std::string(kLegacySchema) + "INSERT INTO search_items VALUES ('cmd_a', 'command', '" +
            command_json("cmd_a", 1) +
            "');"
            "INSERT INTO search_items VALUES ('cmd_b', 'command', '" +
            command_json("cmd_b", 2) +
            "');"
            "INSERT INTO search_favorites VALUES ('cmd_b');");
  // Read before the start, because the import takes the file away from this name. The same query
  // on the backup must give the same rows.
  const std::string legacy_rows =
      sqlite3_cli(dir_ / "search_index.db", "SELECT * FROM search_items ORDER BY id;");
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(
      main_sql("SELECT id, json_extract(data, '$.usageCount') FROM search_items ORDER BY id;"),
      "cmd_a|9\ncmd_b|2\n")
      << "the main table's row wins";
  EXPECT_EQ(*state->favorite_count(), 1u);
  EXPECT_FALSE(exists("search_index.db"));
  ASSERT_TRUE(exists("search_index.db.migrated"));
  EXPECT_EQ(
      sqlite3_cli(dir_ / "search_index.db.migrated", "SELECT * FROM search_items ORDER BY id;"),
      legacy_rows);
}

TEST_F(StartupTest, LegacyDatabaseMissingATableCountsItAsEmpty) {
  // There is no search_items table, yet the favourite is still imported, and it counts although no
  // item has its id.
  legacy_db(
      "CREATE TABLE search_favorites (object_id TEXT PRIMARY KEY);"
      "INSERT INTO search_favorites VALUES ('cmd_gone');");
  write_file(dir_ / "search_index.db.migrated", "taken");
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->all_ids()->empty());
  EXPECT_EQ(*state->favorite_count(), 1u);
  EXPECT_FALSE(exists("search_index.db"));
  EXPECT_TRUE(exists("search_index.db.migrated.2")) << "the next free backup name";
}

TEST_F(StartupTest, UnreadableLegacyDatabasesStayAndStartUpGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  // The first and third cases hold a good row as well, "cmd_ok". It must not be imported either: a
  // legacy database comes in whole or not at all.
  const Case cases[] = {
      {"a bad JSON row",
       [&] {
         legacy_db(std::string(kLegacySchema) +
                   "INSERT INTO search_items VALUES ('cmd_ok', 'command', '" +
                   command_json("cmd_ok") +
                   "');INSERT INTO search_items VALUES ('cmd_bad', 'command', '[1,');");
       }},
      {"not SQLite", [&] { write_file(dir_ / "search_index.db", std::string(5000, 'x')); }},
      {"truncated",
       [&] {
         legacy_db(std::string(kLegacySchema) +
                   "INSERT INTO search_items VALUES ('cmd_ok', 'command', '" +
                   command_json("cmd_ok") + "');");
         // SQLite's default page is 4096 bytes, so the cut falls inside the first page and the
         // tables can't be read.
         std::filesystem::resize_file(dir_ / "search_index.db", 1000);
       }},
  };
#pragma GCC diagnostic pop
  for (const auto& c : cases) {
    // Clears away the file the previous case left, since a start that fails to import keeps it.
    // The main database is shared by the cases, so a row committed by one would also show up in
    // the next.
    std::filesystem::remove(dir_ / "search_index.db");
    c.plant();
    auto state = start();
    ASSERT_TRUE(state) << c.name;
    EXPECT_TRUE(state->all_ids()->empty()) << c.name << ": nothing committed";
    EXPECT_TRUE(exists("search_index.db")) << c.name;
    EXPECT_FALSE(exists("search_index.db.migrated")) << c.name;
  }
}

TEST_F(StartupTest, ExhaustedBackupNamesCommitTheRowsAndKeepTheFile) {
  legacy_db(std::string(kLegacySchema) + "INSERT INTO search_items VALUES ('cmd_a', 'command', '" +
            command_json("cmd_a") + "');");
  write_file(dir_ / "search_index.db.migrated", "");
  // With the plain name this takes 100 backup names: ".migrated" and then ".migrated.2" to
  // ".migrated.100". The import then has no name to move the file to, but its rows are committed
  // all the same.
  for (int n = 2; n <= 100; ++n)
    write_file(dir_ / ("search_index.db.migrated." + std::to_string(n)), "");
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(ids(*state), "cmd_a ");
  EXPECT_TRUE(exists("search_index.db"));
}

TEST_F(StartupTest, LegacyJsonIsImportedOnlyIntoAnEmptyTable) {
  // "cmd_a" is listed twice, with 0 and then with 5 launches. The later entry replaces the first
  // and takes the later place, so the order becomes "cmd_b cmd_a" and the count 5.
  write_file(dir_ / "search_data.json", "[" + command_json("cmd_a") + ",\n" +
                                            command_json("cmd_b", 1) + ",\n" +
                                            command_json("cmd_a", 5) + "]\n");
  auto state = start();
  ASSERT_TRUE(state);
  // Listing one id twice is no reason to retry at every start: the later wins.
  EXPECT_EQ(ids(*state), "cmd_b cmd_a ");
  EXPECT_EQ((*state->items_copy())[1].usage_count(), 5u);
  EXPECT_FALSE(exists("search_data.json"));
  EXPECT_TRUE(exists("search_data.json.migrated"));

  // The first import left rows in the table, so this second file is neither read into the index
  // nor renamed.
  write_file(dir_ / "search_data.json", "[" + command_json("cmd_c") + "]");
  state = start();
  EXPECT_EQ(ids(*state), "cmd_b cmd_a ") << "a table with rows skips the file";
  EXPECT_TRUE(exists("search_data.json"));
}

TEST_F(StartupTest, UnreadableLegacyJsonStays) {
  // An object in place of the list, a list that is never closed, and a complete list with text
  // after it. In the last two "cmd_a" could be read, but nothing is taken from a file that is not
  // valid as a whole.
  for (const std::string& text :
       {std::string("{\"not\": \"an array\"}"), std::string("[") + command_json("cmd_a"),
        std::string("[") + command_json("cmd_a") + "] trailing"}) {
    write_file(dir_ / "search_data.json", text);
    auto state = start();
    ASSERT_TRUE(state) << text;
    // The table has to stay empty between rounds, otherwise the next file would be skipped for
    // that reason and its text never tried.
    EXPECT_TRUE(state->all_ids()->empty()) << text;
    EXPECT_TRUE(exists("search_data.json")) << text;
  }
}

TEST_F(StartupTest, BothLegacyFilesOnlyTheDatabaseContributes) {
  legacy_db(std::string(kLegacySchema) + "INSERT INTO search_items VALUES ('cmd_db', 'command', '" +
            command_json("cmd_db") + "');");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  write_file(dir_ / "search_data.json", "[" + command_json("cmd_json") + "]");
#pragma GCC diagnostic pop
  // The legacy database goes first. Once its row is in, the table is no longer empty, so the JSON
  // file is passed over and stays under its own name.
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(ids(*state), "cmd_db ");
  EXPECT_TRUE(exists("search_data.json"));
}

}  // namespace
}  // namespace kelvo::search_engine
