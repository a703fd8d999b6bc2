/*
 * Checks how the usage functions report failure, with a real database in a temporary directory.
 * The fixture opens a connection per test, and the tests then break the schema underneath it, by
 * refusing triggers or by dropping tables. Tables of lambdas with one common signature let a
 * single loop run calls that differ in arguments and result type. The last test needs no fixture,
 * since there the opening itself must fail.
 */
#include "kelvo/storage/usage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "temp_dir.h"

namespace kelvo::storage {
namespace {

using testing::TempDir;

class UsageRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = usage::open((dir_.path() / "usage.db").string());
    ASSERT_TRUE(connection) << connection.error().message();
    connection_.emplace(std::move(*connection));
  }
  Connection& db() { return *connection_; }
  void run(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }

  TempDir dir_;
  // Optional because it is filled only in SetUp. Declared after dir_, so it is destroyed first and
  // the file is closed before its directory goes.
  std::optional<Connection> connection_;
};

using Call = std::function<Expected<void, StorageError>(Connection&)>;

// A read's answer without its value, so that reads of any kind share a table.
template <class T>
Expected<void, StorageError> drop(Expected<T, StorageError> read) {
  // Only the error is carried over; a value that was read is discarded, so these cases check that
  // a read fails and not what it returns.
  if (!read) return Unexpected(std::move(read).error());
  return {};
}

// The row for 'a' on day 'd' goes in before the triggers exist, or it would be refused too. Insert
// and update triggers on usage_events raise the same message, so the expected text holds whichever
// statement the write uses.
TEST_F(UsageRowsTest, RefusedWritesAnswerSqlitesError) {
  // Triggers stand in for a disk that refuses the write.
  run("INSERT INTO usage_events (event_type, target, day, count) VALUES ('launch', 'a', 'd', 1);"
      "CREATE TRIGGER e_insert BEFORE INSERT ON usage_events BEGIN "
      "SELECT RAISE(ABORT, 'disk says no'); END;"
      "CREATE TRIGGER e_update BEFORE UPDATE ON usage_events BEGIN "
      "SELECT RAISE(ABORT, 'disk says no'); END;"
      "CREATE TRIGGER m_insert BEFORE INSERT ON usage_meta BEGIN "
      "SELECT RAISE(ABORT, 'disk says no'); END;");
  const struct {
    const char* name;
    Call write;
  } cases[] = {
      {"launch", [](Connection& c) { return usage::add_launch(c, "a", "d"); }},
      {"active day", [](Connection& c) { return usage::add_active_day(c, "d"); }},
      {"worker fallback", [](Connection& c) { return usage::add_worker_fallback(c, "e", "d"); }},
      {"first anon id", [](Connection& c) { return usage::insert_anon_id(c, "id"); }},
      {"new anon id", [](Connection& c) { return usage::replace_anon_id(c, "id"); }},
      {"day sent", [](Connection& c) { return usage::mark_day_sent(c, "d"); }},
  };
  for (const auto& test : cases) {
    auto written = test.write(db());
    ASSERT_FALSE(written) << test.name;
    EXPECT_EQ(written.error().variant(), StorageError::Variant::Sqlite) << test.name;
    // text() is the bare message given to RAISE, without the prefix that message() adds.
    EXPECT_EQ(written.error().text(), "disk says no") << test.name;
  }
}

// Both tables are gone, yet each failing read names usage_events, the day sent included. The last
// two functions return a plain optional, so their callers cannot tell a failed read from a missing
// value.
TEST_F(UsageRowsTest, ReadsOfAMissingTableFailOrCountAsNone) {
  run("DROP TABLE usage_events; DROP TABLE usage_meta;");
  const struct {
    const char* name;
    Call read;
  } failing[] = {
      {"day active", [](Connection& c) { return drop(usage::day_active(c, "d")); }},
      {"day launches", [](Connection& c) { return drop(usage::day_launches(c, "d")); }},
      {"all launches", [](Connection& c) { return drop(usage::all_launches(c)); }},
      {"active days", [](Connection& c) { return drop(usage::active_day_count(c)); }},
      {"launch total", [](Connection& c) { return drop(usage::launch_total(c)); }},
      {"top", [](Connection& c) { return drop(usage::top_launched(c)); }},
      {"day sent", [](Connection& c) { return drop(usage::day_sent(c, "d")); }},
  };
  for (const auto& test : failing) {
    auto read = test.read(db());
    ASSERT_FALSE(read) << test.name;
    EXPECT_EQ(read.error().text(), "no such table: usage_events") << test.name;
  }
  EXPECT_EQ(usage::stored_anon_id(db()), std::nullopt);
  EXPECT_EQ(usage::latest_unsent_day_before(db(), "d"), std::nullopt);
}

TEST(UsageOpenTest, AFileWhereTheFolderShouldBeIsAnIoError) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is in place before
  // open() needs "data" as a folder.
  std::ofstream(dir.path() / "data") << "a file, not a folder";
  auto opened = usage::open((dir.path() / "data" / "usage.db").string());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().variant(), StorageError::Variant::Io);
}

}  // namespace
}  // namespace kelvo::storage
