/*
 * Exercises the MCP client from its lifecycle functions down to real child processes and HTTP
 * connections. Stored or newly installed servers are started, stopped, probed, seeded and
 * uninstalled, and the outcome is read back from the database, the tool registry, the supervisor
 * and the runtime manager. The fixture wires these parts together anew for each of its tests and
 * passes them to the code under test as one bundle of pointers. Test bodies stay on the test
 * thread and block in run() while the coroutine works on the runtime's threads. Effects that
 * outlast the coroutine, such as a background start or a forwarded event, are awaited by polling
 * against a deadline.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/extension_installer/staging.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/mcp/http_transport.h"
#include "kelvo/mcp/sidecar.h"
#include "kelvo/mcp/stdio_transport.h"
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/runtimes/platform_key.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"
#include "loopback_server.h"
#include "mcp_fixture.h"
#include "temp_directory.h"
#include "tls_identity.h"

namespace kelvo::mcp {
namespace {

namespace servers = storage::mcp_servers;

// Stdio servers find the managed runtimes the test's manager has installed.
class ManagerResolver final : public RuntimeResolver {
 public:
  // Keeps a reference, so the manager must outlive the resolver and the transport factory that
  // owns it. The fixture ensures this by declaring runtime_manager before state.
  explicit ManagerResolver(const runtimes::RuntimeManager& manager) : manager_(manager) {}
  std::optional<std::filesystem::path> resolve(const std::string& runtime) const override {
    return manager_.resolve(runtime);
  }

 private:
  const runtimes::RuntimeManager& manager_;
};

// A catalog listing `runtime` for this build, its artifact at `url`.
std::string catalog_document(const std::string& runtime, const std::string& url) {
  kelvo::Json document;
  // Builds the nesting runtimes, name, "versions", version, platform key. value() needs this build
  // to have a platform key. The version has to match the directory that install_uv() fills.
  document["runtimes"][runtime]["versions"]["1.0.0"][runtimes::build_platform_key().value()] = {
      {"url", url}, {"sha256", "sha256:00"}, {"archiveFormat", "raw"}};
  return document.dump();
}

// The whole client on the async runtime, its real timers, a real database,
// real children, and a runtime manager whose catalog is a loopback server.
class McpLifecycleTest : public ::testing::Test {
 protected:
  // A fatal failure in here makes gtest skip the test body but still call TearDown(), so the early
  // return is enough to stop a test without a database.
  void SetUp() override {
    auto opened = storage::DataStore::initialize(dir.path());
    ASSERT_TRUE(opened);
    store.emplace(std::move(*opened));
    // The route can be written only now, because the document contains the catalog server's own
    // URL. It is in place before the manager that reads it is built.
    catalog.route("/catalog.json",
                  {kelvo::testing::http_response(200, catalog_document("uv", catalog.url("/uv")))});
    // The loopback server's self-signed certificate doubles as the trust anchor, which lets the
    // manager accept its TLS connection.
    runtime_manager = std::make_unique<runtimes::RuntimeManager>(
        runtimes::RuntimeManagerDeps{.data_dir = dir / "data",
                                     .blocking = runtime.blocking(),
                                     .clock = std::make_shared<SystemClock>(),
                                     .signer = nullptr,
                                     .files = extension_installer::real_file_operations(),
                                     .emit_progress = {}},
        runtimes::RuntimeManagerOptions{.catalog_endpoint = catalog.url("/catalog.json"),
                                        .trust_anchor_pem = identity.certificate_pem});
    state.reactor = std::make_shared<platform::ProcessReactor>();
    state.timers = std::make_shared<host::SystemTimerService>(runtime);
    // The reactor and the timers must already exist: the stdio factory takes the first and the
    // supervisor is given the second by dereferencing its pointer. The one supervisor serves both
    // stdio and HTTP servers through the combined factory.
    state.supervisor = std::make_shared<McpSupervisor>(
        std::make_shared<MultiTransportFactory>(
            std::make_shared<StdioTransportFactory>(
                state.reactor, std::make_shared<ManagerResolver>(*runtime_manager)),
            std::make_shared<HttpTransportFactory>(nullptr)),
        RestartPolicy{}, *state.timers, runtime.coroutines());
    state.blocking = &runtime.blocking();
    state.tasks = &runtime.coroutines();
    state.clock = std::make_shared<SystemClock>();
    state.audit = std::make_shared<mcp_tool_adapter::AuditWriter>(*store);
    // Holds raw pointers to fixture members, so copies are cheap but valid only as long as the
    // fixture. The store is never emplaced again, which keeps its address stable.
    services = mcp_lifecycle::McpServices{&*store, key, &state, &tools, runtime_manager.get()};
  }

  // The tasks stop before the timers and the children they use go.
  void TearDown() override { runtime.shutdown(); }

  // Runs a coroutine on the runtime and blocks the calling thread until its value arrives through
  // the promise. The lambda captures nothing: its closure dies at the end of the spawn statement,
  // while its parameters are kept in the coroutine frame. The promise can be passed by reference
  // because this function does not return before get() does. The work has to end with a value,
  // since nothing else fulfils the promise.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    std::promise<T> done;
    auto answer = done.get_future();
    runtime.coroutines().spawn(
        [](boost::asio::awaitable<T> inner, std::promise<T>& out) -> boost::asio::awaitable<void> {
          auto value = co_await std::move(inner);
          out.set_value(std::move(value));
        }(std::move(work), done));
    return answer.get();
  }

  // Writes a stdio row straight to the database, with no probe, no start and no tool registration.
  // The script path goes first, so {"record", log} is stored as [script, "record", log]. It
  // returns void because ASSERT_TRUE needs that, and a failed assertion leaves only this helper.
  void insert(const std::string& id, std::vector<std::string> args, bool enabled = false,
              const std::string& command = "python3") {
    kelvo::Json list = kelvo::Json::array();
    list.push_back(testing::peer_script("stdio_peer.py").string());
    for (auto& arg : args) list.push_back(arg);
    servers::McpServerRow row;
    row.id = id;
    row.display_name = "Peer " + id;
    row.transport_kind = "stdio";
    row.command = command;
    row.args_json = list.dump();
    row.env_json = R"({"PEER_TOKEN":"t0k3n"})";
    row.enabled = enabled;
    // Gives the rows of one test distinct, rising creation times: 1 for the first insert, 2 for
    // the second.
    row.created_at = ++inserted;
    row.updated_at = 1;
    auto connection = store->conn();
    ASSERT_TRUE(servers::insert_server(**connection, row, key));
  }

  // Returns the first column of each row followed by a newline: two rows "a" and "b" give
  // "a\nb\n", a zero count gives "0\n", and no rows give an empty string. Queries that need two
  // columns join them with ||.
  std::string sql(const std::string& query) {
    auto connection = store->conn();
    auto statement = (*connection)->prepare(query);
    std::string out;
    while (*statement->step()) out += statement->column_text(0) + "\n";
    return out;
  }

  // "uv" installed as the manager finds it: a stand-in that runs python3 on its arguments.
  void install_uv() {
    // Must agree with the data_dir given to the manager in SetUp(), which is this directory's
    // "data".
    const auto program = dir / "data/runtimes/uv/1.0.0/uv";
    std::filesystem::create_directories(program.parent_path());
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // becomes executable. With exec, python3 replaces the shell, and the process that was started
    // is the peer itself rather than a parent of it.
    std::ofstream(program) << "#!/bin/sh\nexec python3 \"$@\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }

  // Members are destroyed in reverse order, so this order matters: the directory outlasts the
  // database inside it, and the async runtime outlasts the manager and the state that refer to it.
  kelvo::testing::TempDir dir;
  std::optional<storage::DataStore> store;
  // The same key goes to insert(), to the services and to the gates, so that they agree on how
  // stored values are protected.
  mcp_lifecycle::DataKeyBytes key{7, 7, 7};
  kelvo::testing::TlsIdentity identity = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  kelvo::testing::LoopbackServer catalog{{.tls = identity}};
  host::AsyncRuntime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::unique_ptr<runtimes::RuntimeManager> runtime_manager;
  agent_tools::ToolRegistry tools;
  mcp_lifecycle::McpState state;
  mcp_lifecycle::McpServices services;
  int inserted = 0;
};

TEST_F(McpLifecycleTest, AServerTurnedOnIsListedCalledThroughTheGateAndUninstalledWhole) {
  const auto log = dir / "received";
  insert("peer", {"record", log.string()});
  const auto enabled = run(mcp_lifecycle::set_server_enabled(services, "peer", true));
  ASSERT_TRUE(enabled) << enabled.error().message();
  // A completed switch answers with a bare true. The other successful answer is an object that
  // reports a missing runtime, so checking for success alone would not tell them apart.
  EXPECT_EQ(*enabled, kelvo::Json(true));
  ASSERT_TRUE(tools.get_tool_descriptor("mcp:peer:echo"));
  EXPECT_EQ(sql("SELECT enabled FROM mcp_servers"), "1\n");
  const auto listed = mcp_lifecycle::list_servers_with_status(services).value();
  // No polling is needed: turning a server on returns after the handshake, so the status is
  // already "connected". An install, by contrast, can answer while the status is still "starting".
  EXPECT_EQ(
      listed.dump(),
      R"([{"id":"peer","displayName":"Peer peer","description":null,"transportKind":"stdio","enabled":true,"status":"connected","toolsCount":1}])");

  mcp_lifecycle::SupervisorGate gate(state.supervisor);
  const mcp_tool_adapter::McpGateServices gated{&*store,           &gate, state.blocking,
                                                state.clock.get(), key,   state.audit.get()};
  // No decision is stored for this server, tool and caller yet, so the gate must answer with an
  // error that asks for one instead of calling the tool.
  const auto undecided = run(mcp_tool_adapter::invoke_mcp_tool(
      gated, "peer", "echo", std::string("agent"), kelvo::Json{{"q", "x"}}));
  ASSERT_FALSE(undecided);
  EXPECT_EQ(undecided.error().kind(), "mcp_permission_required");
  {
    // The scope hands the connection back before the next coroutine runs.
    auto connection = store->conn();
    ASSERT_TRUE(storage::mcp_permissions::set_permission(
        **connection,
        {"peer", "echo", "agent", storage::mcp_permissions::PermissionDecision::AllowOnce, 1}));
  }
  const auto called = run(mcp_tool_adapter::invoke_mcp_tool(
      gated, "peer", "echo", std::string("agent"), kelvo::Json{{"q", "x"}, {"api_key", "sk"}}));
  ASSERT_TRUE(called) << called.error().message();
  // The server receives the arguments unmasked, including api_key. Protection applies to the audit
  // copy checked below.
  EXPECT_EQ((*called)[0]["text"], R"({"api_key": "sk", "q": "x"})");  // sent in key order
  // Audit rows are written in the background, so a query made without this wait could run before
  // the row exists.
  state.wait_audit_written();
  // The prefix "enc:v1:" is seven characters long, and only that part of the encrypted summary is
  // compared. A single line in the result also shows that the undecided call left no audit row.
  EXPECT_EQ(sql("SELECT substr(args_summary, 1, 7) FROM mcp_audit"), "enc:v1:\n");

  // Uninstalling right after a call leaves no row of it behind.
  {
    auto connection = store->conn();
    ASSERT_TRUE(storage::mcp_permissions::set_permission(
        **connection,
        {"peer", "echo", "agent", storage::mcp_permissions::PermissionDecision::AllowAlways, 2}));
  }
  // There is deliberately no wait for the audit write here, so the uninstall has to cope with one
  // that may still be pending.
  ASSERT_TRUE(run(mcp_tool_adapter::invoke_mcp_tool(gated, "peer", "echo", std::string("agent"),
                                                    kelvo::Json::object())));
  ASSERT_TRUE(run(mcp_lifecycle::uninstall_server(services, "peer")));
  EXPECT_EQ(sql("SELECT count(*) FROM mcp_servers") + sql("SELECT count(*) FROM mcp_audit") +
                sql("SELECT count(*) FROM mcp_permissions"),
            "0\n0\n0\n");
  EXPECT_FALSE(tools.get_tool_descriptor("mcp:peer:echo"));
  // A server that once ran stays known to the supervisor as Disabled, even after its row is gone.
  // An id that was never started has no status at all, as "off" shows in the seeding test.
  EXPECT_EQ(state.supervisor->status("peer"), McpServerStatus::Disabled);
}

TEST_F(McpLifecycleTest, TheForwarderEmitsEachStatusChange) {
  // Guards emitted, which the forwarder fills from a runtime thread while the test thread reads
  // it.
  std::mutex mutex;
  std::vector<std::string> emitted;
  // The subscription is taken on the test thread, as an argument, before the server is turned on.
  // The "starting" event is therefore not lost even if the coroutine itself begins late.
  runtime.coroutines().spawn(mcp_lifecycle::forward_status(
      state.supervisor->subscribe_status(), state.supervisor, [&](const kelvo::Json& event) {
        std::lock_guard lock(mutex);
        emitted.push_back(event.dump());
      }));
  insert("peer", {"record", (dir / "log").string()});
  ASSERT_TRUE(run(mcp_lifecycle::set_server_enabled(services, "peer", true)));
  ASSERT_TRUE(run(mcp_lifecycle::set_server_enabled(services, "peer", false)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto seen = [&] {
    std::lock_guard lock(mutex);
    return emitted;
  };
  // Both switches can return before the forwarder has passed on the last event. The loop ends at
  // three events or at the deadline, and in the latter case the comparison below prints what did
  // arrive.
  while (seen().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // The count is 0 until the handshake has listed the tools, and it keeps its last value of 1 in
  // the "disabled" event.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        R"({"serverId":"peer","status":"starting","toolsCount":0})",
                        R"({"serverId":"peer","status":"connected","toolsCount":1})",
                        R"({"serverId":"peer","status":"disabled","toolsCount":1})"}));
}

mcp_lifecycle::McpServerInstallInput peer_input(const std::string& id,
                                                std::vector<std::string> args) {
  // The script has to come before the mode: {"exit"} becomes [script, "exit"].
  args.insert(args.begin(), testing::peer_script("stdio_peer.py").string());
  return {id, "Peer", std::nullopt, StdioSpec{"python3", std::move(args), {{"K", "v"}}, "/"}};
}

TEST_F(McpLifecycleTest, InstallStoresProbesAndStartsAServerAndLeavesNothingWhenItFails) {
  {
    // Decisions and audit rows of an earlier server with the same id.
    auto connection = store->conn();
    ASSERT_TRUE(storage::mcp_permissions::set_permission(
        **connection,
        {"peer", "echo", "a", storage::mcp_permissions::PermissionDecision::AllowAlways, 1}));
  }
  const auto installed = run(mcp_lifecycle::install_server(
      services, peer_input("peer", {"record", (dir / "l").string()})));
  ASSERT_TRUE(installed) << installed.error().message();
  // The count is already 1 while the status is still "starting", because the tools are known from
  // the probe that precedes the server's own start.
  EXPECT_EQ(
      installed->dump(),
      R"({"id":"peer","displayName":"Peer","description":null,"transportKind":"stdio","enabled":true,"status":"starting","toolsCount":1})");
  // The working directory "/" joined with the enabled flag 1 reads "/1".
  EXPECT_EQ(sql("SELECT cwd || enabled FROM mcp_servers"), "/1\n");
  EXPECT_EQ(sql("SELECT count(*) FROM mcp_permissions"), "0\n");  // no inherited grant
  EXPECT_TRUE(tools.get_tool_descriptor("mcp:peer:echo"));

  // The same id again: the probe runs, the insert fails, the first server stays.
  const auto again = run(mcp_lifecycle::install_server(
      services, peer_input("peer", {"record", (dir / "l").string()})));
  ASSERT_FALSE(again);
  EXPECT_EQ(sql("SELECT count(*) FROM mcp_servers"), "1\n");
  // Cleaning up after the failed second install must not remove the tools that the first one
  // registered under the same id.
  EXPECT_TRUE(tools.get_tool_descriptor("mcp:peer:echo"));

  struct Case {
    mcp_lifecycle::McpServerInstallInput input;
    const char* error;  // the start of the message
  };
  // The cases fail at successive stages: a blank id and an empty name at validation, "exit" during
  // the probe's handshake, and "a:b" after a good handshake, when its tool is registered. The
  // colon is also what separates the parts of ids such as "mcp:peer:echo".
  const Case cases[] = {
      {peer_input(" ", {"record", (dir / "l").string()}),
       "Validation error: server id must not be empty"},
      {{"x", "", std::nullopt, StdioSpec{"python3", {}, {}, {}}},
       "Validation error: display_name must not be empty"},
      {peer_input("dead", {"exit"}), "MCP server 'dead' handshake failed: "},
      {peer_input("colon", {"record", (dir / "l").string(), "a:b"}),
       "Failed to register tools for MCP server 'colon': Validation error: tool id 'a:b'"},
  };
  for (const auto& c : cases) {
    const auto failed = run(mcp_lifecycle::install_server(services, c.input));
    ASSERT_FALSE(failed) << c.error;
    EXPECT_TRUE(failed.error().message().starts_with(c.error)) << failed.error().message();
  }
  EXPECT_EQ(sql("SELECT id FROM mcp_servers"), "peer\n");
  // Unlike a server that was turned off, one whose install failed leaves no entry in the
  // supervisor.
  EXPECT_EQ(state.supervisor->status("colon"), std::nullopt);

  const auto tested =
      run(mcp_lifecycle::test_server(services, peer_input("t", {"exit"}).transport));
  // test_server takes just a transport and always yields a report here: a failed handshake appears
  // in its "error" field with a count of 0, not as a failed result.
  EXPECT_EQ(tested.dump(),
            R"({"toolsCount":0,"error":"server exited before completing handshake"})");
  const auto reached = run(mcp_lifecycle::test_server(
      services, peer_input("t", {"record", (dir / "l").string()}).transport));
  EXPECT_EQ(reached.dump(), R"({"toolsCount":1,"error":null})");
}

// A Streamable HTTP server with one tool, "echo", that answers its arguments as text.
kelvo::testing::Reply answer_as_mcp_server(const kelvo::testing::ServedRequest& request) {
  const auto message = kelvo::Json::parse(request.body);
  // A JSON-RPC message without an id is a notification and gets an empty 202. Returning here also
  // guarantees that the id copied into the reply below exists.
  if (!message.contains("id")) return {kelvo::testing::http_response(202, "")};
  kelvo::Json reply = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
  // A missing method becomes an empty string, which matches no branch and ends in the -32601
  // error, JSON-RPC's code for an unknown method.
  const auto method = message.value("method", "");
  if (method == "initialize")
    reply["result"] = {{"protocolVersion", "2025-06-18"},
                       {"capabilities", {{"tools", kelvo::Json::object()}}},
                       {"serverInfo", {{"name", "http-peer"}, {"version", "1"}}}};
  else if (method == "tools/list")
    reply["result"]["tools"] = {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}};
  else if (method == "tools/call")
    reply["result"]["content"] = {
        {{"type", "text"}, {"text", message["params"]["arguments"].dump()}}};
  else
    reply["error"] = {{"code", -32601}, {"message", "no such method"}};
  return {kelvo::testing::http_response(200, reply.dump(), "Content-Type: application/json\r\n")};
}

// "localhost" as most servers print it, found by the system resolver.
TEST_F(McpLifecycleTest, AServerAtLocalhostOverPlainHttpIsTestedInstalledAndCalled) {
  kelvo::testing::LoopbackServer peer;
  peer.respond([](const auto& request, const auto&) { return answer_as_mcp_server(request); });
  // The port is known only once the server is listening, so the URL is put together at run time.
  const McpTransportSpec at_localhost =
      HttpSpec{"http://localhost:" + std::to_string(peer.port()) + "/mcp", {}};
  EXPECT_EQ(run(mcp_lifecycle::test_server(services, at_localhost)).dump(),
            R"({"toolsCount":1,"error":null})");
  const auto installed =
      run(mcp_lifecycle::install_server(services, {"web", "Web", std::nullopt, at_localhost}));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ((*installed)["transportKind"], "http");
  ASSERT_TRUE(tools.get_tool_descriptor("mcp:web:echo"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Installing returns before the connection is up, so the tool call below has to wait for it.
  while (state.supervisor->status("web") != McpServerStatus::Connected &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  {
    auto connection = store->conn();
    ASSERT_TRUE(storage::mcp_permissions::set_permission(
        **connection,
        {"web", "echo", "agent", storage::mcp_permissions::PermissionDecision::AllowAlways, 1}));
  }
  mcp_lifecycle::SupervisorGate gate(state.supervisor);
  const mcp_tool_adapter::McpGateServices gated{&*store,           &gate, state.blocking,
                                                state.clock.get(), key,   state.audit.get()};
  const auto called = run(
      mcp_tool_adapter::invoke_mcp_tool(gated, "web", "echo", std::string("agent"), {{"q", "x"}}));
  ASSERT_TRUE(called) << called.error().message();
  // This peer dumps JSON without spaces, while the Python peer's text in the stdio test has them.
  // The two expectations differ for that reason alone.
  EXPECT_EQ((*called)[0]["text"], R"({"q":"x"})");
  // The Host header must carry the name from the URL, not the address that it resolved to.
  EXPECT_EQ(peer.requests().back().header("host"), "localhost:" + std::to_string(peer.port()));

  // The message shows that the scheme is what gets refused. Names under .test are reserved, so a
  // mere lookup failure would be reported differently.
  const auto refused =
      run(mcp_lifecycle::test_server(services, HttpSpec{"http://mcp.example.test/mcp", {}}));
  EXPECT_EQ(refused["error"],
            "transport error: plain http is allowed only to a loopback address; use https");
}

TEST(InstallInputTest, IsReadStrictly) {
  const auto good = mcp_lifecycle::install_input_from_json(kelvo::Json::parse(
      R"({"id":"a","displayName":"A","description":null,"transport":{"kind":"http","url":"https://h/mcp","headers":{"b":"2","a":"1"}}})"));
  ASSERT_TRUE(good);
  const auto row = mcp_lifecycle::input_to_row(*good, true, 5);
  // The headers arrive as b, a and are stored as a, b: the row's JSON is ordered by key, whatever
  // the order of the input.
  EXPECT_EQ(row.headers_json, R"({"a":"1","b":"2"})");
  EXPECT_EQ(row.transport_kind, "http");
  // In turn these lack an id, give the id as a number, and describe a stdio transport without a
  // command. Bad input must come back as a failed result, since an exception would also fail the
  // test.
  for (const char* bad : {R"({"displayName":"A","transport":{}})", R"({"id":1,"displayName":"A"})",
                          R"({"id":"a","displayName":"A","transport":{"kind":"stdio"}})"})
    EXPECT_FALSE(mcp_lifecycle::install_input_from_json(kelvo::Json::parse(bad))) << bad;
}

TEST_F(McpLifecycleTest, AFailedTurnOnLeavesNothingRunningAndMissingRowsAreNamed) {
  insert("dies", {"exit"});
  const auto failed = run(mcp_lifecycle::set_server_enabled(services, "dies", true));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("MCP server 'dies' handshake failed: "))
      << failed.error().message();
  // The start was attempted, so the supervisor knows the server and must report it as stopped. The
  // row keeps enabled at 0, which means a later seed would not try it again.
  EXPECT_EQ(state.supervisor->status("dies"), McpServerStatus::Disabled);
  EXPECT_EQ(sql("SELECT enabled FROM mcp_servers"), "0\n");
  // Turning off an unknown server is an error too, not a silent success.
  for (const bool enabled : {true, false}) {
    const auto missing = run(mcp_lifecycle::set_server_enabled(services, "nope", enabled));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Not found: MCP server 'nope' not found");
  }
}

TEST_F(McpLifecycleTest, TheSeedStartsEachEnabledServerInTheBackground) {
  insert("good", {"record", (dir / "log").string()}, true);
  insert("off", {"record", (dir / "log2").string()}, false);
  {
    // A server that needs a runtime this machine lacks is skipped, and listed as failed.
    servers::McpServerRow row;
    row.id = "needs-uv";
    row.display_name = "uv";
    row.transport_kind = "stdio";
    row.command = "uvx";
    row.enabled = true;
    // Later than the 1 and 2 that insert() gave the other rows, in line with its last place in the
    // expected list.
    row.created_at = 99;
    auto connection = store->conn();
    ASSERT_TRUE(servers::insert_server(**connection, row, key));
  }
  // Replaces the runtime check before seeding, so that the result does not depend on what this
  // machine has installed.
  state.runtime_installed = [](const std::string&) { return false; };
  // The seed yields no value, but run() passes one through its promise, so this wrapper returns
  // true. The services are a parameter, not a capture, to keep them alive in the coroutine frame.
  run([](mcp_lifecycle::McpServices services) -> boost::asio::awaitable<bool> {
    co_await mcp_lifecycle::seed_enabled_servers(services);
    co_return true;
  }(services));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (state.supervisor->status("good") != McpServerStatus::Connected &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // A disabled row is never handed to the supervisor, yet the listing below still shows it as
  // "disabled" because that comes from the row.
  EXPECT_EQ(state.supervisor->status("off"), std::nullopt);
  const auto listed = mcp_lifecycle::list_servers_with_status(services).value();
  std::vector<std::string> statuses;
  for (const auto& summary : listed) statuses.push_back(summary["status"].get<std::string>());
  EXPECT_EQ(statuses, (std::vector<std::string>{"connected", "disabled", "failed"}));
}

mcp_lifecycle::McpServerInstallInput uv_input(const std::string& id,
                                              std::vector<std::string> args) {
  auto input = peer_input(id, std::move(args));
  // peer_input() always builds a StdioSpec, so std::get cannot throw here.
  std::get<StdioSpec>(input.transport).command = "uv";
  return input;
}

TEST_F(McpLifecycleTest, AServerOnAMissingRuntimeHearsItsDownloadSizeAndNothingChanges) {
  // With uv on the path the command would resolve without a managed runtime, and no download would
  // be offered.
  if (system_command_exists("uv")) GTEST_SKIP() << "uv is on this machine's path";
  struct Case {
    const char* label;
    std::string head;  // the artifact host's answer to HEAD
    const char* reply;
  };
  // The size is taken from Content-Length, so 4321 is passed on as it is. A response without that
  // header is reported as 0 and is not treated as an error.
  const Case cases[] = {
      {"with a length", "HTTP/1.1 200 OK\r\nContent-Length: 4321\r\nConnection: close\r\n\r\n",
       R"({"kind":"needsRuntime","name":"uv","sizeBytes":4321})"},
      {"without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
       R"({"kind":"needsRuntime","name":"uv","sizeBytes":0})"},
  };
  const auto log = (dir / "log").string();
  insert("on-uv", {"record", log}, false, "uv");
  for (const auto& c : cases) {
    catalog.route("/uv", {c.head});
    const auto enabling = run(mcp_lifecycle::set_server_enabled(services, "on-uv", true));
    ASSERT_TRUE(enabling) << c.label << ": " << enabling.error().message();
    EXPECT_EQ(enabling->dump(), c.reply) << c.label;
    // Asked before the input is checked: a blank id hears it too.
    for (const auto* id : {"new-uv", " "}) {
      const auto installing =
          run(mcp_lifecycle::install_server(services, uv_input(id, {"record", log})));
      // A missing runtime counts as a successful answer that the caller can act on, which is why
      // success is asserted although nothing was installed.
      ASSERT_TRUE(installing) << c.label << ": " << installing.error().message();
      EXPECT_EQ(installing->dump(), c.reply) << c.label;
    }
  }
  // Two cases, each with one switch and two installs, make six requests, so the size is asked for
  // every time and not remembered.
  EXPECT_EQ(catalog.requests_to("/uv"), 6u);
  // The one row is still there and still off: "on-uv" joined with 0.
  EXPECT_EQ(sql("SELECT id || enabled FROM mcp_servers"), "on-uv0\n");
  EXPECT_EQ(state.supervisor->status("on-uv"), std::nullopt);
  EXPECT_EQ(state.supervisor->status("new-uv"), std::nullopt);
  EXPECT_FALSE(tools.get_tool_descriptor("mcp:on-uv:echo"));
  EXPECT_TRUE(runtime_manager->consumers_of("uv").empty());
}

TEST_F(McpLifecycleTest, AServerIsItsRuntimesConsumerWhileItIsInstalledAndOn) {
  if (system_command_exists("uv")) GTEST_SKIP() << "uv is on this machine's path";
  install_uv();
  const auto log = (dir / "log").string();
  const std::vector<std::string> consumer = {"mcp:on-uv"};
  const auto consumers = [&] { return runtime_manager->consumers_of("uv"); };
  // Neither step may register a consumer: the first uses uv but dies in its handshake, and the
  // second succeeds but runs python3 from the path.
  ASSERT_FALSE(run(mcp_lifecycle::install_server(services, uv_input("dead", {"exit"}))));
  ASSERT_TRUE(run(mcp_lifecycle::install_server(services, peer_input("on-path", {"record", log}))));
  EXPECT_TRUE(consumers().empty()) << "a failed install or a command on the path";

  const auto installed =
      run(mcp_lifecycle::install_server(services, uv_input("on-uv", {"record", log})));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ((*installed)["toolsCount"], 1);
  EXPECT_EQ(consumers(), consumer);
  ASSERT_TRUE(run(mcp_lifecycle::set_server_enabled(services, "on-uv", false)));
  EXPECT_TRUE(consumers().empty());
  const auto enabled = run(mcp_lifecycle::set_server_enabled(services, "on-uv", true));
  ASSERT_TRUE(enabled) << enabled.error().message();
  EXPECT_EQ(*enabled, kelvo::Json(true));
  EXPECT_EQ(consumers(), consumer);
  ASSERT_TRUE(run(mcp_lifecycle::uninstall_server(services, "on-uv")));
  EXPECT_TRUE(consumers().empty());

  // Turning off asks for no download, even with the runtime gone.
  insert("off-uv", {"record", log}, true, "uv");
  // insert() marked the row as enabled without starting anything, so this switch is what makes the
  // server a consumer.
  ASSERT_TRUE(run(mcp_lifecycle::set_server_enabled(services, "off-uv", true)));
  EXPECT_EQ(consumers(), (std::vector<std::string>{"mcp:off-uv"}));
  // Removes the runtime while the server still counts as its consumer. Turning off must then
  // answer true rather than with an offer to download.
  std::filesystem::remove_all(dir / "data/runtimes/uv");
  const auto off = run(mcp_lifecycle::set_server_enabled(services, "off-uv", false));
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_EQ(*off, kelvo::Json(true));
  EXPECT_TRUE(consumers().empty());
  // Covers the whole test: with the runtime installed, or with a server being turned off, the
  // artifact's host is never asked.
  EXPECT_EQ(catalog.requests_to("/uv"), 0u);
}

}  // namespace
}  // namespace kelvo::mcp
