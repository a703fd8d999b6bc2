/*
 * Runs the schema migrations on fresh, older, damaged and too-new database files and checks what
 * is left on disk. Tests mostly go through DataStore::initialize, which applies pending
 * migrations, then compare schema dumps, command-line output or the raw bytes of the file. One
 * test hands its own small table to migrations::run to watch a rollback directly. Where bytes are
 * compared after a successful start, the store is closed first, so that nothing is still being
 * written.
 */
#include "kelvo/storage/migrations.h"

#include <fstream>
#include <iterator>

#include "kelvo/storage/data_store.h"
#include "sqlite_shell.h"
#include "temp_dir.h"

namespace kelvo::storage {
namespace {

namespace fs = std::filesystem;
using testing::schema_dump;
using testing::sqlite3_cli;
using testing::TempDir;

// Without KELVO_SOURCE_DIR the path is relative to the current directory, so the tests must then
// run from the source root.
fs::path fixture(const std::string& name) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests" / "libs" / "storage" / "fixtures" / name;
}

// Binary mode keeps line-ending translation out of the byte comparisons. A file that cannot be
// opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The store is destroyed before the path is returned, so callers can read, dump or alter the file
// from outside. The directory need not exist beforehand: one caller passes a path that was not
// created.
fs::path fresh_database(const fs::path& dir) {
  { EXPECT_TRUE(DataStore::initialize(dir)); }
  return dir / "kelvo_data.db";
}

// The user version records the last migration applied, so versions must run from 1 without gaps
// and a fresh database must end at the last one.
TEST(MigrationsTest, AFreshDatabaseRecordsTheLastOfConsecutiveVersions) {
  // Index 0 must hold version 1, index 1 version 2 and so on. This is what allows the number of
  // migrations to stand for the last version below.
  for (std::size_t i = 0; i < migrations::MIGRATIONS.size(); ++i)
    EXPECT_EQ(migrations::MIGRATIONS[i].version, i + 1) << migrations::MIGRATIONS[i].name;
  TempDir tmp;
  const fs::path file = fresh_database(tmp.path());
  EXPECT_EQ(sqlite3_cli(file, "PRAGMA user_version;"),
            std::to_string(migrations::MIGRATIONS.size()) + "\n");
}

TEST(MigrationsTest, RestartOfACurrentDatabaseLeavesTheFileUnchanged) {
  TempDir tmp;
  const fs::path file = fresh_database(tmp.path());
  // A literal on purpose different from the size check above: a new migration means raising this
  // 15, the 15 in the resume test and the 16 of the newer-release case.
  EXPECT_EQ(sqlite3_cli(file, "PRAGMA user_version;"), "15\n");
  const std::string before = read_file(file);
  { ASSERT_TRUE(DataStore::initialize(tmp.path())); }
  // A write transaction would change the file's header, so equal bytes mean that a restart with
  // nothing to apply wrote nothing.
  EXPECT_EQ(read_file(file), before);
}

// One old database: the script that builds it, which also names its directory, and the queries
// whose joined output must equal rows.
struct FixtureCase {
  const char* script;
  const char* rows_query;  // rows the migrations must keep, as the CLI prints them
  const char* rows;
};

TEST(MigrationsTest, OlderDatabasesReachTheSchemaOfAFreshOne) {
  TempDir tmp;
  const std::string fresh = schema_dump(fresh_database(tmp.path() / "fresh"));
  // The queries of a case run in one go and their output is concatenated. A column tested with IS
  // NULL prints 1 when it exists and is empty, so "plain legacy|1" checks the kept text and
  // custom_title together.
  const FixtureCase cases[] = {
      {"v0_unnumbered.sql",
       "SELECT content, custom_title IS NULL FROM clipboard_items;"
       "SELECT is_private FROM snippets;"
       "SELECT silent, input_source, output_action, cache_responses, shortcode_trigger FROM agents;"
       "SELECT title, is_pinned, provider_id IS NULL FROM threads;"
       "SELECT enrolled, key_version, wrapped_master_seed, hex(kdf_salt), kdf_m_cost, mode, "
       "kcv IS NULL, finalize_pending FROM cloud_sync_e2ee_local;",
       "plain legacy|1\n0\n0|argument|replaceSelection|0|:\nOld chat|0|1\n"
       "1|3|wrapped|0102|65536|passphrase|1|0\n"},
      {"v3_release.sql",
       "SELECT is_private, pinned FROM snippets;"
       "SELECT quiet_success FROM runs_history;"
       "SELECT is_pinned, model_id IS NULL FROM threads;"
       "SELECT device_id, cursor FROM cloud_sync_cursor;"
       "SELECT strict_mode FROM mcp_settings;"
       "SELECT mode, key_version FROM cloud_sync_e2ee_local;"
       "SELECT query FROM query_history;",
       "0|1\n0\n0|1\ndevice-1|7\n1\npassphrase|2\ncalc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const fs::path dir = tmp.path() / c.script;
    fs::create_directories(dir);
    // The command line builds the old file, so no migration code has touched it before initialize
    // does.
    sqlite3_cli(dir / "kelvo_data.db", ".read " + fixture(c.script).string() + "\n");
    auto store = DataStore::initialize(dir);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(schema_dump(dir / "kelvo_data.db"), fresh);
    EXPECT_EQ(sqlite3_cli(dir / "kelvo_data.db", c.rows_query), c.rows);
  }
}

TEST(MigrationsTest, FailingMigrationKeepsEarlierOnesAndTheNextStartResumes) {
  TempDir tmp;
  const fs::path file = tmp.path() / "kelvo_data.db";
  sqlite3_cli(file, ".read " + fixture("v3_release.sql").string() + "\n");
  // A column that differs only in letter case passes the probe but not the ALTER.
  sqlite3_cli(file, "ALTER TABLE threads ADD COLUMN Provider_Id TEXT;");

  // Migrations are committed one by one: those up to 8 stay, 9 fails, and the version remains 8.
  auto failed = DataStore::initialize(tmp.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().variant(), StorageError::Variant::Database);
  // rfind with position 0 tests for a prefix, which leaves the rest of SQLite's message open.
  EXPECT_EQ(
      failed.error().text().rfind(
          "migration 9 (threads_provider_override) failed: Database error: Failed to add ", 0),
      0u)
      << failed.error().text();
  EXPECT_EQ(sqlite3_cli(file, "PRAGMA user_version;"), "8\n");
  // A count of 0 is printed only if the table exists, so it shows that the failure left it in
  // place.
  EXPECT_EQ(sqlite3_cli(file, "SELECT COUNT(*) FROM ai_credentials;"), "0\n");

  // Removing the clashing column is enough: the next start continues at 9 and reaches 15.
  sqlite3_cli(file, "ALTER TABLE threads DROP COLUMN Provider_Id;");
  auto resumed = DataStore::initialize(tmp.path());
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(sqlite3_cli(file, "PRAGMA user_version;"), "15\n");
}

TEST(MigrationsTest, AFailingMigrationIsRolledBackWithItsVersionStamp) {
  TempDir tmp;
  auto connection = Connection::open(tmp.path() / "t.db", Connection::Mode::ReadWriteCreate);
  ASSERT_TRUE(connection);
  const migrations::Migration table[] = {
      {1, "first",
       [](Connection& c) -> migrations::Result {
         if (auto done = c.execute_batch("CREATE TABLE kept (x)"); !done)
           return Unexpected(StorageError::sqlite(done.error()));
         return {};
       }},
      {2, "second",
       [](Connection& c) -> migrations::Result {
         (void)c.execute_batch("CREATE TABLE dropped (x)");
         // The table was created just before this error, so there is something to roll back.
         return Unexpected(StorageError::database("boom"));
       }},
  };
  auto result = migrations::run(*connection, table);
  ASSERT_FALSE(result);
  // The prefix appears twice because run wraps the migration's whole message in an error of its
  // own.
  EXPECT_EQ(result.error().message(),
            "Database error: migration 2 (second) failed: Database error: boom");
  // Version 1 with "kept" present and "dropped" absent shows that a migration's changes and its
  // version number stand or fall together.
  EXPECT_EQ(*migrations::user_version(*connection), 1);
  EXPECT_EQ(*connection->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name = 'kept'"), 1);
  EXPECT_EQ(*connection->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name = 'dropped'"),
            0);
}

// A way to spoil a database file and a piece of the message it must produce. std::function is
// needed because some makers capture make_real.
struct BadFile {
  const char* name;
  std::function<void(const fs::path& file)> make;
  const char* expected_words;
};

TEST(MigrationsTest, BadDatabaseFilesAreRefusedAndLeftByteIdentical) {
  TempDir tmp;
  // Builds a valid database and closes it before the caller damages it. The 500-character titles
  // make the file grow by whole pages as rows are added.
  const auto make_real = [&](const fs::path& file, int rows) {
    {
      auto store = DataStore::initialize(file.parent_path());
      ASSERT_TRUE(store);
      auto c = store->conn();
      for (int i = 0; i < rows; ++i)
        ASSERT_TRUE((*c)->execute_batch("INSERT INTO notes VALUES ('" + std::to_string(i) + "', '" +
                                        std::string(500, 't') + "', 'b', 1, 1, 0)"));
    }
  };
  const BadFile cases[] = {
      {"not sqlite", [](const fs::path& f) { std::ofstream(f) << "hello, this is just text\n"; },
       "is not a SQLite database"},
      {"header only",
       [&](const fs::path& f) {
         make_real(f, 0);
         // 50 bytes keep SQLite's 16-byte signature but not its full 100-byte header, so the
         // answer is "truncated" and not "not a SQLite database".
         fs::resize_file(f, 50);
       },
       "is truncated"},
      {"cut mid-page",
       [&](const fs::path& f) {
         make_real(f, 10);
         fs::resize_file(f, fs::file_size(f) - 100);
       },
       "is truncated"},
      {"cut at a page boundary",
       [&](const fs::path& f) {
         make_real(f, 200);
         // Integer division keeps half of the whole pages: 31 pages of 4096 become 15, or 61440
         // bytes. The length is still a multiple of the page size, so it does not give the cut
         // away by itself.
         fs::resize_file(f, fs::file_size(f) / 4096 / 2 * 4096);
       },
       "is truncated"},
      {"newer release",
       [&](const fs::path& f) {
         make_real(f, 1);
         // One above the last version, 15; the file is otherwise intact.
         sqlite3_cli(f, "PRAGMA user_version = 16;");
       },
       "has schema version 16, newer than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp.path() / c.name;
    fs::create_directories(dir);
    const fs::path file = dir / "kelvo_data.db";
    c.make(file);
    // Taken after the damage, so the last check shows that the refused start changed nothing.
    const std::string before = read_file(file);
    auto store = DataStore::initialize(dir);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().variant(), StorageError::Variant::Database);
    EXPECT_NE(store.error().text().find(c.expected_words), std::string::npos)
        << store.error().text();
    EXPECT_NE(store.error().text().find("left unchanged"), std::string::npos);
    EXPECT_EQ(store.error().to_app_error().kind(), "database_failure");
    EXPECT_EQ(read_file(file), before);
  }
}

}  // namespace
}  // namespace kelvo::storage
