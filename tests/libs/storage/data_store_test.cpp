/*
 * Checks the pooled SQLite store against real files: what the first start creates, how connections
 * are lent and returned, and which error each failing start reports. Most tests call initialize()
 * on a temporary directory, take connections with conn() and run SQL on them. A connection goes
 * back to the pool when its holder is destroyed, so the scope of each one decides how many are in
 * use at a time.
 */
#include "kelvo/storage/data_store.h"

#include <fstream>
#include <future>

#include "kelvo/storage/migrations.h"
#include "temp_dir.h"

namespace kelvo::storage {
namespace {

using testing::TempDir;

// Steps once and returns the first column of the first row. A statement without rows fails the
// test.
std::string text_of(Connection& c, const char* sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt);
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return stmt->column_text(0);
}

TEST(DataStoreTest, PragmaBatchIsExactlyTheDocumentedText) {
  EXPECT_EQ(build_pragma_batch(),
            "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=15000; PRAGMA cache_size=-512; PRAGMA "
            "foreign_keys = ON;");
  EXPECT_EQ(PragmaCustomizer("P;").debug_string(), "PragmaCustomizer { pragmas: \"P;\" }");
}

TEST(DataStoreTest, FirstStartCreatesDirectoryAndMigratedWalDatabase) {
  TempDir tmp;
  // None of the three directory levels exists yet, so the start has to create the parents as well.
  const auto data_dir = tmp.path() / "a" / "b" / "org.kelvo";
  auto store = DataStore::initialize(data_dir);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "kelvo_data.db"));
  auto c = store->conn();
  ASSERT_TRUE(c);
  EXPECT_EQ(text_of(**c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(*migrations::user_version(**c), migrations::latest_version());
}

TEST(DataStoreTest, EveryConnectionUnderLoadCarriesThePragmas) {
  TempDir tmp;
  auto store = DataStore::initialize(tmp.path());
  ASSERT_TRUE(store);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 8; ++i) {
    auto c = store->conn();
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(*(*c)->query_int64("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(*(*c)->query_int64("PRAGMA busy_timeout"), 15000);
    EXPECT_EQ(*(*c)->query_int64("PRAGMA cache_size"), -512);
    held.push_back(std::move(*c));
  }
}

TEST(DataStoreTest, NinthCheckoutWaitsForAReturnedConnectionOrTimesOut) {
  TempDir tmp;
  PoolSettings settings;
  // The short timeout keeps the failing ninth checkout from stalling the test.
  settings.connection_timeout = std::chrono::milliseconds(300);
  auto store =
      DataStore::open_with_pragmas(tmp.path() / "kelvo_data.db", build_pragma_batch(), settings);
  ASSERT_TRUE(store);
  std::vector<PooledConnection> held;
  // Eight connections are the whole pool, so from here on a checkout has to wait.
  for (int i = 0; i < 8; ++i) held.push_back(std::move(*store->conn()));

  auto ninth = store->conn();
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().variant(), StorageError::Variant::Pool);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(ninth.error().text().rfind("no SQLite connection available: ", 0), 0u)
      << ninth.error().text();

  // A waiter is served as soon as a holder drops its connection.
  auto waiter = std::async(std::launch::async, [&] { return store->conn().has_value(); });
  // The waiter has 300 ms to get this connection. The test holds whether the drop comes before or
  // after the waiter starts to wait, and get() blocks until it has its answer.
  held.pop_back();
  EXPECT_TRUE(waiter.get());
}

TEST(DataStoreTest, ConnectionsGoBackToThePoolAndAreReused) {
  TempDir tmp;
  auto store = DataStore::initialize(tmp.path());
  ASSERT_TRUE(store);
  // Fifty rounds are far more than the pool's eight connections. Each round returns its connection
  // when c leaves the scope; if one leaked per round, the ninth checkout would time out.
  for (int i = 0; i < 50; ++i) {
    auto c = store->conn();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch("INSERT INTO notes VALUES ('n" + std::to_string(i) +
                                    "', 't', 'b', 1, 1, 0)"));
  }
  auto c = store->conn();
  EXPECT_EQ(*(*c)->query_int64("SELECT COUNT(*) FROM notes"), 50);
}

TEST(DataStoreTest, ConcurrentWritersShareThePoolWithoutLosingRows) {
  TempDir tmp;
  auto store = DataStore::initialize(tmp.path());
  ASSERT_TRUE(store);
  // Twelve threads compete for eight connections, so some wait for the pool, and those with a
  // connection wait for SQLite's single write lock. The busy timeout has to absorb the second kind
  // of wait.
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 12; ++t) {
    // t is captured by value because the loop changes it while the threads run; each thread needs
    // its own number for its row ids.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto c = store->conn();
        if (!c || !(*c)->execute_batch("INSERT INTO notes VALUES ('" + std::to_string(t) + "-" +
                                       std::to_string(i) + "', 't', 'b', 1, 1, 0)"))
          ++failures;
      }
    });
  }
  // The threads use store and failures by reference, so they must end before either is read.
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*(*store->conn())->query_int64("SELECT COUNT(*) FROM notes"), 12 * 25);
}

TEST(DataStoreTest, DataDirectoryThatIsAFileIsAnIoError) {
  TempDir tmp;
  const auto blocker = tmp.path() / "org.kelvo";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // store tries to use its path as a directory.
  std::ofstream(blocker) << "not a directory";
  auto store = DataStore::initialize(blocker);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().variant(), StorageError::Variant::Io);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "org.kelvo" / "kelvo_data.db"));
}

TEST(DataStoreTest, FailingPragmaBatchFailsThePoolBuild) {
  TempDir tmp;
  // The batch is malformed SQL. The error has to come from opening the store, not from the first
  // checkout.
  auto store = DataStore::open_with_pragmas(tmp.path() / "kelvo_data.db", "PRAGMA nonsense(;");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().variant(), StorageError::Variant::Pool);
  EXPECT_EQ(store.error().text().rfind("failed to build the SQLite pool: ", 0), 0u);
}

TEST(DataStoreTest, ForeignKeysCascadeOnEveryConnection) {
  TempDir tmp;
  auto store = DataStore::initialize(tmp.path());
  ASSERT_TRUE(store);
  auto c = store->conn();
  // One agent owns a thread, which owns a message. Deleting the agent must therefore remove the
  // message two levels down.
  ASSERT_TRUE((*c)->execute_batch(
      "INSERT INTO agents (id, name, system_prompt, provider_id, model_id, created_at, "
      "updated_at) VALUES ('a', 'A', '', 'p', 'm', 1, 1);"
      "INSERT INTO threads (id, agent_id, created_at, updated_at) VALUES ('t', 'a', 1, 1);"
      "INSERT INTO messages (id, thread_id, role, content, created_at) VALUES ('m', 't', 'user', "
      "'{}', 1);"));
  EXPECT_FALSE((*c)->execute_batch(
      "INSERT INTO threads (id, agent_id, created_at, updated_at) VALUES ('x', 'nobody', 1, 1)"));
  ASSERT_TRUE((*c)->execute_batch("DELETE FROM agents WHERE id = 'a'"));
  EXPECT_EQ(*(*c)->query_int64("SELECT COUNT(*) FROM messages"), 0);
}

}  // namespace
}  // namespace kelvo::storage
