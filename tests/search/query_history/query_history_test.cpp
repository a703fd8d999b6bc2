/*
 * Checks the stored list of past queries and the stepping through it, both on a real database.
 * record() and list() call the storage functions directly on connection_, while step() goes
 * through service_, which remembers where a session stands between calls. Tests therefore fill the
 * table first and then browse it.
 */
#include "kelvo/query_history/query_history.h"

#include <gtest/gtest.h>

#include <thread>

#include "inline_executor.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/query_history.h"
#include "temp_directory.h"

namespace kelvo::query_history {
namespace {

namespace history = storage::query_history;

class QueryHistoryTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the directory, the store and the connection
  // have to stay declared in that order.
  QueryHistoryTest()
      : store_(*storage::DataStore::initialize(dir_.path())), connection_(*store_.conn()) {}

  void record(const std::string& query) { ASSERT_TRUE(history::record(*connection_, query)); }
  std::vector<std::string> list() { return *history::list(*connection_); }
  // An error is reported as a test failure and also comes back as nullopt, so a test that expects
  // nullopt still fails when the call itself failed.
  std::optional<std::string> step(const std::string& session, std::int32_t direction) {
    auto answer = service_.navigate(*connection_, session, direction);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : std::nullopt;
  }

  testing::TempDir dir_;
  storage::DataStore store_;
  storage::PooledConnection connection_;
  QueryHistoryService service_;
};

// Recording "a" again moves it ahead of "b" instead of adding a second row, and " foo" and "foo"
// count as two texts. Blank, empty and overlong texts are dropped, yet record() still reports
// success, as does removing a text that is not there.
TEST_F(QueryHistoryTest, RecordingKeepsDistinctUntrimmedTextsNewestFirst) {
  record("a");
  record("b");
  record("a");
  record(" foo");
  record("foo");
  record("   ");
  record("");
  record(std::string(history::kMaxQueryBytes + 1, 'x'));
  EXPECT_EQ(list(), (std::vector<std::string>{"foo", " foo", "a", "b"}));
  ASSERT_TRUE(history::remove(*connection_, "not stored"));
  ASSERT_TRUE(history::remove(*connection_, "a"));
  EXPECT_EQ(list(), (std::vector<std::string>{"foo", " foo", "b"}));
}

TEST_F(QueryHistoryTest, TheNewest48Stay) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Recording q0 to q48 makes 49 texts, one over the cap, so only q0 drops out.
  for (int i = 0; i < 49; ++i) record("q" + std::to_string(i));
#pragma GCC diagnostic pop
  const auto queries = list();
  ASSERT_EQ(queries.size(), 48u);
  EXPECT_EQ(queries.front(), "q48");
  EXPECT_EQ(queries.back(), "q1");
}

// Four threads record 40 distinct texts each, 160 in all, and each thread uses its own connection.
// The count is read after the joins, when no writer is left.
TEST_F(QueryHistoryTest, ConcurrentRecordsNeverExceedTheCap) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      auto connection = store_.conn();
      ASSERT_TRUE(connection);
      for (int i = 0; i < 40; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        ASSERT_TRUE(
            history::record(**connection, "t" + std::to_string(t) + "-" + std::to_string(i)));
#pragma GCC diagnostic pop
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(*connection_->query_int64("SELECT COUNT(*) FROM query_history"), 48);
}

// The first step back fixes the list as b, a. From b, a step of -3 stops at the oldest, a; from a,
// a step of 5 stops at the newest, b. One more step forward gives the empty text, and the next
// gives nothing.
TEST_F(QueryHistoryTest, BrowsingWalksTheSnapshotLikeAShell) {
  record("a");
  record("b");
  EXPECT_EQ(step("session-0", -1), "b");
  EXPECT_EQ(step("session-0", -3), "a");
  EXPECT_EQ(step("session-0", -1), "a") << "the oldest again";
  record("c");  // not in this session's snapshot
  EXPECT_EQ(step("session-0", 5), "b");
  EXPECT_EQ(step("session-0", 1), "");
  EXPECT_EQ(step("session-0", 1), std::nullopt);
  EXPECT_EQ(step("session-1", 1), std::nullopt) << "Down never starts a session";
  EXPECT_EQ(step("session-0", -1), "b") << "and leaves the old one in place";
  EXPECT_EQ(step("session-1", -1), "c");
  // Without the reset, another step back in session-1 would go on from "c" to "b".
  service_.reset();
  EXPECT_EQ(step("session-1", -1), "c") << "a reset starts over";
  // Calls the service directly because step() would report the expected error as a failure.
  auto zero = service_.navigate(*connection_, "session-1", 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(),
            "Validation error: query history navigation direction cannot be 0");
}

// With nothing stored, both directions give no value, not the empty text that stepping past the
// newest gives.
TEST_F(QueryHistoryTest, EmptyHistoryGivesNothing) {
  EXPECT_EQ(step("session-0", -1), std::nullopt);
  EXPECT_EQ(step("session-0", 1), std::nullopt);
}

}  // namespace
}  // namespace kelvo::query_history
