// The completion store on a real main database, with the sqlite3 shell as
// the peer that reads what it wrote and plants what it never writes.

#include <gtest/gtest.h>

#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"
#include "kelvo/storage/walkthrough.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::storage::walkthrough {
namespace {

using kelvo::testing::sqlite3_cli;

// Each test gets its own directory and a store initialized in it, so rows planted by one test
// never reach another.
class WalkthroughStoreTest : public ::testing::Test {
 protected:
  // Borrows a pooled connection for the length of one call and hands back what the work returns.
  // The shell is called outside these calls, once the work on the connection is done.
  template <class F>
  auto on(F work) {
    auto connection = store_.conn();
    EXPECT_TRUE(connection);
    return work(**connection);
  }
  std::string cli(const std::string& sql) { return sqlite3_cli(store_.path(), sql); }

  kelvo::testing::TempDir dir_;
  // Declared after the directory because members are built in order and destroyed in reverse: the
  // path exists before the store opens, and the store goes first.
  DataStore store_ = *DataStore::initialize(dir_.path());
};

TEST_F(WalkthroughStoreTest, TheFirstCompletionWinsAndOnlyManualReadsAsManual) {
  on([](Connection& c) {
    EXPECT_TRUE(mark_complete(c, "wt_a_x", 1700000000, CompletionSource::Auto));
    // The repeat reports success yet changes nothing: the row keeps 1700000000 and auto, as the
    // shell shows below.
    EXPECT_TRUE(mark_complete(c, "wt_a_x", 1800000000, CompletionSource::Manual));
    EXPECT_TRUE(mark_complete(c, "not registered at all", 5, CompletionSource::Manual));
    return 0;
  });
  EXPECT_EQ(cli("SELECT task_id, completed_at, source FROM walkthrough_state ORDER BY task_id;"),
            "not registered at all|5|manual\nwt_a_x|1700000000|auto\n");
  // Sources the store itself does not write. Only the exact text 'manual' reads as Manual;
  // 'MANUAL' and the empty text both fall back to Auto.
  cli("INSERT INTO walkthrough_state VALUES ('upper', 1, 'MANUAL'), ('empty', 2, ''),"
      " ('quote''s', 3, 'manual');");
  auto latched = on([](Connection& c) { return walkthrough::latched(c); });
  ASSERT_TRUE(latched);
  EXPECT_EQ(latched->at("upper").source, CompletionSource::Auto);
  EXPECT_EQ(latched->at("empty").source, CompletionSource::Auto);
  EXPECT_EQ(latched->at("quote's").source, CompletionSource::Manual);
  EXPECT_EQ(latched->at("wt_a_x").completed_at, 1700000000);
  EXPECT_TRUE(on([](Connection& c) { return clear(c, "quote's"); }));
  EXPECT_EQ(cli("SELECT count(*) FROM walkthrough_state WHERE task_id = 'quote''s';"), "0\n");
}

TEST_F(WalkthroughStoreTest, OnlyTheTextOneIsDismissedAndResetForgetsIt) {
  const auto dismissed = [&] { return on([](Connection& c) { return is_dismissed(c); }); };
  EXPECT_FALSE(dismissed()) << "no row";
  EXPECT_TRUE(on([](Connection& c) { return set_dismissed(c, true); }));
  EXPECT_EQ(cli("SELECT value FROM walkthrough_meta WHERE key = 'dismissed';"), "1\n");
  EXPECT_TRUE(dismissed());
  // The strings are SQL literals with their own quotes, so only the last, a bare 1, equals "1" in
  // the check below and must read as dismissed.
  for (const char* planted : {"'0'", "'true'", "'10'", "''", "1"}) {
    cli(std::string("UPDATE walkthrough_meta SET value = ") + planted +
        " WHERE key = 'dismissed';");
    EXPECT_EQ(dismissed(), std::string(planted) == "1") << planted;
  }
  EXPECT_TRUE(on([](Connection& c) {
    // Fills both tables first, so that reset has something to remove from each.
    EXPECT_TRUE(set_dismissed(c, true));
    EXPECT_TRUE(mark_complete(c, "t", 1, CompletionSource::Auto));
    return reset(c);
  }));
  EXPECT_FALSE(dismissed());
  EXPECT_EQ(cli("SELECT count(*) FROM walkthrough_state;"), "0\n");
}

TEST_F(WalkthroughStoreTest, FailuresCarryTheirPrefixAndDismissalNeverFails) {
  // Without its tables every statement fails. A match of rfind at position 0 means the text starts
  // with the prefix.
  cli("DROP TABLE walkthrough_state; DROP TABLE walkthrough_meta;");
  on([](Connection& c) {
    EXPECT_EQ(latched(c).error().text().rfind("Failed to read walkthrough state: ", 0), 0u);
    EXPECT_EQ(mark_complete(c, "t", 1, CompletionSource::Auto)
                  .error()
                  .text()
                  .rfind("Failed to mark walkthrough task complete: ", 0),
              0u);
    EXPECT_EQ(clear(c, "t").error().text().rfind("Failed to clear walkthrough task: ", 0), 0u);
    EXPECT_EQ(
        set_dismissed(c, true).error().text().rfind("Failed to set walkthrough dismissal: ", 0),
        0u);
    EXPECT_EQ(reset(c).error().text().rfind("Failed to reset walkthrough: ", 0), 0u);
    // The same missing table gives a plain false here, not an error.
    EXPECT_FALSE(is_dismissed(c));
    return 0;
  });
}

}  // namespace
}  // namespace kelvo::storage::walkthrough
