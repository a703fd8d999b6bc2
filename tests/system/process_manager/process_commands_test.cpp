// The process commands on one router: the permission check before any
// table read, argument decoding, and the answers' form.

#include <gtest/gtest.h>

#include <future>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/ipc/router.h"
#include "kelvo/process_manager/commands.h"
#include "kelvo/process_manager/process_manager.h"

namespace kelvo::process_manager {
namespace {

using json = kelvo::Json;

// Sends process commands through a real router and runtime and checks the replies a front end
// would get. The registry knows two extensions: `reader` may read processes, `plain` has no
// permission. The tests follow a request inwards, from the permission check through argument
// decoding to successful answers. `invoke` hides the asynchronous reply by blocking on a future.
class ProcessCommandsTest : public ::testing::Test {
 protected:
  ProcessCommandsTest() {
    router.add(kProcessCommands);
    state.manage(permissions);
    permissions->register_permissions("reader", {"process:read"}, {});
    permissions->register_permissions("plain", {}, {});
  }

  host::IpcReply invoke(const std::string& command, json args) {
    // The router answers through a callback, possibly from a runtime thread, so a promise carries
    // the reply back to the test.
    std::promise<host::IpcReply> reply;
    EXPECT_TRUE(router.handle(
        {"main", "kelvo://localhost/", command, std::make_shared<const json>(std::move(args))},
        [&](host::IpcReply r) { reply.set_value(std::move(r)); }));
    return reply.get_future().get();
  }

  // The router is built from the state and the runtime, so both are declared before it and outlive
  // it. The constructor body runs after all members exist, which is why it can use `permissions`,
  // declared last.
  host::ManagedState state;
  host::AsyncRuntime runtime{host::AsyncRuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
  ipc::Router router{
      state, runtime, {.coroutines = &runtime.coroutines(), .blocking = &runtime.blocking()}};
  std::shared_ptr<extension_permissions::ExtensionPermissionRegistry> permissions =
      std::make_shared<extension_permissions::ExtensionPermissionRegistry>();
};

TEST_F(ProcessCommandsTest, PermissionIsCheckedBeforeAnyWork) {
  struct Case {
    std::string command;
    json args;
  };
  // An extension the registry has never seen is refused like one without permissions. For
  // `reader`, read permission does not extend to killing, and neither `force` nor
  // `confirmedProtected` makes up for that.
  const std::vector<Case> cases = {
      {"process_list", {{"extensionId", "plain"}, {"sortBy", "cpu"}}},
      {"process_list", {{"extensionId", "unknown"}, {"sortBy", "cpu"}}},
      {"process_kill",
       {{"extensionId", "reader"}, {"pids", {1}}, {"force", true}, {"confirmedProtected", true}}},
  };
  for (const auto& c : cases) {
    const auto reply = invoke(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ((*reply.body)["kind"], "permission_denied") << reply.body->dump();
  }
}

TEST_F(ProcessCommandsTest, ArgumentsAreDecodedStrictly) {
  // No extension id is given here, so the calls get past the permission check and fail in
  // decoding. Sort words are case-sensitive: `CPU` is refused though `cpu` is valid.
  const std::vector<std::pair<json, std::string>> list_refusals = {
      {{{"sortBy", "size"}},
       "invalid args `sortBy` for command `process_list`: unknown variant `size`, expected one of "
       "`cpu`, `memory`, `name`"},
      {{{"sortBy", "CPU"}},
       "invalid args `sortBy` for command `process_list`: unknown variant `CPU`, expected one of "
       "`cpu`, `memory`, `name`"},
      {{{"sortBy", 1}},
       "invalid args `sortBy` for command `process_list`: invalid type: number, expected a "
       "string"},
      {json::object(),
       "invalid args `sortBy` for command `process_list`: command process_list missing required "
       "key sortBy"},
      {{{"sortBy", "cpu"}, {"query", 5}},
       "invalid args `query` for command `process_list`: invalid type: number, expected a string"},
  };
  for (const auto& [args, refusal] : list_refusals) {
    const auto reply = invoke("process_list", args);
    EXPECT_FALSE(reply.ok) << args;
    // A decoding refusal is a bare string, unlike a permission refusal, whose body is an object
    // with a `kind`.
    EXPECT_EQ(*reply.body, json(refusal)) << args;
  }
  // Pids must fit 32 unsigned bits: -1 lies below the range and 4294967296 is one above its
  // maximum. The last case leaves out `confirmedProtected`, which has no default.
  for (const json& args :
       {json{{"pids", {-1}}, {"force", true}, {"confirmedProtected", false}},
        json{{"pids", {4294967296}}, {"force", true}, {"confirmedProtected", false}},
        json{{"pids", json::array()}, {"force", true}}}) {
    const auto reply = invoke("process_kill", args);
    EXPECT_FALSE(reply.ok) << args;
  }
}

TEST_F(ProcessCommandsTest, TheHostsOwnCallsPass) {
  // A query that matches nothing gives a fixed answer whatever is running, and shows that no match
  // is an empty array and not an error.
  const auto listed = invoke("process_list", {{"sortBy", "name"}, {"query", "no such app qq"}});
  ASSERT_TRUE(listed.ok) << listed.body->dump();
  EXPECT_EQ(*listed.body, json::array());
  const auto read = invoke("process_list", {{"extensionId", "reader"}, {"sortBy", "memory"}});
  ASSERT_TRUE(read.ok) << read.body->dump();
  EXPECT_FALSE(read.body->empty());
  // The id `kelvo` was not registered in the fixture, yet it passes where `unknown` was refused.
  // With no pids nothing is signalled, so only the answer's form is tested.
  const auto killed = invoke("process_kill", {{"extensionId", "kelvo"},
                                              {"pids", json::array()},
                                              {"force", false},
                                              {"confirmedProtected", false}});
  ASSERT_TRUE(killed.ok) << killed.body->dump();
  EXPECT_EQ(*killed.body, json::parse(R"({"killed":[],"failed":[]})"));
}

}  // namespace
}  // namespace kelvo::process_manager
