// The history store on a real database file, beside the sqlite3 CLI.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/runs_history.h"
#include "kelvo/storage/schema.h"
#include "temp_directory.h"

namespace kelvo::storage::runs_history {
namespace {

using HistoryRun = storage::runs_history::Run;

// Tests the history table on a real file, with one pooled connection for the code under test and
// the sqlite3 program as a second, independent view. `finished` builds a run without storing it
// and `ids` reduces a listing to its order. The cases cover which rows are kept, whether a row
// survives the round trip, and how rows the code would not write itself are read.
class RunsHistoryTest : public ::testing::Test {
 protected:
  HistoryRun finished(std::string id, std::int64_t started, std::optional<std::int64_t> ended) {
    HistoryRun run;
    run.id = std::move(id);
    run.kind = RunKind::Agent;
    run.label = "label";
    run.status = RunStatus::Succeeded;
    run.started_at = started;
    run.ended_at = ended;
    return run;
  }
  std::vector<std::string> ids(std::uint64_t limit = 100) {
    std::vector<std::string> listed;
    const auto runs = list_recent(*connection, limit).value();
    for (const auto& run : runs) listed.push_back(run.id);
    return listed;
  }
  // Runs a statement through the sqlite3 program on the same file.
  std::string cli(const std::string& sql) {
    // The statement sits in double quotes for the shell, so SQL passed here must use single quotes
    // for its text and avoid characters the shell expands.
    const std::string command =
        "sqlite3 '" + (dir.path() / "kelvo_data.db").string() + "' \"" + sql + "\"";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      ::pclose(pipe);
    }
    // Only standard output is returned, so a failed statement shows up as missing text and not as
    // an error.
    return out;
  }

  testing::TempDir dir;
  // The order matters: the store needs the directory and the connection needs the store, and they
  // are torn down in reverse.
  DataStore store = DataStore::initialize(dir.path()).value();
  PooledConnection connection = store.conn().value();
};

TEST_F(RunsHistoryTest, KeepsTheFiftyLatestToFinishListedByStart) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Run r0 ends at 2000 and r49 at 2049. `insert` returns the ids it pushed out, and up to 50 rows
  // there are none.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(
        insert(*connection, finished("r" + std::to_string(i), 1000 + i, 2000 + i)).value().empty());
#pragma GCC diagnostic pop
  // Started before all of them but finished last: kept, the earliest end goes.
  EXPECT_EQ(insert(*connection, finished("long", 1, 9000)).value(), std::vector<std::string>{"r0"});
  auto listed = ids();
  ASSERT_EQ(listed.size(), 50u);
  // Keeping goes by end but listing goes by start, newest first: r49 started at 1049 and leads,
  // `long` started at 1 and comes last.
  EXPECT_EQ(listed.front(), "r49");
  EXPECT_EQ(listed.back(), "long");
  // An unfinished row counts by its start.
  EXPECT_EQ(insert(*connection, finished("open", 5000, std::nullopt)).value(),
            std::vector<std::string>{"r1"});
  // A limit of 0 lists nothing although the table is full.
  EXPECT_TRUE(ids(0).empty());
  EXPECT_EQ(ids(3).size(), 3u);
}

TEST_F(RunsHistoryTest, ReplacesARowAndReadsBackWhatItWrote) {
  // Every optional field is filled and both flags are set, so a column that is dropped or swapped
  // breaks the comparison below.
  HistoryRun run = finished("same", 10, 20);
  run.extension_id = "ext";
  run.error_message = "e";
  run.tail_output = "tail";
  run.subject_id = "s";
  run.cancellable = true;
  run.quiet_success = true;
  ASSERT_TRUE(insert(*connection, run).has_value());
  run.label = "again";
  ASSERT_TRUE(insert(*connection, run).has_value());
  // The second insert had the same id, so exactly one row may remain, carrying the new label.
  EXPECT_EQ(list_recent(*connection, 50).value(), std::vector<HistoryRun>{run});
  // Read by another program, this pins the stored form: words for kind and status, 1 for a true
  // flag. Existing files depend on it.
  EXPECT_EQ(cli("SELECT kind, status, cancellable, quiet_success FROM runs_history"),
            "agent|succeeded|1|1\n");
}

TEST_F(RunsHistoryTest, SkipsRowsOfUnknownWordsAndClearsAll) {
  ASSERT_TRUE(insert(*connection, finished("good", 5, 6)).has_value());
  // `robot` is no known kind and, in the next statement, `paused` no known status. The typed
  // `insert` cannot write such words, hence the detour through the program.
  cli("INSERT INTO runs_history (id, kind, label, status, started_at, cancellable, quiet_success) "
      "VALUES ('odd', 'robot', 'x', 'running', 7, 0, 0)");
  cli("INSERT INTO runs_history (id, kind, label, status, started_at, cancellable, quiet_success) "
      "VALUES ('odd2', 'custom', 'x', 'paused', 8, 0, 0)");
  EXPECT_EQ(ids(), std::vector<std::string>{"good"});
  // Deleting reports all three ids, including the two rows that listing skips.
  EXPECT_EQ(delete_all(*connection).value().size(), 3u);
  EXPECT_TRUE(delete_all(*connection).value().empty());
}

TEST_F(RunsHistoryTest, ANullQuietFlagReadsAsFalse) {
  // An older table whose quiet_success was added nullable.
  ASSERT_TRUE(connection->execute_batch("DROP TABLE runs_history").has_value());
  ASSERT_TRUE(connection
                  ->execute_batch("CREATE TABLE runs_history (id TEXT PRIMARY KEY, kind TEXT NOT "
                                  "NULL, label TEXT NOT NULL, status TEXT NOT NULL, extension_id "
                                  "TEXT, started_at INTEGER NOT NULL, ended_at INTEGER, "
                                  "cancellable INTEGER NOT NULL, error_message TEXT)")
                  .has_value());
  // The table already exists without `quiet_success`, so `init_table` has to add the column for
  // the insert below to work, and must let it hold NULL.
  ASSERT_TRUE(init_table(*connection).has_value());
  ASSERT_TRUE(connection
                  ->execute_batch("INSERT INTO runs_history (id, kind, label, status, started_at, "
                                  "cancellable, quiet_success) VALUES ('n', 'custom', 'l', "
                                  "'failed', 1, 0, NULL)")
                  .has_value());
  auto listed = list_recent(*connection, 5).value();
  ASSERT_EQ(listed.size(), 1u);
  // NULL becomes false for the flag, whereas for the optional tail it stays absent.
  EXPECT_FALSE(listed[0].quiet_success);
  EXPECT_FALSE(listed[0].tail_output.has_value());
}

}  // namespace
}  // namespace kelvo::storage::runs_history
