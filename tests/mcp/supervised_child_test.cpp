// Real stdio children that die under the supervisor, with the application's
// restart policy and real timers, called through the tool gate so that each
// call leaves its audit row in a real database.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/mcp/stdio_transport.h"
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/mcp_permissions.h"
#include "kelvo/storage/pooled_connection.h"
#include "mcp_fixture.h"
#include "temp_directory.h"

namespace kelvo::mcp {
namespace {

using namespace std::chrono_literals;
using Reply = Expected<kelvo::Json, AppError>;
namespace permissions = storage::mcp_permissions;

// The status events of each server, for the test's thread to wait on.
class StatusTrail {
 public:
  void record(const kelvo::Json& event) {
    {
      std::lock_guard lock(mutex_);
      seen_[event["serverId"].get<std::string>()].push_back(event["status"].get<std::string>());
    }
    changed_.notify_all();
  }
  // The server's events once there are `count`, or those there are after two minutes.
  std::vector<std::string> first(const std::string& id, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 120s, [&] { return seen_[id].size() >= count; });
    return seen_[id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> seen_;
};

class SupervisedChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::DataStore::initialize(dir.path());
    ASSERT_TRUE(opened);
    store.emplace(std::move(*opened));
    audit = std::make_unique<mcp_tool_adapter::AuditWriter>(*store);
    gated = {&*store, &gate, &runtime.blocking(), &clock, key, audit.get()};
    runtime.coroutines().spawn(mcp_lifecycle::forward_status(
        supervisor->subscribe_status(), supervisor,
        [trail = trail](const kelvo::Json& event) { trail->record(event); }));
  }
  void TearDown() override { runtime.shutdown(); }

  // The child dies at its first `method` request ("start": before reading)
  // until `deaths` deaths are in its journal.
  void enable(const std::string& id, const std::string& method, int deaths) {
    auto connection = store->conn();
    ASSERT_TRUE(permissions::set_permission(
        **connection, {id, "echo", "agent", permissions::PermissionDecision::AllowAlways, 1}));
    supervisor->enable({id, "Peer",
                        StdioSpec{"python3",
                                  {testing::peer_script("stdio_peer.py").string(), "die-on", method,
                                   journal(id).string(), std::to_string(deaths)},
                                  {},
                                  {}}});
  }
  std::filesystem::path journal(const std::string& id) const { return dir / (id + ".journal"); }

  std::future<Reply> start_call(const std::string& id, int n) {
    auto answer = std::make_shared<std::promise<Reply>>();
    auto future = answer->get_future();
    runtime.coroutines().spawn(
        [](const mcp_tool_adapter::McpGateServices& gated, std::string id, int n,
           std::shared_ptr<std::promise<Reply>> out) -> boost::asio::awaitable<void> {
          auto calling = mcp_tool_adapter::invoke_mcp_tool(gated, std::move(id), "echo",
                                                           std::string("agent"), {{"n", n}});
          auto reply = co_await std::move(calling);
          out->set_value(std::move(reply));
        }(gated, id, n, answer));
    return future;
  }
  Reply call(const std::string& id, int n) { return start_call(id, n).get(); }

  // What an audit row should say of a call that answered `reply`.
  static std::string outcome(const std::string& id, const Reply& reply) {
    if (reply) return "ok";
    const auto prefix = "MCP call failed for server='" + id + "' tool='echo': ";
    const auto message = reply.error().message();
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    return message.substr(std::min(prefix.size(), message.size()));
  }
  // The server's audit rows, each by its arguments: "ok" or its error.
  std::map<std::string, std::string> audit_rows(const std::string& id) {
    audit->wait_written();
    auto connection = store->conn();
    auto rows = permissions::list_recent_audit(**connection, id, 100);
    EXPECT_TRUE(rows);
    std::map<std::string, std::string> out;
    for (const auto& stored : *rows) {
      const auto& row = stored.row;
      const auto arguments = storage::crypto::cipher::decrypt(row.args_summary, key);
      const auto error = row.error_summary
                             ? storage::crypto::cipher::decrypt(*row.error_summary, key).value()
                             : std::string();
      out[arguments.value()] = row.success ? "ok" : error;
    }
    return out;
  }

  kelvo::testing::TempDir dir;
  std::optional<storage::DataStore> store;
  host::AsyncRuntime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<platform::ProcessReactor> reactor = std::make_shared<platform::ProcessReactor>();
  host::SystemTimerService timers{runtime};
  std::shared_ptr<McpSupervisor> supervisor =
      std::make_shared<McpSupervisor>(std::make_shared<StdioTransportFactory>(reactor, nullptr),
                                      RestartPolicy{}, timers, runtime.coroutines());
  mcp_lifecycle::SupervisorGate gate{supervisor};
  SystemClock clock;
  mcp_lifecycle::DataKeyBytes key{4, 2};
  std::unique_ptr<mcp_tool_adapter::AuditWriter> audit;
  mcp_tool_adapter::McpGateServices gated;
  std::shared_ptr<StatusTrail> trail = std::make_shared<StatusTrail>();
};

const std::string kExited = "server exited before completing handshake";

// The child dies in one of two calls sent together; once the server reads
// connected again, calls reach the new child, and it stays.
TEST_F(SupervisedChildTest, ADeathDuringACallIsOneReconnection) {
  enable("once", "tools/call", 1);
  ASSERT_EQ(trail->first("once", 2), (std::vector<std::string>{"starting", "connected"}));
  auto dying = start_call("once", 1);
  auto queued = start_call("once", 2);
  const auto died = dying.get();
  const auto behind = queued.get();
  EXPECT_FALSE(died && behind) << "the child died in neither call";
  const std::vector<std::string> reconnected = {"starting", "connected", "starting", "connected"};
  ASSERT_EQ(trail->first("once", 4), reconnected);
  const auto after = call("once", 3);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ((*after)[0]["text"], R"({"n": 3})");
  const auto again = call("once", 4);
  EXPECT_TRUE(again);
  EXPECT_EQ(kelvo::testing::read_file(journal("once")), "start\ndie\nstart\n");
  EXPECT_EQ(audit_rows("once"),
            (std::map<std::string, std::string>{{R"({"n":1})", outcome("once", died)},
                                                {R"({"n":2})", outcome("once", behind)},
                                                {R"({"n":3})", "ok"},
                                                {R"({"n":4})", "ok"}}));
  EXPECT_EQ(trail->first("once", 4), reconnected);
  EXPECT_EQ(supervisor->status("once"), McpServerStatus::Connected);
}

// A child that dies at every start, however far it gets, is given up at its
// third death within the window: three starts, no fewer.
TEST_F(SupervisedChildTest, AChildThatDiesAtEveryStartIsGivenUpAtItsThirdDeath) {
  const std::map<std::string, std::string> cases = {
      {"before-reading", "start"}, {"in-handshake", "initialize"}, {"in-listing", "tools/list"}};
  for (const auto& [id, method] : cases) enable(id, method, 99);
  for (const auto& [id, method] : cases) {
    EXPECT_EQ(trail->first(id, 4),
              (std::vector<std::string>{"starting", "starting", "starting", "failed"}))
        << id;
    EXPECT_EQ(kelvo::testing::read_file(journal(id)), "start\ndie\nstart\ndie\nstart\ndie\n") << id;
    EXPECT_EQ(supervisor->status(id), McpServerStatus::Failed) << id;
  }
}

// Each call kills its child: two deaths are reconnected, the third gives the
// server up, and every row says what its call answered.
TEST_F(SupervisedChildTest, AChildThatDiesInEveryCallIsGivenUpAtItsThirdDeath) {
  enable("calls", "tools/call", 99);
  std::vector<std::string> expected = {"starting", "connected"};
  ASSERT_EQ(trail->first("calls", 2), expected);
  std::map<std::string, std::string> answered;
  for (int n = 1; n <= 3; ++n) {
    const auto reply = call("calls", n);
    EXPECT_EQ(outcome("calls", reply), kExited) << n;
    answered[kelvo::Json{{"n", n}}.dump()] = outcome("calls", reply);
    if (n < 3) {
      expected.insert(expected.end(), {"starting", "connected"});
    } else {
      expected.push_back("failed");
    }
    ASSERT_EQ(trail->first("calls", expected.size()), expected) << n;
  }
  const auto refused = call("calls", 4);
  EXPECT_EQ(outcome("calls", refused), "transport error: server calls not connected");
  answered[R"({"n":4})"] = outcome("calls", refused);
  EXPECT_EQ(kelvo::testing::read_file(journal("calls")), "start\ndie\nstart\ndie\nstart\ndie\n");
  EXPECT_EQ(audit_rows("calls"), answered);
}

}  // namespace
}  // namespace kelvo::mcp
