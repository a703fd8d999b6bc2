// The approved-LAN-host commands on the application's own SQLite file, read
// back and planted by the sqlite3 shell.

#include <gtest/gtest.h>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/client_pool.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_shell.h"
#include "test_app.h"

namespace kelvo::network {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own application.
class LanHostsTest : public ::testing::Test {
 protected:
  // The path comes from the running application's DataStore, so the statement works on the same
  // file as the commands. The result has one line per row, with the columns joined by "|".
  std::string sql(const std::string& statement) {
    return storage::testing::sqlite3_cli(app.app().state().try_get<storage::DataStore>()->path(),
                                         statement);
  }
  // Returns the stored row as the command gives it, which for a repeated endpoint is the earlier
  // row.
  kelvo::Json add(const std::string& extension, const std::string& host, int port,
                  const std::string& label = "") {
    return app.ok("lan_hosts_add",
                  {{"extensionId", extension}, {"host", host}, {"port", port}, {"label", label}});
  }
  // If the command is accepted after all, the check fails here and the empty string makes the
  // caller's comparison fail too, without touching an error that isn't there.
  std::string refusal(const std::string& command, const kelvo::Json& args) {
    auto reply = app.invoke("main", command, args);
    EXPECT_FALSE(reply) << command << " " << args.dump();
    return reply ? "" : reply.error()["developerDetail"].get<std::string>();
  }

  kelvo::testing::TestApp app;
};

TEST_F(LanHostsTest, AddNormalisesStoresOnceAndLists) {
  // The host is trimmed, put in lower case and loses its final dot before it is stored.
  const auto first = add("ext", " Printer.Local. ", 631, "Printer");
  EXPECT_EQ(first["host"], "printer.local");
  EXPECT_EQ(first["label"], "Printer");
  // Steps through the object in its own order, so the sequence of the keys is checked and not just
  // their presence.
  const auto keys = {"id", "extensionId", "host", "port", "label", "createdAt"};
  auto key = first.begin();
  for (const char* expected : keys) EXPECT_EQ((key++).key(), expected);
  // Adding the same endpoint again gives back the first row: the id stays and the new label
  // "Other" is ignored.
  EXPECT_EQ(add("ext", "printer.local", 631, "Other")["id"], first["id"]);
  EXPECT_EQ(add("ext", "printer.local", 631, "Other")["label"], "Printer");
  // The extension is part of what makes a row unique, so the same host and port under "other" gets
  // its own row.
  add("other", "printer.local", 631);
  // A CIDR range is accepted in place of a single host.
  add("ext", "10.0.0.0/8", 80, "Range");
  EXPECT_EQ(sql("SELECT extension_id, host, port, label FROM lan_allowed_hosts "
                "ORDER BY extension_id, host;"),
            "ext|10.0.0.0/8|80|Range\next|printer.local|631|Printer\nother|printer.local|631|\n");
  const auto listed = app.ok("lan_hosts_list", {{"extensionId", "ext"}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["host"], "printer.local");
  EXPECT_EQ(app.ok("lan_hosts_list", {{"extensionId", "none"}}), kelvo::Json::array());
}

TEST_F(LanHostsTest, InvalidEndpointsAreRefusedAndNotStored) {
  // A loopback name, a public address, and a valid name with port 0, so that both host and port
  // are seen to be checked.
  const std::pair<const char*, int> cases[] = {{"localhost", 80}, {"8.8.8.8", 80}, {"nas", 0}};
  for (const auto& [host, port] : cases)
    EXPECT_TRUE(refusal("lan_hosts_add",
                        {{"extensionId", "ext"}, {"host", host}, {"port", port}, {"label", ""}})
                    .starts_with("Validation error: permissionArgs.network:lan "))
        << host;
  // A refusal has to come before the insert, so the table is still empty.
  EXPECT_EQ(sql("SELECT count(*) FROM lan_allowed_hosts;"), "0\n");
  // The router refuses a port outside 16 bits before the command runs.
  EXPECT_FALSE(
      app.invoke("main", "lan_hosts_add",
                 {{"extensionId", "ext"}, {"host", "nas"}, {"port", 70000}, {"label", ""}}));
  // An accepted endpoint answers null. An IPv6 address may be written with or without brackets.
  EXPECT_EQ(app.ok("lan_host_validate", {{"host", "[fd12::1]"}, {"port", 80}}), nullptr);
  EXPECT_EQ(app.ok("lan_host_validate", {{"host", "fd12::1"}, {"port", 80}}), nullptr);
  EXPECT_EQ(refusal("lan_host_validate", {{"host", "localhost"}, {"port", 80}}),
            "Validation error: permissionArgs.network:lan host is invalid");
}

TEST_F(LanHostsTest, RemoveTakesTheStoredValuesAndEvictsPooledClients) {
  add("ext", "printer.local", 631);
  auto pool = app.app().state().try_get<ScopedHttpClientPool>();
  // Puts a client for the endpoint in the pool, so that the removal below has something to evict.
  ASSERT_TRUE(pool->acquire("ext", false, "http", "printer.local", 631, {"192.168.1.20"}));
  // Removal does not normalise its input as adding does. "Printer.local" matches no stored row, so
  // the answer is false and the pooled client stays.
  const kelvo::Json wrong_case = {{"extensionId", "ext"}, {"host", "Printer.local"}, {"port", 631}};
  EXPECT_EQ(app.ok("lan_hosts_remove", wrong_case), false);
  EXPECT_EQ(pool->size(), 1u);
  const kelvo::Json stored = {{"extensionId", "ext"}, {"host", "printer.local"}, {"port", 631}};
  EXPECT_EQ(app.ok("lan_hosts_remove", stored), true);
  EXPECT_EQ(pool->size(), 0u);
  // The row is already gone, so a repeated removal answers false and is not an error.
  EXPECT_EQ(app.ok("lan_hosts_remove", stored), false);
}

TEST_F(LanHostsTest, DevicesForCallerDiscloseOnlyHostPortAndLabel) {
  auto permissions =
      app.app().state().try_get<extension_permissions::ExtensionPermissionRegistry>();
  // Only "ext" holds network:lan, which the command needs; "plain" has just the general network
  // permission.
  permissions->register_permissions("ext", {"network", "network:lan"}, {});
  permissions->register_permissions("plain", {"network"}, {});
  add("ext", "nas.local", 5000, "NAS");
  // A row stored before a rule tightened is listed but grants nothing.
  sql("INSERT INTO lan_allowed_hosts VALUES ('x', 'ext', 'localhost', 80, 'old', 1);");
  EXPECT_EQ(
      app.ok("lan_devices_for_caller", {{"callerExtensionId", "ext"}}),
      kelvo::Json::parse(
          R"([{"host":"localhost","port":80,"label":"old"},{"host":"nas.local","port":5000,"label":"NAS"}])"));
  // Without a caller the answer is an empty list, while a caller lacking the permission is
  // refused.
  EXPECT_EQ(app.ok("lan_devices_for_caller", kelvo::Json::object()), kelvo::Json::array());
  EXPECT_EQ(refusal("lan_devices_for_caller", {{"callerExtensionId", "plain"}}),
            "Permission denied: Extension \"plain\" requires the \"network:lan\" permission.");
}

}  // namespace
}  // namespace kelvo::network
