// Workers killed by SIGKILL at random points of their writes: the database
// stays whole, acknowledged messages stay, a prune is whole or absent, and a
// second backfill finishes exactly what an uninterrupted one does.

#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "crash_child.h"
#include "store_fixture.h"

namespace kelvo::agents::testing {
namespace {

// Seeds rows, starts a separate worker process on the fixture's database directory, reads the
// lines it prints to know how far it has got, kills it and then looks at the file through cli.
// expect_whole follows each kill, before counts or titles are compared. The outcome must hold
// wherever the kill lands, so each test accepts every legal end state and not one fixed result.
class AgentsCrashTest : public AgentsStoreFixture {
 protected:
  void expect_whole() {
    // quick_check answers the single row "ok" when it finds nothing, while foreign_key_check
    // prints one row per violation, so there empty output is the good answer.
    EXPECT_EQ(cli("PRAGMA quick_check;"), "ok\n");
    EXPECT_EQ(cli("PRAGMA foreign_key_check;"), "");
  }

  // Lets the worker run for a random while after it reported its start.
  void kill_at_random(kelvo::testing::CrashChild& worker, int max_ms) {
    // Both ends are included: 0 kills at once, and a long delay may find the worker already
    // finished, so callers must accept both.
    std::uniform_int_distribution<int> delay(0, max_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random_)));
    worker.kill();
  }

  // Seeded afresh on each run, so the kill points vary and a failure can't be replayed from a
  // fixed seed.
  std::mt19937 random_{std::random_device{}()};
};

TEST_F(AgentsCrashTest, EveryAcknowledgedMessageSurvives) {
  add_agent("a");
  add_thread("t", "a", 1);
  connection_.reset();
  kelvo::testing::CrashChild worker({KELVO_AGENTS_CRASH_WORKER, "messages", dir_.path().string()});
  ASSERT_TRUE(worker.started());
  std::string last;
  std::uniform_int_distribution<int> count(50, 500);
  for (int i = count(random_); i > 0; --i) {
    auto line = worker.read_line();
    ASSERT_TRUE(line) << "the worker stopped early";
    last = *line;
  }
  // In this mode the worker inserts without end, so an ordinary exit here would mean that it had
  // failed.
  ASSERT_TRUE(WIFSIGNALED(worker.kill()));
  expect_whole();
  EXPECT_EQ(cli("SELECT count(*) FROM messages WHERE id = '" + last + "';"), "1\n");
  // Ids count from m0, so a last line of "m49" stands for 50 acknowledged messages. The worker may
  // have committed more that were not read yet, hence at least and not exactly.
  const auto acknowledged = std::stol(last.substr(1)) + 1;
  EXPECT_GE(std::stol(cli("SELECT count(*) FROM messages;")), acknowledged);
}

TEST_F(AgentsCrashTest, AKilledPruneIsWholeOrAbsent) {
  for (int round = 0; round < 3; ++round) {
    cli("PRAGMA foreign_keys = ON; DELETE FROM agents; DELETE FROM runs_history; "
        "INSERT INTO agents (id, name, system_prompt, provider_id, model_id, created_at, "
        "updated_at) VALUES ('a', 'A', 's', 'p', 'm', 0, 0); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO threads (id, agent_id, created_at, updated_at) SELECT 't' || i, 'a', i, i "
        "FROM n; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
        "INSERT INTO messages (id, thread_id, role, content, created_at, run_id) "
        "SELECT t.id || '-' || n.i, t.id, 'user', '{}', n.i, 'r-' || t.id FROM threads t, n; "
        "INSERT INTO runs_history (id, kind, label, status, started_at, cancellable) "
        "SELECT 'r-' || id, 'agent', 'l', 'done', 0, 0 FROM threads;");
    kelvo::testing::CrashChild worker({KELVO_AGENTS_CRASH_WORKER, "prune", dir_.path().string()});
    ASSERT_TRUE(worker.started());
    ASSERT_EQ(worker.read_line(), "started");
    kill_at_random(worker, 300);
    expect_whole();
    const auto counts =
        cli("SELECT (SELECT count(*) FROM threads) || '|' || "
            "(SELECT count(*) FROM messages) || '|' || "
            "(SELECT count(*) FROM runs_history);");
    // Either nothing was pruned, or 10 threads remain with 10 * 10 messages and their 10 runs. A
    // mix such as 10|30000|3000 would be a half-committed prune.
    EXPECT_TRUE(counts == "3000|30000|3000\n" || counts == "10|100|10\n") << counts;
  }
}

TEST_F(AgentsCrashTest, ABackfillKilledAnywhereIsFinishedByTheNextExactlyAsOneRunTitles) {
  add_agent("a");
  cli("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
      "INSERT INTO threads (id, agent_id, created_at, updated_at) SELECT 't' || i, 'a', i, i "
      "FROM n; INSERT INTO messages (id, thread_id, role, content, created_at) "
      "SELECT 'm' || id, id, 'user', json_object('text', ' words of ' || id || ' '), 1 "
      "FROM threads;");
  const auto copy = dir_.path() / "copy";
  std::filesystem::create_directories(copy);
  // Taken before any backfill, so both databases start from the same untitled threads. VACUUM INTO
  // writes a consistent single file but doesn't create directories.
  cli("VACUUM INTO '" + (copy / "kelvo_data.db").string() + "';");
  connection_.reset();
  {
    kelvo::testing::CrashChild worker(
        {KELVO_AGENTS_CRASH_WORKER, "backfill", dir_.path().string()});
    ASSERT_TRUE(worker.started());
    ASSERT_EQ(worker.read_line(), "started");
    kill_at_random(worker, 150);
  }
  expect_whole();
  kelvo::testing::CrashChild again({KELVO_AGENTS_CRASH_WORKER, "backfill", dir_.path().string()});
  ASSERT_EQ(again.read_line(), "started");
  ASSERT_EQ(again.read_line(), "done");
  EXPECT_EQ(again.wait(), 0);
  kelvo::testing::CrashChild whole({KELVO_AGENTS_CRASH_WORKER, "backfill", copy.string()});
  ASSERT_EQ(whole.read_line(), "started");
  ASSERT_EQ(whole.read_line(), "done");
  EXPECT_EQ(whole.wait(), 0);
  const std::string titles =
      "SELECT group_concat(id || '=' || title, ',') FROM "
      "(SELECT id, title FROM threads ORDER BY id);";
  const auto resumed = cli(titles);
  const auto uninterrupted = storage::testing::sqlite3_cli(copy / "kelvo_data.db", titles);
  // Keeps two empty or failed answers from passing as equal: 10000 threads need well over ten
  // bytes each.
  EXPECT_GT(resumed.size(), 100000u);
  EXPECT_TRUE(resumed == uninterrupted) << "the resumed backfill titles differently";
  // Needed besides the comparison, because a null title makes its whole entry null and
  // group_concat skips it.
  EXPECT_EQ(cli("SELECT count(*) FROM threads WHERE title IS NULL;"), "0\n");
}

}  // namespace
}  // namespace kelvo::agents::testing
