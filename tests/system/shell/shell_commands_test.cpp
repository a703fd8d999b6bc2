// The shell commands on one router: permission, trust and ownership checks
// before anything starts, and their texts.

#include <gtest/gtest.h>

#include <future>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/ipc/router.h"
#include "kelvo/shell/commands.h"
#include "kelvo/shell/shell.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/schema.h"
#include "shell_events.h"
#include "temp_directory.h"

namespace kelvo::shell {
namespace {

using json = kelvo::Json;

class ShellCommandsTest : public ::testing::Test {
 protected:
  ShellCommandsTest() {
    router.add(kShellCommands);
    auto store = storage::DataStore::initialize(dir.path()).value();
    {
      auto connection = store.conn().value();
      EXPECT_TRUE(storage::shell::init_table(*connection).has_value());
    }
    state.manage(std::make_shared<storage::DataStore>(store));
    state.manage(registry);
    state.manage(permissions);
    permissions->register_permissions("ext", {"shell:spawn"}, {});
    permissions->register_permissions("ext2", {"shell:spawn"}, {});
    permissions->register_permissions("plain", {}, {});
  }

  // The reply of a call from the launcher's page, waited for.
  host::IpcReply invoke(const std::string& command, json args) {
    std::promise<host::IpcReply> reply;
    EXPECT_TRUE(router.handle(
        {"main", "kelvo://localhost/", command, std::make_shared<const json>(std::move(args))},
        [&](host::IpcReply r) { reply.set_value(std::move(r)); }))
        << command;
    return reply.get_future().get();
  }

  json ok(const std::string& command, json args) {
    auto reply = invoke(command, std::move(args));
    EXPECT_TRUE(reply.ok) << command << ": " << reply.body->dump();
    return *reply.body;
  }
  // The error's kind and message.
  std::pair<std::string, std::string> fails(const std::string& command, json args) {
    auto reply = invoke(command, std::move(args));
    EXPECT_FALSE(reply.ok) << command << ": " << reply.body->dump();
    const json& error = *reply.body;
    return {error.value("kind", ""), error.value("developerDetail", error.dump())};
  }

  host::ManagedState state;
  host::AsyncRuntime runtime{host::AsyncRuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  ipc::Router router{
      state, runtime, {.coroutines = &runtime.coroutines(), .blocking = &runtime.blocking()}};
  testing::TempDir dir;
  testing::ShellEvents events;
  std::shared_ptr<shell::ShellProcessRegistry> registry = testing::make_registry(events);
  std::shared_ptr<extension_permissions::ExtensionPermissionRegistry> permissions =
      std::make_shared<extension_permissions::ExtensionPermissionRegistry>();
};

TEST_F(ShellCommandsTest, TrustCommands) {
  const json pair = {{"extensionId", "ext"}, {"binaryPath", "/bin/echo"}};
  EXPECT_EQ(ok("shell_check_trust", pair), false);
  EXPECT_EQ(ok("shell_grant_trust", pair), nullptr);
  EXPECT_EQ(ok("shell_grant_trust", pair), nullptr);
  EXPECT_EQ(ok("shell_check_trust", pair), true);
  EXPECT_EQ(ok("shell_check_trust", {{"extensionId", "ext2"}, {"binaryPath", "/bin/echo"}}), false);
  const json listed = ok("shell_list_trusted", {{"extensionId", "ext"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["binaryPath"], "/bin/echo");
  EXPECT_EQ(ok("shell_revoke_trust", {{"extensionId", "ext"}, {"binaryPath", "/never"}}), nullptr);
  EXPECT_EQ(ok("shell_revoke_trust", pair), nullptr);
  EXPECT_EQ(ok("shell_list_trusted", {{"extensionId", "ext"}}), json::array());
}

TEST_F(ShellCommandsTest, SpawnChecksPermissionThenTrustOfTheExecutedPath) {
  const json args = {
      {"extensionId", "ext"}, {"spawnId", "s1"}, {"program", "/bin/echo"}, {"args", {"hi"}}};
  EXPECT_EQ(fails("shell_spawn", args),
            (std::pair<std::string, std::string>{
                "permission_denied",
                "Permission denied: Binary \"/bin/echo\" is not trusted for extension \"ext\"."}));
  json plain = args;
  plain["extensionId"] = "plain";
  EXPECT_EQ(fails("shell_spawn", plain).first, "permission_denied");
  EXPECT_TRUE(events.all().empty());

  ok("shell_grant_trust", {{"extensionId", "ext"}, {"binaryPath", "/bin/echo"}});
  EXPECT_EQ(ok("shell_spawn", args), nullptr);
  EXPECT_EQ(events.lines("s1", "stdout"), std::vector<std::string>{"hi"});

  // A trusted path whose file is missing: the start fails, no event.
  ok("shell_grant_trust", {{"extensionId", "ext"}, {"binaryPath", "/no/such/program"}});
  json missing = args;
  missing["spawnId"] = "s2";
  missing["program"] = "/no/such/program";
  EXPECT_EQ(fails("shell_spawn", missing).first, "io_failure");
  EXPECT_FALSE(registry->contains("s2"));
}

TEST_F(ShellCommandsTest, OwnershipGuardsStdinAttachAndKill) {
  ok("shell_grant_trust", {{"extensionId", "ext"}, {"binaryPath", "/bin/cat"}});
  ok("shell_spawn", {{"extensionId", "ext"},
                     {"spawnId", "cat"},
                     {"program", "/bin/cat"},
                     {"args", json::array()}});
  const json foreign = {{"extensionId", "ext2"}, {"spawnId", "cat"}};
  const std::pair<std::string, std::string> not_theirs = {
      "permission_denied",
      "Permission denied: spawnId \"cat\" does not belong to extension \"ext2\""};
  EXPECT_EQ(
      fails("shell_write_stdin", {{"extensionId", "ext2"}, {"spawnId", "cat"}, {"data", "x"}}),
      not_theirs);
  EXPECT_EQ(fails("shell_close_stdin", foreign), not_theirs);
  EXPECT_EQ(fails("shell_attach", foreign), not_theirs);
  EXPECT_EQ(fails("shell_kill", foreign), not_theirs);
  EXPECT_EQ(fails("shell_attach", {{"extensionId", "plain"}, {"spawnId", "cat"}}).first,
            "permission_denied");
  EXPECT_EQ(fails("shell_attach", {{"extensionId", "ext"}, {"spawnId", "nope"}}),
            (std::pair<std::string, std::string>{"not_found",
                                                 "Not found: spawnId \"nope\" is not tracked"}));

  const json attached = ok("shell_attach", {{"extensionId", "ext"}, {"spawnId", "cat"}});
  EXPECT_EQ(attached["program"], "/bin/cat");
  EXPECT_EQ(ok("shell_list", {{"extensionId", "ext"}}).size(), 1u);
  EXPECT_EQ(ok("shell_write_stdin", {{"extensionId", "ext"}, {"spawnId", "cat"}, {"data", "x\n"}}),
            nullptr);
  EXPECT_EQ(ok("shell_close_stdin", {{"extensionId", "ext"}, {"spawnId", "cat"}}), nullptr);
  EXPECT_EQ(ok("shell_close_stdin", {{"extensionId", "ext"}, {"spawnId", "cat"}}), nullptr);
  EXPECT_EQ(events.lines("cat", "stdout"), std::vector<std::string>{"x"});

  // Finished: still attachable (its end told again), no longer listed, no stdin.
  ok("shell_attach", {{"extensionId", "ext"}, {"spawnId", "cat"}});
  EXPECT_EQ(events.ends("cat"), 2);
  EXPECT_EQ(ok("shell_list", {{"extensionId", "ext"}}), json::array());
  EXPECT_EQ(fails("shell_write_stdin", {{"extensionId", "ext"}, {"spawnId", "cat"}, {"data", "x"}}),
            (std::pair<std::string, std::string>{
                "not_found", "Not found: stdin for spawnId \"cat\" is closed or not found"}));

  EXPECT_EQ(ok("shell_kill", {{"spawnId", "cat"}}), nullptr);
  EXPECT_EQ(ok("shell_kill", {{"spawnId", "cat"}}), nullptr);  // unknown: still null
  EXPECT_EQ(fails("shell_write_stdin", {{"extensionId", "ext"}, {"spawnId", "cat"}, {"data", "x"}})
                .second,
            "Not found: spawnId \"cat\" is not tracked");
}

TEST_F(ShellCommandsTest, ResolvePathNeverAnswersAnEmptyPath) {
  EXPECT_EQ(ok("shell_resolve_path", {{"program", "/bin/sh"}}), "/bin/sh");
  EXPECT_EQ(
      fails("shell_resolve_path", {{"program", ""}}),
      (std::pair<std::string, std::string>{"not_found", "Not found: Executable \"\" not found."}));
  EXPECT_EQ(fails("shell_resolve_path", {{"program", "no-such-program-here"}}).first, "not_found");
}

}  // namespace
}  // namespace kelvo::shell
