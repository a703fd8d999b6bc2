#pragma once
// One area's command set on a router of its own, with inline tasks (blocking
// ones too), for tests
// of the commands' replies without the whole application:
//
//   class CoreCommandsTest : public kelvo::testing::CommandFixture {
//    protected:
//     CoreCommandsTest() { router.add(commands::kCoreCommands); }
//   };
//   auto reply = invoke("get_system_locale");

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "inline_executor.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_raw.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/router.h"

namespace kelvo::testing {

class CommandFixture : public ::testing::Test {
 protected:
  // The one reply of a call from the launcher's page.
  host::IpcReply invoke(const std::string& command, kelvo::Json args = kelvo::Json::object()) {
    std::optional<host::IpcReply> reply;
    const bool known = router.handle({"main", "kelvo://localhost/", command,
                                      std::make_shared<const kelvo::Json>(std::move(args))},
                                     [&](host::IpcReply r) { reply = std::move(r); });
    EXPECT_TRUE(known) << command;
    EXPECT_TRUE(reply.has_value()) << command;
    return reply.value_or(host::IpcReply{false, std::make_shared<const kelvo::Json>("no reply")});
  }
  // The body of a call that must succeed; a refusal fails the test. refused(): the
  // body of one that must be refused.
  kelvo::Json ok(const std::string& command, kelvo::Json args = kelvo::Json::object()) {
    auto reply = invoke(command, std::move(args));
    EXPECT_TRUE(reply.ok) << command << ": " << reply.body->dump();
    return kelvo::parsed_json(*reply.body);
  }
  kelvo::Json refused(const std::string& command, kelvo::Json args = kelvo::Json::object()) {
    auto reply = invoke(command, std::move(args));
    EXPECT_FALSE(reply.ok) << command << " answered " << reply.body->dump();
    return kelvo::parsed_json(*reply.body);
  }

  host::ManagedState state;
  InlineExecutor executor;
  ipc::Router router{state, executor, {.blocking = &executor}};
};

}  // namespace kelvo::testing
