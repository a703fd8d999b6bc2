// The MCP commands on the real application: decisions read strictly, the
// strict-mode switch stored as set, a call without a decision refused, and
// extension pages reaching none of them.

#include <gtest/gtest.h>

#include <thread>

#include "kelvo/app/application.h"
#include "kelvo/storage/connection.h"
#include "mcp_fixture.h"
#include "sqlite_shell.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::mcp {
namespace {

using kelvo::Json;

// GoogleTest builds a new fixture object for each test, so every test here starts with its own
// TestApp, and decisions or strict mode set in one do not carry into the next.
class McpCommandsTest : public ::testing::Test {
 protected:
  kelvo::testing::InvokeResult call(const std::string& command, const Json& args = Json::object()) {
    return app_.invoke("main", command, args);
  }
  kelvo::testing::TestApp app_;
};

TEST_F(McpCommandsTest, DecisionsAreStoredOnlyInTheirExactTexts) {
  const Json key = {{"serverId", "srv"}, {"toolId", "write_file"}, {"agentId", "a1"}};
  // The four texts differ from accepted ones in a capital, a hyphen for the underscore, a trailing
  // blank and full upper case, so a reader that trims or folds case would fail here.
  for (const char* refused : {"Never", "allow-once", "never ", "ALLOW_ALWAYS"}) {
    auto with = key;
    with["decision"] = refused;
    auto set = call("mcp_set_permission", with);
    ASSERT_FALSE(set) << refused;
    EXPECT_NE(set.error().dump().find("invalid decision: "), std::string::npos)
        << set.error().dump();
  }
  // A key without a decision answers null, not an error, which shows that the four refused writes
  // left nothing behind.
  EXPECT_EQ(call("mcp_get_permission", key).value(), Json(nullptr));
  auto never = key;
  never["decision"] = "never";
  ASSERT_TRUE(call("mcp_set_permission", never));
  never["decision"] = "allow_always";
  // Writing to the same server, tool and agent replaces the decision: "never" becomes
  // "allow_always", and the list below holds one entry rather than two.
  ASSERT_TRUE(call("mcp_set_permission", never));
  EXPECT_EQ(call("mcp_get_permission", key).value(), Json("allow_always"));
  const auto listed = call("mcp_list_permissions", {{"serverId", nullptr}}).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["decision"], "allow_always");
  ASSERT_TRUE(call("mcp_delete_permission", key));
  // Leaving serverId out is accepted, as the explicit null above is.
  EXPECT_EQ(call("mcp_list_permissions").value(), Json::array());
}

TEST_F(McpCommandsTest, StrictModeIsStoredButACallWithoutADecisionIsRefusedEitherWay) {
  EXPECT_EQ(call("mcp_get_strict_mode").value(), Json(false));
  // The switch starts as false, so setting true first proves a change, and setting false
  // afterwards proves it can be turned back.
  for (bool strict : {true, false}) {
    ASSERT_TRUE(call("mcp_set_strict_mode", {{"enabled", strict}}));
    EXPECT_EQ(call("mcp_get_strict_mode").value(), Json(strict));
    // A read-only name asks like any other; no audit row is written.
    auto invoked = call("mcp_invoke_tool",
                        {{"serverId", "srv"}, {"toolId", "list_files"}, {"args", Json::object()}});
    ASSERT_FALSE(invoked);
    EXPECT_NE(invoked.error().dump().find("mcp_permission_required"), std::string::npos)
        << invoked.error().dump();
  }
  // Two refused calls have been made by now, one per strict value, and neither left a row.
  EXPECT_EQ(call("mcp_list_audit").value(), Json::array());
  EXPECT_EQ(call("mcp_list_servers").value(), Json::array());
  auto tools = call("mcp_list_server_tools", {{"serverId", "ghost"}});
  ASSERT_FALSE(tools);
  EXPECT_NE(tools.error().dump().find("transport error: unknown server: ghost"), std::string::npos);
}

// A decision holds for its exact tool name only: no prefix, case, blank or
// look-alike letter borrows it, whatever strict mode says.
TEST_F(McpCommandsTest, ADecisionIsKeyedOnTheExactToolName) {
  ASSERT_TRUE(call("mcp_set_permission", {{"serverId", "srv"},
                                          {"toolId", "write_file"},
                                          {"agentId", ""},
                                          {"decision", "allow_always"}}));
  for (bool strict : {false, true}) {
    ASSERT_TRUE(call("mcp_set_strict_mode", {{"enabled", strict}}));
    // The names try a read-like prefix twice, then the decided name with a capital, with a
    // trailing blank, and with U+0456, which looks like the Latin i but has other bytes.
    for (const char* tool : {"list_files", "get_and_delete_all", "Write_file", "write_file ",
                             "wr\u0456te_file" /* Cyrillic i */}) {
      auto invoked = call("mcp_invoke_tool",
                          {{"serverId", "srv"}, {"toolId", tool}, {"args", Json::object()}});
      ASSERT_FALSE(invoked) << tool;
      EXPECT_NE(invoked.error().dump().find("mcp_permission_required"), std::string::npos)
          << tool << ": " << invoked.error().dump();
    }
    // The decided name passes the gate and reaches the supervisor, which has no such server.
    auto decided = call("mcp_invoke_tool",
                        {{"serverId", "srv"}, {"toolId", "write_file"}, {"args", Json::object()}});
    // This call fails as well, so failure alone proves nothing. The error text tells the two
    // outcomes apart: "mcp_permission_required" comes from the gate, "not connected" from beyond
    // it.
    ASSERT_FALSE(decided);
    EXPECT_NE(decided.error().dump().find("transport error: server srv not connected"),
              std::string::npos)
        << decided.error().dump();
  }
}

TEST_F(McpCommandsTest, PastedConfigurationIsParsedAndNothingIsStored) {
  auto parsed = call("mcp_parse_config_json",
                     {{"json", R"({"mcpServers":{"web":{"url":"https://example.test/mcp"},)"
                               R"("fs":{"command":"npx","args":["-y","fs"]}}})"}});
  ASSERT_TRUE(parsed) << parsed.error().dump();
  ASSERT_EQ(parsed.value().size(), 2u);
  // "fs" stands second in the pasted text but first in the reply, because entries come back
  // ordered by name. "web" has a url, which gives it the http transport.
  EXPECT_EQ(parsed.value()[0]["id"], "fs");
  EXPECT_EQ(parsed.value()[1]["transport"]["kind"], "http");
  EXPECT_EQ(call("mcp_list_servers").value(), Json::array());
  auto refused = call("mcp_parse_config_json", {{"json", "{}"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().dump().find("validation_failure"), std::string::npos)
      << refused.error().dump();
  EXPECT_NE(refused.error().dump().find("JSON must have a 'mcpServers' object at the top level"),
            std::string::npos)
      << refused.error().dump();
  // A number where the document text belongs fails the command itself.
  EXPECT_FALSE(call("mcp_parse_config_json", {{"json", 5}}));
}

TEST_F(McpCommandsTest, DetectionReadsTheOtherApplicationsFilesUnderHome) {
  // Nothing is found before the file exists. The same running application finds it on the next
  // call, so each detection must read the disk again.
  EXPECT_EQ(call("mcp_detect_existing_configs").value(), Json::array());
  kelvo::testing::write_file(app_.root() / "home" / ".cursor" / "mcp.json",
                             R"({"mcpServers":{"notes":{"command":"notes-server"}}})");
  const auto found = call("mcp_detect_existing_configs").value();
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["source"], "cursor");
  EXPECT_EQ(found[0]["servers"][0]["displayName"], "notes");
}

TEST_F(McpCommandsTest, ExtensionPagesReachNoMcpCommand) {
  for (const char* command : {"mcp_list_servers", "mcp_invoke_tool", "mcp_set_permission",
                              "mcp_set_strict_mode", "mcp_list_audit", "mcp_uninstall_server",
                              "mcp_parse_config_json", "mcp_detect_existing_configs"}) {
    // The arguments are left empty on purpose: the exact ACL message comes back even for commands
    // that need arguments, so access is decided before they are looked at.
    auto from_extension =
        app_.invoke_from("main", "kelvo-extension://weather/index.html", command, Json::object());
    ASSERT_FALSE(from_extension);
    EXPECT_EQ(from_extension.error(), "Command " + std::string(command) + " not allowed by ACL");
  }
}

// The audit rows are committed after the reply: the next listing still shows
// a call's row, and rows still waiting when the application quits are in the
// file once it is gone.
TEST(McpAuditOnTheApplication, ACallsRowIsListedAtOnceAndNoneIsLostAtQuit) {
  kelvo::testing::TempDir root;
  // The optional lets the test destroy the application midway with reset(). The root is declared
  // before it and outlives it, so the database file can still be read afterwards.
  std::optional<kelvo::testing::TestApp> app;
  app.emplace(kelvo::testing::TestAppOptions{.root = root.path()});
  const Json input = {
      {"id", "peer"},
      {"displayName", "Peer"},
      {"transport",
       {{"kind", "stdio"},
        {"command", "python3"},
        {"args",
         {testing::peer_script("stdio_peer.py").string(), "record", (root / "received").string()}},
        {"env", Json::object()}}}};
  ASSERT_TRUE(app->invoke("main", "mcp_install_server", {{"input", input}}));
  ASSERT_TRUE(app->invoke(
      "main", "mcp_set_permission",
      {{"serverId", "peer"}, {"toolId", "echo"}, {"agentId", "a"}, {"decision", "allow_always"}}));
  // Waits for the peer to connect, at most 200 polls 50 ms apart, about 10 seconds. The loop
  // reports nothing when it runs out; the first call below is what checks the connection.
  for (int polls = 0; polls < 200; ++polls) {
    if (app->invoke("main", "mcp_list_servers").value()[0]["status"] == "connected") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto invoke = [&](int n) {
    return app->invoke(
        "main", "mcp_invoke_tool",
        {{"serverId", "peer"}, {"toolId", "echo"}, {"agentId", "a"}, {"args", {{"n", n}}}});
  };
  ASSERT_TRUE(invoke(0));
  // There is no wait between the reply and this listing: the command has to account for a row that
  // may not be committed yet.
  const auto listed = app->invoke("main", "mcp_list_audit").value();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["argsSummary"], R"({"n":0})");
  EXPECT_EQ(listed[0]["success"], true);

  // The file is searched for by name, so the test does not depend on where under the root the
  // application keeps it.
  std::filesystem::path db;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
    if (entry.path().filename() == "kelvo_data.db") db = entry.path();
  ASSERT_FALSE(db.empty());
  auto holder = storage::Connection::open(db, storage::Connection::Mode::ReadWriteCreate);
  ASSERT_TRUE(holder);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so the application's connection cannot
  // commit audit rows until this one rolls back. The calls below must still be answered.
  ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(invoke(n));  // answered while the rows wait
  // The lock goes only once the application is coming down, so rows are still queued then.
  std::thread releaser([&] {
    // reset() runs on the test's own thread and may wait for the queued rows, so the lock has to
    // be released from another thread. The 300 ms let the shutdown begin first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
  });
  app.reset();
  // The join comes before holder goes out of scope, since the thread still uses it through a
  // reference.
  releaser.join();
  // Six rows are the call with n = 0 and the five made under the lock. The sum of 6 shows that
  // each is marked successful; the bar is the sqlite3 shell's column separator.
  EXPECT_EQ(storage::testing::sqlite3_cli(db, "SELECT count(*), sum(success) FROM mcp_audit;"),
            "6|6\n");
}

}  // namespace
}  // namespace kelvo::mcp
