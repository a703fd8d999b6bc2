// The trust store (the storage module "shell") on a real database file.

#include "kelvo/storage/shell.h"

#include <gtest/gtest.h>

#include <chrono>

#include "kelvo/base/clock.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/schema.h"
#include "temp_directory.h"

namespace kelvo::storage::shell {
namespace {

using namespace std::chrono_literals;

// Each test builds its own fixture, so it starts from a new database file in its own temporary
// directory, with the table already created and a clock that the test moves by hand.
class TrustStoreTest : public ::testing::Test {
 protected:
  TrustStoreTest()
      : connection(storage::Connection::open(dir / "kelvo_data.db",
                                             storage::Connection::Mode::ReadWriteCreate)
                       .value()) {
    EXPECT_TRUE(storage::shell::init_table(connection).has_value());
  }
  bool trusted(const std::string& extension, const std::string& path) {
    return is_trusted(connection, extension, path).value();
  }
  // Keeps the rows in the order they were returned, without sorting, so comparing its result
  // checks the listing order too.
  std::vector<std::string> paths(const std::string& extension) {
    std::vector<std::string> listed;
    const auto rows = list_trusted(connection, extension).value();
    for (const auto& row : rows) listed.push_back(row.binary_path);
    return listed;
  }

  // Declared before the connection because the connection's initialiser reads it. Destruction runs
  // the other way, so the connection goes before the directory that holds its file.
  testing::TempDir dir;
  storage::Connection connection;
  ManualClock clock;
};

TEST_F(TrustStoreTest, GrantsArePerPairAndTheLatestGrantCounts) {
  EXPECT_FALSE(trusted("ext", "/bin/a"));
  ASSERT_TRUE(grant_trust(connection, clock, "ext", "/bin/a").has_value());
  // The steps give the grants distinct times: /bin/a at 0 ms, /bin/b at 5 ms, /bin/a again at 10
  // ms. With equal times, newest first would not settle the order.
  clock.advance(5ms);
  ASSERT_TRUE(grant_trust(connection, clock, "ext", "/bin/b").has_value());
  clock.advance(5ms);
  ASSERT_TRUE(grant_trust(connection, clock, "ext", "/bin/a").has_value());  // again: one row
  ASSERT_TRUE(grant_trust(connection, clock, "other", "/bin/c").has_value());

  EXPECT_TRUE(trusted("ext", "/bin/a"));
  EXPECT_FALSE(trusted("ext", "/bin/c"));                                   // another extension's
  EXPECT_FALSE(trusted("ext", "/bin//a"));                                  // no normalisation
  EXPECT_EQ(paths("ext"), (std::vector<std::string>{"/bin/a", "/bin/b"}));  // newest first
  // The clock has not moved since /bin/a was granted again, so the row must carry the later stamp,
  // not the first one.
  EXPECT_EQ(list_trusted(connection, "ext")->front().trusted_at, clock.wall_millis());
  EXPECT_TRUE(paths("nobody").empty());

  // Revoking a pair that was never granted counts as success, so callers need not look it up
  // first.
  ASSERT_TRUE(revoke_trust(connection, "ext", "/never/granted").has_value());
  ASSERT_TRUE(revoke_trust(connection, "ext", "/bin/b").has_value());
  EXPECT_EQ(paths("ext"), std::vector<std::string>{"/bin/a"});
  // Clears what is left of one extension; the other extension's row must survive.
  ASSERT_TRUE(cleanup_extension(connection, "ext").has_value());
  EXPECT_TRUE(paths("ext").empty());
  EXPECT_EQ(paths("other"), std::vector<std::string>{"/bin/c"});
}

TEST_F(TrustStoreTest, AMissingTableIsADatabaseErrorWithItsText) {
  // Dropping the table makes the statements fail in the database itself, with no fake in between.
  ASSERT_TRUE(connection.execute_batch("DROP TABLE shell_trusted_binaries").has_value());
  auto checked = is_trusted(connection, "ext", "/bin/a");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().to_app_error().kind(), "database_failure");
  // Looks for the prefix alone, so the database's own wording after it may vary.
  EXPECT_NE(checked.error().to_app_error().message().find("Failed to check trust: "),
            std::string::npos);
  auto granted = grant_trust(connection, clock, "ext", "/bin/a");
  ASSERT_FALSE(granted.has_value());
  EXPECT_NE(granted.error().to_app_error().message().find("Failed to grant trust: "),
            std::string::npos);
}

}  // namespace
}  // namespace kelvo::storage::shell
