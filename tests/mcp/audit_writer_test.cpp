// The gate's audit rows through the writer that commits them after the
// reply: all of them land, in each caller's order, also past a held write
// lock and when the writer goes with rows still queued; one that cannot be
// written is a warning and leaves the call's result as it was.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "kelvo/base/log.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/mcp_tool_adapter/audit_writer.h"
#include "kelvo/mcp_tool_adapter/mcp_tool_adapter.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"
#include "sqlite_shell.h"
#include "temp_directory.h"

namespace kelvo::mcp_tool_adapter {
namespace {

namespace permissions = storage::mcp_permissions;

// Answers every call with its arguments; `during_call` runs inside the call.
class EchoSupervisor final : public McpSupervisor {
 public:
  boost::asio::awaitable<Expected<McpCallResult, std::string>> call_tool(
      std::string, std::string, kelvo::Json arguments) override {
    // Runs before the result is returned, so a test can change the state between the gate's
    // permission check and its audit write.
    if (during_call) during_call();
    co_return McpCallResult{kelvo::Json::array({{{"type", "text"}, {"text", arguments.dump()}}}),
                            false};
  }
  std::function<void()> during_call;
};

// Puts a real store, a runtime and an echoing supervisor behind the gate. A test chooses how audit
// rows are written: it creates `writer` to have them queued, or leaves it null to have them
// written in line.
class AuditWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { open_store("data", {}); }
  void TearDown() override {
    // The writer goes first, while the store it commits its queued rows to still exists; the
    // runtime's threads are then stopped before the other members are destroyed.
    writer.reset();
    runtime.shutdown();
  }

  // A new database in `folder`, its pool as `settings` say.
  void open_store(const std::string& folder, storage::PoolSettings settings) {
    const auto file = dir / folder / storage::kDatabaseFileName;
    // This first opening only creates the database; its store is dropped at once, and the file is
    // opened again with the wanted pool settings.
    ASSERT_TRUE(storage::DataStore::initialize(file.parent_path()));
    auto opened =
        storage::DataStore::open_with_pragmas(file, storage::build_pragma_batch(), settings);
    ASSERT_TRUE(opened);
    // Replaces any earlier store, so a writer built on the old one has to be reset before this
    // function is called again.
    store.emplace(std::move(*opened));
    // The lease ends with this function. With a pool of one connection, the gate could not get any
    // if it were kept longer.
    auto connection = store->conn();
    // The pair "srv" and "echo" is the one call() invokes, so the gate finds a stored decision for
    // it.
    ASSERT_TRUE(permissions::set_permission(
        **connection, {"srv", "echo", "", permissions::PermissionDecision::AllowAlways, 1}));
  }

  McpGateServices gate() {
    // Built anew for each call, so it picks up the store and writer of that moment. Both are
    // passed as plain pointers and must outlive the call.
    return {&*store, &supervisor, &runtime.blocking(), &clock, key, writer.get()};
  }

  // Runs one tool call through the gate and blocks until its reply is there. It must not be called
  // from a runtime thread, which would then wait for work it may have to do itself.
  Expected<kelvo::Json, AppError> call(const kelvo::Json& arguments) {
    std::promise<Expected<kelvo::Json, AppError>> done;
    auto answer = done.get_future();
    // The lambda captures nothing, since it is a temporary that is gone before the coroutine
    // finishes. Services and arguments are parameters by value and so live in the coroutine's
    // frame; `done` may be a reference because this function waits for the answer.
    runtime.coroutines().spawn(
        [](McpGateServices services, kelvo::Json args,
           std::promise<Expected<kelvo::Json, AppError>>& out) -> boost::asio::awaitable<void> {
          auto invoking = invoke_mcp_tool(services, "srv", "echo", std::nullopt, std::move(args));
          out.set_value(co_await std::move(invoking));
        }(gate(), arguments, done));
    return answer.get();
  }

  // The stored rows' opened argument summaries, in id order.
  std::vector<kelvo::Json> stored_arguments() {
    auto connection = store->conn();
    auto read = (*connection)->prepare("SELECT args_summary FROM mcp_audit ORDER BY id");
    std::vector<kelvo::Json> out;
    while (read->step().value())
      out.push_back(
          kelvo::Json::parse(storage::crypto::cipher::decrypt(read->column_text(0), key).value()));
    return out;
  }

  std::filesystem::path db() const { return dir / "data" / storage::kDatabaseFileName; }

  // Declared before the store, so the directory is removed only after the store is destroyed.
  kelvo::testing::TempDir dir;
  std::optional<storage::DataStore> store;
  std::array<std::uint8_t, storage::crypto::cipher::kKeySize> key{3, 1, 4};
  SystemClock clock;
  EchoSupervisor supervisor;
  host::AsyncRuntime runtime{{.worker_threads = 4, .blocking_threads = 2}};
  std::unique_ptr<AuditWriter> writer;
};

// Eight callers make 60 calls each, 480 rows in all. A caller starts its next call only after the
// last reply, which gives its rows a definite order; rows of different callers may interleave
// freely.
TEST_F(AuditWriterTest, RowsOfConcurrentCallersAllLandInEachCallersOrder) {
  writer = std::make_unique<AuditWriter>(*store);
  constexpr int kCallers = 8;
  constexpr int kCalls = 60;
  std::vector<std::future<void>> callers;
  for (int caller = 0; caller < kCallers; ++caller)
    callers.push_back(std::async(std::launch::async, [this, caller] {
      for (int n = 0; n < kCalls; ++n) ASSERT_TRUE(call({{"caller", caller}, {"n", n}}));
    }));
  for (auto& caller : callers) caller.get();
  // Replies do not wait for their rows, so reading without this wait could miss the last ones.
  writer->wait_written();
  std::map<int, std::vector<int>> seen;
  for (const auto& arguments : stored_arguments())
    seen[arguments["caller"].get<int>()].push_back(arguments["n"].get<int>());
  ASSERT_EQ(seen.size(), std::size_t{kCallers});
  std::vector<int> in_order(kCalls);
  for (int n = 0; n < kCalls; ++n) in_order[n] = n;
  // Row ids order the whole table, so each caller's numbers, picked out in that order, must read 0
  // to 59 with no gap or repeat.
  for (const auto& [caller, calls] : seen) EXPECT_EQ(calls, in_order) << "caller " << caller;
}

// Replies come while another connection holds the write lock, so no reply
// waited for its row; the writer going commits every queued row.
TEST_F(AuditWriterTest, RowsQueuedBehindAHeldLockAreCommittedWhenTheWriterGoes) {
  writer = std::make_unique<AuditWriter>(*store);
  auto holder = storage::Connection::open(db(), storage::Connection::Mode::ReadWriteCreate);
  ASSERT_TRUE(holder);
  // Takes the write lock at once, without needing a write first, so no other connection can commit
  // until the ROLLBACK.
  ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));
  for (int n = 0; n < 20; ++n) {
    const auto replied = call({{"n", n}});
    ASSERT_TRUE(replied) << replied.error().message();
    EXPECT_EQ((*replied)[0]["text"], kelvo::Json({{"n", n}}).dump());
  }
  EXPECT_EQ(holder->query_int64("SELECT count(*) FROM mcp_audit").value(), 0);
  // Must come before the writer is reset: this same thread holds the lock that the final commit
  // needs.
  ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
  writer.reset();
  store.reset();
  // The count shows that no row was lost, and a minimum of 1 that every row is marked successful.
  EXPECT_EQ(storage::testing::sqlite3_cli(db(), "SELECT count(*), min(success) FROM mcp_audit;"),
            "20|1\n");
}

TEST_F(AuditWriterTest, AnAuditThatCannotBeWrittenIsAWarningAndTheResultStays) {
  struct Case {
    const char* name;
    bool writer;
    bool table_gone;  // else the only connection is held from the call on
    // Only the start of the message is compared, as the pool's own reason follows it in the
    // connection cases.
    const char* warning;
  };
  const Case cases[] = {
      {"no connection, writer", true, false,
       "invoke_mcp_tool: failed to acquire DB connection for audit: "},
      {"no connection, in line", false, false,
       "invoke_mcp_tool: failed to acquire DB connection for audit: "},
      {"no table, writer", true, true,
       "invoke_mcp_tool: failed to write audit log: Database error: no such table: mcp_audit"},
      {"no table, in line", false, true,
       "invoke_mcp_tool: failed to write audit log: Database error: no such table: mcp_audit"},
  };
  // Guards the list because the sink may be called from the writer's thread while this one reads
  // or clears it.
  std::mutex mutex;
  std::vector<std::string> warnings;
  const auto previous = kelvo::set_log_sink([&](const LogRecord& record) {
    std::lock_guard lock(mutex);
    if (record.level == LogLevel::Warn) warnings.push_back(record.message);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // open_store replaces the store that the previous case's writer works on, so that writer has
    // to go first.
    writer.reset();
    // One connection and a 50 ms timeout make the audit's wait for a connection fail quickly.
    open_store(c.name,
               {.max_size = 1, .min_idle = 1, .connection_timeout = std::chrono::milliseconds(50)});
    std::optional<storage::PooledConnection> held;
    if (c.table_gone) {
      auto connection = store->conn();
      ASSERT_TRUE((*connection)->execute_batch("DROP TABLE mcp_audit"));
      supervisor.during_call = {};
    } else {
      // Takes the only connection inside the call, after the permission check has used it, so just
      // the audit goes without. `held` keeps it until the audit has failed.
      supervisor.during_call = [&] { held.emplace(std::move(store->conn().value())); };
    }
    if (c.writer) writer = std::make_unique<AuditWriter>(*store);
    {
      std::lock_guard lock(mutex);
      // Drops whatever the setup logged, so the count below covers this call alone.
      warnings.clear();
    }
    const auto replied = call({{"path", "/tmp/a"}});
    ASSERT_TRUE(replied) << replied.error().message();
    EXPECT_EQ((*replied)[0]["text"], R"({"path":"/tmp/a"})");
    // With a writer the warning can come after the reply, so it is waited for before the list is
    // checked.
    if (writer) writer->wait_written();
    held.reset();
    std::lock_guard lock(mutex);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
  }
  // The sink refers to local variables and must not stay installed after they are gone.
  kelvo::set_log_sink(previous);
}

// Rows committed together that cannot all be written are written one by one:
// a bad row costs only itself.
TEST_F(AuditWriterTest, ABadRowAmongOthersCostsOnlyItself) {
  {
    auto connection = store->conn();
    ASSERT_TRUE((*connection)
                    ->execute_batch(
                        "CREATE TRIGGER refuse BEFORE INSERT ON mcp_audit WHEN NEW.tool_id = 'bad' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  std::vector<std::string> warnings;
  const auto previous = kelvo::set_log_sink([&](const LogRecord& record) {
    if (record.level == LogLevel::Warn) warnings.push_back(record.message);
  });
  const std::vector<permissions::AuditRow> rows = {{"srv", "good", {}, 1, true, {}, "1"},
                                                   {"srv", "bad", {}, 2, true, {}, "2"},
                                                   {"srv", "good", {}, 3, true, {}, "3"}};
  // Of rows 1, 2 and 3 the trigger refuses the second. The joint write fails on it, and the single
  // writes then store 1 and 3 and give one warning for 2.
  write_audit_rows(*store, rows);
  kelvo::set_log_sink(previous);
  EXPECT_EQ(
      storage::testing::sqlite3_cli(db(), "SELECT group_concat(args_summary) FROM mcp_audit;"),
      "1,3\n");
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "invoke_mcp_tool: failed to write audit log: Database error: refused"});
}

}  // namespace
}  // namespace kelvo::mcp_tool_adapter
