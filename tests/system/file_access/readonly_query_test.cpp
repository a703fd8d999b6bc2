// Read-only queries against database files made by the sqlite3 program.

#include "readonly_query.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

#include "inline_executor.h"
#include "kelvo/file_access/file_access.h"
#include "scope_fixture.h"

namespace kelvo::file_access::scope_tests {
namespace {

// Builds small databases with the sqlite3 command-line program, which must be installed, and reads
// them back through FileAccess. query() and error_of() run SQL as the extension "ext" on the
// fixture's main database; tests that need another file, the host, their own limits or a file
// identity call the lower functions themselves. run() returns what a shell command printed, or an
// empty string if no pipe could be opened. Using a separate program to write the data and to
// supply expected rows keeps the checks independent of the code under test.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Makes one shell word. Inside single quotes nothing can be escaped, so each quote closes the
// word, adds an escaped quote and opens it again: b'c becomes 'b'\''c'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ReadonlyQueryTest : public ScopeFixture {
 protected:
  ReadonlyQueryTest() : db(home / "Documents" / "history.db"), access(dirs, executor, nullptr) {
    fs::create_directories(db.parent_path());
    // Each table serves a limit or a conversion: t has a quote, a blob and NULLs, big has 2001
    // rows, one above the row limit, and empty has columns but no rows. The view planted hides a
    // forbidden function call behind a plain SELECT.
    sqlite(db,
           "CREATE TABLE t(id INTEGER, name TEXT, score REAL, data BLOB);"
           "INSERT INTO t VALUES (1, 'a', 1.5, x'010203'), (2, 'b''c', NULL, NULL);"
           "CREATE TABLE big(n INTEGER);"
           "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2001) "
           "INSERT INTO big SELECT n FROM c;"
           "CREATE TABLE empty(a);"
           "CREATE VIEW planted AS SELECT load_extension('/tmp/evil.so') AS x;");
  }

  static void sqlite(const fs::path& file, const std::string& sql) {
    ASSERT_EQ(std::system(
                  ("sqlite3 " + quoted(file.string()) + " " + quoted(sql) + " >/dev/null").c_str()),
              0)
        << sql;
  }

  kelvo::Expected<kelvo::Json, kelvo::AppError> query(const std::string& sql,
                                                      kelvo::Json params = kelvo::Json::array()) {
    return access.query(registry, "ext", db.string(), sql, params);
  }

  std::string error_of(const std::string& sql) {
    auto result = query(sql);
    return result ? "(succeeded)" : result.error().text();
  }

  fs::path db;
  // Declared before access, whose constructor receives it.
  kelvo::testing::InlineExecutor executor;
  FileAccess access;
};

TEST_F(ReadonlyQueryTest, RowsMatchTheSqliteProgram) {
  const std::string sql = "SELECT id, name, score, 7 AS seven, 'x' || name FROM t ORDER BY id";
  auto rows = query(sql);
  ASSERT_TRUE(rows) << rows.error().message();
  // The program runs the same SQL with JSON output, and the parsed values are compared, so spacing
  // does not matter.
  EXPECT_EQ(*rows,
            kelvo::Json::parse(run("sqlite3 -json " + quoted(db.string()) + " " + quoted(sql))));
  auto swapped_columns = query("SELECT name, id FROM t WHERE id = 1");
  ASSERT_TRUE(swapped_columns);
  EXPECT_EQ(swapped_columns->dump(), R"([{"name":"a","id":1}])");  // keys in byte order
}

TEST_F(ReadonlyQueryTest, ConvertsCellsAndParameters) {
  auto blob = query("SELECT data, 1e308 * 10 AS inf FROM t WHERE id = 1");
  ASSERT_TRUE(blob) << blob.error().message();
  // The bytes 01 02 03 are "AQID" in base64. 1e308 * 10 overflows to infinity, which JSON cannot
  // express, so the cell becomes null.
  EXPECT_EQ(*blob, kelvo::Json::parse(R"([{"data":"AQID","inf":null}])"));
  // typeof reports the type SQLite was given for each parameter. The last number is 2^64 - 1,
  // above SQLite's signed 64-bit integers, so it arrives as a floating-point value; true arrives
  // as 1.
  auto bound = query("SELECT typeof(?1) a, typeof(?2) b, typeof(?3) c, ?4 d, typeof(?5) e, ?6 f",
                     kelvo::Json::parse(R"([1, "a", null, true, 1.5, 18446744073709551615])"));
  ASSERT_TRUE(bound) << bound.error().message();
  EXPECT_EQ((*bound)[0]["a"], "integer");
  EXPECT_EQ((*bound)[0]["b"], "text");
  EXPECT_EQ((*bound)[0]["c"], "null");
  EXPECT_EQ((*bound)[0]["d"], 1);
  EXPECT_EQ((*bound)[0]["e"], "real");
  EXPECT_DOUBLE_EQ((*bound)[0]["f"].get<double>(), 18446744073709551615.0);
  auto nested = query("SELECT ?", kelvo::Json::parse("[[1]]"));
  EXPECT_EQ(nested.error().text(),
            "Unsupported query parameter type: arrays and objects are not allowed");
  // Two placeholders with one value must be an error; otherwise the second would silently be NULL.
  auto count = query("SELECT ?, ?", kelvo::Json::parse("[1]"));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().text().rfind("SQLite query error: ", 0), 0u);
}

TEST_F(ReadonlyQueryTest, CountsStatementsByThePrepareTail) {
  EXPECT_TRUE(query("SELECT 1;"));
  // What follows the first statement holds only a semicolon and a comment, which do not count as a
  // second statement.
  EXPECT_TRUE(query("SELECT 1;; -- trailing comment"));
  struct Case {
    std::string sql, error;
  };
  // The DROP case gets a different message from the other two-statement cases: the rest of the
  // text is prepared to see whether it holds a statement, and preparing DROP is already denied.
  for (const auto& c : std::vector<Case>{
           {"SELECT 1; SELECT 2", "Multi-statement SQL queries are not allowed"},
           {"SELECT 1; /* c */ SELECT 2", "Multi-statement SQL queries are not allowed"},
           {"   ", "SQL query cannot be empty"},
           {"-- only a comment", "SQL query cannot be empty"},
           {"SELECT 1; DROP TABLE t", "SQLite query error: not authorized"},
       })
    EXPECT_EQ(error_of(c.sql), c.error) << c.sql;
}

TEST_F(ReadonlyQueryTest, EveryWriteFormIsRefusedAndTheFileStaysUnchanged) {
  // A refusal alone does not prove that nothing was written, so the file's bytes are kept for
  // comparison after all the statements have run.
  const auto before = kelvo::testing::read_file(db);
  const auto vacuum_target = home / "Documents" / "copy.db";
  for (const std::string& sql : std::vector<std::string>{
           "INSERT INTO t(id) VALUES (9)",
           "CREATE TEMP TABLE x(a)",
           "ATTACH '" + (home / "Documents/other.db").string() + "' AS o",
           "PRAGMA journal_mode=DELETE",
           "PRAGMA user_version",
           "BEGIN",
           "VACUUM INTO '" + vacuum_target.string() + "'",
           "SELECT load_extension('/tmp/evil.so')",
           "SELECT LoAd_ExTeNsIoN('/tmp/evil.so')",
           "SELECT * FROM planted",
           "SELECT fts3_tokenizer('simple')",
           "UPDATE t SET id = 3",
           "DELETE FROM t",
           "DROP VIEW planted",
       }) {
    auto refused = query(sql);
    ASSERT_FALSE(refused) << sql;
    EXPECT_EQ(refused.error().kind(), "validation_failure") << sql;
  }
  EXPECT_FALSE(fs::exists(vacuum_target));
  EXPECT_FALSE(fs::exists(home / "Documents/other.db"));
  EXPECT_EQ(kelvo::testing::read_file(db), before);
  // A recursive query only reads, so the refusals above must not extend to it.
  auto recursive = query(
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) SELECT n FROM "
      "c");
  ASSERT_TRUE(recursive) << recursive.error().message();
  EXPECT_EQ(recursive->size(), 5u);
}

TEST_F(ReadonlyQueryTest, CapsRowsSizeAndTime) {
  auto all = query("SELECT n FROM big WHERE n <= 2000");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2000u);
  // Without the filter the table yields 2001 rows; exactly 2000 passed just above.
  EXPECT_EQ(error_of("SELECT n FROM big"), "Query exceeded maximum row limit of 2000");
  // A row becomes a JSON object, which can keep only one value per key, so a repeated name would
  // lose a column.
  EXPECT_EQ(error_of("SELECT id AS a, name AS a FROM t"),
            "Duplicate column name 'a' in query result; use distinct column aliases");
  // The same repetition passes with no rows, so the names are checked only once there is a row to
  // convert.
  EXPECT_TRUE(query("SELECT a, a FROM empty"));
  // A single oversized value is stopped by SQLite itself, hence its own error text.
  EXPECT_EQ(error_of("SELECT randomblob(1e9)"), "SQLite query error: string or blob too big");
  // hex doubles the length, so each row has 1,000,000 characters. Eight rows still fit in 8388608
  // bytes and the ninth does not, well before the row limit matters.
  EXPECT_EQ(error_of("SELECT hex(randomblob(500000)) AS h FROM big LIMIT 20"),
            "Query exceeded maximum response size of 8388608 bytes");
  // The count never yields a row, so neither the row nor the size limit can end it; only the 50 ms
  // time budget does. The direct call is needed to set that budget.
  auto endless = execute_readonly_sqlite_query(
      db, "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c",
      kelvo::Json::array(), QueryLimits{.time_budget = std::chrono::milliseconds(50)});
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().text(), "SQLite query exceeded progress budget");
}

TEST_F(ReadonlyQueryTest, ReadsWalDatabasesAndWaitsBrieflyForAWriter) {
  const auto wal = home / "Documents" / "wal.db";
  // The journal mode is stored in the database file, so it still applies after the program has
  // exited.
  sqlite(wal, "PRAGMA journal_mode=WAL; CREATE TABLE w(a); INSERT INTO w VALUES (1);");
  auto rows = access.query(registry, "ext", wal.string(), "SELECT a FROM w", kelvo::Json::array());
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->size(), 1u);

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  // The main database is not in WAL mode, so an exclusive transaction shuts out readers as well.
  // The query waits for a while and then reports the lock.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(error_of("SELECT id FROM t"), "SQLite query error: database is locked");
  // Ends the transaction and closes the handle so that the lock does not outlive the test.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST_F(ReadonlyQueryTest, RefusesFilesThatAreNotDatabasesOrNotTheCheckedOne) {
  write(home / "Documents" / "text.db", "not a database at all, just text");
  // Naming a table makes SQLite read the schema, and so the file's header; a bare SELECT 1 might
  // not touch the content.
  auto text =
      access.query(registry, "ext", (home / "Documents/text.db").string(), "SELECT 1 FROM x", {});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "SQLite query error: file is not a database");
  fs::create_directories(home / "Documents" / "folder.db");
  auto folder =
      access.query(registry, "ext", (home / "Documents/folder.db").string(), "SELECT 1", {});
  EXPECT_NE(folder.error().text().find("is not a regular file"), std::string::npos);

  // SQLite must meet the very file that was checked.
  struct stat other {};
  // Takes the device and inode of a different file and passes them along with the path of db, as
  // if the file had been replaced between the check and the opening.
  ASSERT_EQ(::stat((home / "Documents/text.db").c_str(), &other), 0);
  auto swapped = execute_readonly_sqlite_query(db, "SELECT 1", kelvo::Json::array(), QueryLimits{},
                                               FileIdentity{other.st_dev, other.st_ino});
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().text().rfind("SQLite query error: ", 0), 0u);
}

TEST_F(ReadonlyQueryTest, HostQueriesAreConfinedToHomeAppDataAndTemp) {
  // No extension id means the host, which needs no declared patterns; the table holds two rows.
  auto rows = access.query(registry, std::nullopt, db.string(), "SELECT count(*) AS n FROM t", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ((*rows)[0]["n"], 2);
  auto outside = access.query(registry, std::nullopt, "/etc/hostname", "SELECT 1", {});
  // The same error kind as the lexical host check gives for a path outside the allowed
  // directories.
  EXPECT_EQ(outside.error().kind(), "unknown");
}

}  // namespace
}  // namespace kelvo::file_access::scope_tests
