/*
 * Checks the MCP tables of the data store: server settings, permission decisions, the audit log
 * and the strict-mode switch. The fixture gives a test its own database in a temporary directory.
 * Tests call the storage functions over a pooled connection and then read the raw rows with the
 * sqlite3 command line, which bypasses the library and so shows what is really in the file. The
 * same command line plants rows and triggers that the library's own calls would not produce.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/mcp.h"
#include "sqlite_shell.h"
#include "temp_dir.h"

namespace kelvo::storage {
namespace {

namespace permissions = mcp_permissions;
using kelvo::storage::testing::run_child;
using kelvo::storage::testing::sqlite3_cli;
using kelvo::storage::testing::TempDir;
using mcp_servers::McpServerRow;
using permissions::PermissionDecision;

// Bytes not listed are zero. The two keys differ, so a value sealed under one cannot be opened
// with the other.
constexpr std::array<std::uint8_t, crypto::cipher::kKeySize> kKey = {1, 2, 3};
constexpr std::array<std::uint8_t, crypto::cipher::kKeySize> kOtherKey = {9};

class McpTablesTest : public ::testing::Test {
 protected:
  // The store is built in place from the result because initialize can fail; the assertion then
  // stops the test before conn() touches an empty optional.
  void SetUp() override {
    auto opened = DataStore::initialize(dir.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store.emplace(std::move(*opened));
  }
  PooledConnection conn() { return std::move(store->conn().value()); }
  // Opens the database file by path, outside the store's pool, so it sees committed data. Expected
  // strings follow the CLI's output: columns joined by "|" and a newline after each row.
  std::string sql(const std::string& query) {
    return sqlite3_cli(dir.path() / "kelvo_data.db", query);
  }

  // Declared before the store because members are destroyed in reverse order: the store must go
  // while its directory object still exists.
  TempDir dir;
  std::optional<DataStore> store;
};

// Puts a recognisable secret in both the arguments and the environment, so that a test can search
// the stored row for it. Both timestamps start equal, which lets a later check see whether
// updated_at moved.
McpServerRow server(std::string id, std::int64_t created_at) {
  McpServerRow row;
  row.id = std::move(id);
  row.display_name = "Files";
  row.transport_kind = "stdio";
  row.command = "npx";
  row.args_json = R"(["-y","@x/server","--token=abc"])";
  row.env_json = R"({"API_KEY":"sk-live"})";
  row.headers_json = "{}";
  row.enabled = true;
  row.created_at = created_at;
  row.updated_at = created_at;
  row.cwd = "/srv";
  return row;
}

TEST_F(McpTablesTest, ServerSettingsAreSealedAtRestAndReadBackPlain) {
  auto connection = conn();
  // Inserted as c, a, b, so that a listing that comes back as a, b, c shows a sort and not the
  // order of insertion.
  for (auto [id, at] : {std::pair{"c", 300}, std::pair{"a", 100}, std::pair{"b", 200}})
    ASSERT_TRUE(mcp_servers::insert_server(*connection, server(id, at), kKey));
  EXPECT_FALSE(mcp_servers::insert_server(*connection, server("a", 5), kKey));  // taken id

  // The three columns arrive as one line, so the searches for plain text cover all of them, while
  // the prefix check looks at args_json, the first. Rows a and b hold the same env_json, so equal
  // stored values would mean that sealing repeats itself.
  const auto stored =
      sql("SELECT args_json, env_json, headers_json FROM mcp_servers WHERE id='a';");
  EXPECT_EQ(stored.find("sk-live"), std::string::npos);
  EXPECT_EQ(stored.find("--token"), std::string::npos);
  EXPECT_EQ(stored.substr(0, 7), "enc:v1:");
  EXPECT_NE(sql("SELECT env_json FROM mcp_servers WHERE id='a';"),
            sql("SELECT env_json FROM mcp_servers WHERE id='b';"));  // a fresh nonce each

  const auto listed = mcp_servers::list_servers(*connection, kKey).value();
  ASSERT_EQ(listed.rows.size(), 3u);
  EXPECT_EQ(listed.rows[0].id, "a");
  EXPECT_EQ(listed.rows[2].id, "c");
  EXPECT_EQ(listed.rows[0].env_json, R"({"API_KEY":"sk-live"})");
  EXPECT_EQ(listed.rows[0].args_json, R"(["-y","@x/server","--token=abc"])");
  EXPECT_EQ(listed.rows[0].cwd, "/srv");

  // Rows written before sealing read as stored; a sealed value under another key is an error
  // naming its server, never an empty object.
  sql("INSERT INTO mcp_servers (id, display_name, transport_kind, url, created_at, updated_at) "
      "VALUES ('old', 'Old', 'http', 'https://h/mcp', 1, 1);");
  // Sealed under the other key, so reading it with kKey must fail to open it.
  ASSERT_TRUE(mcp_servers::insert_server(*connection, server("foreign", 400), kOtherKey));
  const auto old = mcp_servers::get_server(*connection, "old", kKey).value();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->url, "https://h/mcp");
  // The INSERT named neither args_json nor enabled: such a row reads as having no arguments and
  // being switched off.
  EXPECT_EQ(old->args_json, "[]");
  EXPECT_FALSE(old->enabled);
  const auto foreign = mcp_servers::get_server(*connection, "foreign", kKey);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().message().find("'foreign'"), std::string::npos);
  // One row that cannot be opened does not fail the listing. The four readable rows a, b, c and
  // old are returned, and foreign is reported beside them; get_server for that same id is an error
  // instead.
  const auto with_foreign = mcp_servers::list_servers(*connection, kKey).value();
  EXPECT_EQ(with_foreign.rows.size(), 4u);
  ASSERT_EQ(with_foreign.unreadable.size(), 1u);
  EXPECT_EQ(with_foreign.unreadable[0].first, "foreign");
  // An unknown id is a successful read with no row, which callers must tell apart from the error
  // above.
  EXPECT_EQ(mcp_servers::get_server(*connection, "none", kKey).value(), std::nullopt);

  ASSERT_TRUE(mcp_servers::set_enabled(*connection, "a", false));
  // Switching an unknown id succeeds and changes nothing. Switching a known one leaves updated_at
  // at 100.
  ASSERT_TRUE(mcp_servers::set_enabled(*connection, "none", true));
  EXPECT_EQ(sql("SELECT enabled, updated_at FROM mcp_servers WHERE id='a';"), "0|100\n");
}

TEST_F(McpTablesTest, UninstallTakesTheServersDecisionsAndAuditWithIt) {
  auto connection = conn();
  ASSERT_TRUE(mcp_servers::insert_server(*connection, server("srv", 1), kKey));
  // "other" has decisions and audit rows but no row in mcp_servers, so it shows that the removal
  // is limited to the id given.
  for (const char* server_id : {"srv", "other"}) {
    ASSERT_TRUE(permissions::set_permission(
        *connection, {server_id, "write_file", "a1", PermissionDecision::AllowAlways, 5}));
    ASSERT_TRUE(permissions::insert_audit(*connection, {server_id, "t", "a1", 10, true, {}, "{}"}));
  }
  ASSERT_TRUE(mcp_servers::delete_server_everywhere(*connection, "srv"));
  EXPECT_EQ(sql("SELECT count(*) FROM mcp_servers;"), "0\n");
  EXPECT_EQ(sql("SELECT server_id FROM mcp_permissions;"), "other\n");
  EXPECT_EQ(sql("SELECT server_id FROM mcp_audit;"), "other\n");
  // The result is the number of rows deleted, so the second call gives 0 rather than an error.
  EXPECT_EQ(permissions::delete_for_server(*connection, "other").value(), 1);
  EXPECT_EQ(permissions::delete_for_server(*connection, "other").value(), 0);
  EXPECT_EQ(permissions::purge_audit_for_server(*connection, "other").value(), 1);
}

TEST_F(McpTablesTest, DecisionsAreKeyedOnTheExactTripleAndReadStrictly) {
  auto connection = conn();
  ASSERT_TRUE(permissions::set_permission(
      *connection, {"srv", "write_file", "a1", PermissionDecision::Never, 1}));
  // Same server, tool and third value as the call before: the decision and its time are replaced,
  // which leaves one row reading allow_always|2.
  ASSERT_TRUE(permissions::set_permission(
      *connection, {"srv", "write_file", "a1", PermissionDecision::AllowAlways, 2}));
  ASSERT_TRUE(permissions::set_permission(
      *connection, {"a-srv", "read_file", "", PermissionDecision::AllowOnce, 3}));
  EXPECT_EQ(sql("SELECT decision, set_at FROM mcp_permissions WHERE server_id='srv';"),
            "allow_always|2\n");
  const auto all = permissions::list_permissions(*connection, std::nullopt).value();
  ASSERT_EQ(all.size(), 2u);
  // Written last but listed first, so the list is not in order of writing.
  EXPECT_EQ(all[0].server_id, "a-srv");
  EXPECT_EQ(permissions::list_permissions(*connection, std::string("srv")).value().size(), 1u);
  EXPECT_EQ(permissions::get_permission(*connection, "srv", "Write_file", "a1").value(),
            std::nullopt);
  // The stored spelling is lower case, as in allow_always. Parsing refuses another spelling
  // instead of mapping it to some decision.
  EXPECT_EQ(permissions::decision_from_str("Never").error().message(),
            "Database error: unknown permission decision: Never");
  // The table refuses the misspelt decision too, even when the library is bypassed. run_child is
  // used here because the exit code is what matters.
  EXPECT_NE(run_child({"sqlite3", "-batch", (dir.path() / "kelvo_data.db").string()},
                      "INSERT INTO mcp_permissions VALUES ('s','t','a','Never',1);")
                .exit_code,
            0);
  // Called twice on purpose: deleting a decision that is already gone succeeds.
  ASSERT_TRUE(permissions::delete_permission(*connection, "srv", "write_file", "a1"));
  ASSERT_TRUE(permissions::delete_permission(*connection, "srv", "write_file", "a1"));
  EXPECT_EQ(permissions::get_permission(*connection, "srv", "write_file", "a1").value(),
            std::nullopt);
}

TEST_F(McpTablesTest, OneAllowOnceGrantServesExactlyOneOfTwoRacingConnections) {
  for (int round = 0; round < 20; ++round) {
    {
      // The inner block drops this connection before the racing threads ask for theirs.
      auto connection = conn();
      ASSERT_TRUE(permissions::set_permission(
          *connection, {"srv", "write_file", "a1", PermissionDecision::AllowOnce, 1}));
    }
    // Each thread writes only its own slot, so the arrays need no lock.
    std::array<std::optional<PermissionDecision>, 2> got;
    std::array<bool, 2> failed{};
    {
      // A jthread joins when destroyed, so the end of this block waits for both threads before the
      // slots are read.
      std::array<std::jthread, 2> racers;
      for (int i = 0; i < 2; ++i)
        racers[i] = std::jthread([&, i] {
          auto connection = store->conn();
          auto used = permissions::consume_allow_once(**connection, "srv", "write_file", "a1");
          failed[i] = !used;
          if (used) got[i] = *used;
        });
    }
    // The loser must get an empty answer and not an error, such as one for a locked database; the
    // sum of 1 then proves that a single grant was used once.
    EXPECT_FALSE(failed[0] || failed[1]);
    EXPECT_EQ(int{got[0].has_value()} + int{got[1].has_value()}, 1) << round;
  }
  auto connection = conn();
  ASSERT_TRUE(permissions::set_permission(*connection,
                                          {"srv", "t", "a1", PermissionDecision::AllowAlways, 1}));
  // A lasting grant is not used up: two calls in a row both return it.
  EXPECT_EQ(permissions::consume_allow_once(*connection, "srv", "t", "a1").value(),
            PermissionDecision::AllowAlways);
  EXPECT_EQ(permissions::consume_allow_once(*connection, "srv", "t", "a1").value(),
            PermissionDecision::AllowAlways);
}

TEST_F(McpTablesTest, TheAuditKeepsTheNewestRowsAndListsNewestFirst) {
  auto connection = conn();
  // Inserted as 10, 30, 20, so sorting by called_at gives 30, 20 where reverse insertion would
  // give 20, 30. The row at 20 is the one marked as failed.
  for (std::int64_t at : {10, 30, 20})
    ASSERT_TRUE(permissions::insert_audit(*connection, {"srv", "t", {}, at, at != 20, {}, "{}"}));
  const auto two = permissions::list_recent_audit(*connection, std::nullopt, 2).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].row.called_at, 30);
  EXPECT_EQ(two[1].row.called_at, 20);
  EXPECT_FALSE(two[1].row.success);
  EXPECT_EQ(two[0].row.agent_id, std::nullopt);
  EXPECT_TRUE(permissions::list_recent_audit(*connection, std::nullopt, 0).value().empty());
  EXPECT_TRUE(permissions::list_recent_audit(*connection, std::string(""), 10).value().empty());

  // Direct SQL skips the trimming, so the table holds 3 + 10005 = 10008 rows. The next
  // insert_audit adds id 10009 and cuts the table back to 10000.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10005) "
      "INSERT INTO mcp_audit (server_id, tool_id, called_at, success) SELECT 'bulk', 't', i, 1 "
      "FROM n;");
  ASSERT_TRUE(permissions::insert_audit(*connection, {"srv", "t", {}, 99999, true, {}, "{}"}));
  EXPECT_EQ(sql("SELECT count(*) FROM mcp_audit;"), "10000\n");
  EXPECT_EQ(sql("SELECT max(id) FROM mcp_audit;"), "10009\n");
}

// Rows written together keep what writing them one by one keeps (the newest
// 10,000 by id, gaps left by a purge included), or, when one fails, nothing.
TEST_F(McpTablesTest, RowsWrittenTogetherAreTrimmedAsOneByOneOrNotWrittenAtAll) {
  auto connection = conn();
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 15000) "
      "INSERT INTO mcp_audit (server_id, tool_id, called_at, success) "
      "SELECT CASE WHEN i % 3 = 0 THEN 'gone' ELSE 'bulk' END, 't', i, 1 FROM n;");
  ASSERT_EQ(permissions::purge_audit_for_server(*connection, "gone").value(), 5000);
  // Offset 9996 picks the 9997th newest row. With the 3 new rows above it, it becomes the 10000th
  // and so the oldest kept. Trimming by distance from the highest id would drop many more, since
  // the purge left a gap at every third id.
  const auto kept_from = sql("SELECT id FROM mcp_audit ORDER BY id DESC LIMIT 1 OFFSET 9996;");
  const std::vector<permissions::AuditRow> rows(3, {"srv", "t", "a", 99999, true, {}, "{}"});
  ASSERT_TRUE(permissions::insert_audit_rows(*connection, rows));
  EXPECT_EQ(sql("SELECT count(*) FROM mcp_audit;"), "10000\n");
  EXPECT_EQ(sql("SELECT min(id) FROM mcp_audit;"), kept_from);
  EXPECT_EQ(sql("SELECT count(*) FROM mcp_audit WHERE server_id = 'srv';"), "3\n");

  // The trigger lets the first row of the batch in and aborts on the second, so a count of 0 shows
  // that the first was rolled back.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON mcp_audit WHEN NEW.tool_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::vector<permissions::AuditRow> one_bad = {{"new", "t", {}, 1, true, {}, "{}"},
                                                      {"new", "bad", {}, 2, true, {}, "{}"}};
  const auto refused = permissions::insert_audit_rows(*connection, one_bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Database error: refused");
  EXPECT_EQ(sql("SELECT count(*) FROM mcp_audit WHERE server_id = 'new';"), "0\n");
}

TEST_F(McpTablesTest, StrictModeIsStoredAsSet) {
  auto connection = conn();
  EXPECT_FALSE(permissions::get_strict_mode(*connection).value());
  ASSERT_TRUE(mcp_settings::set_strict_mode(*connection, true));
  EXPECT_TRUE(permissions::get_strict_mode(*connection).value());
  // With the settings row gone, the setter still reports success, yet strict mode reads as off.
  sql("DELETE FROM mcp_settings;");
  ASSERT_TRUE(mcp_settings::set_strict_mode(*connection, true));
  EXPECT_FALSE(permissions::get_strict_mode(*connection).value());
}

}  // namespace
}  // namespace kelvo::storage
