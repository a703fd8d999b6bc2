// What the command sets register, held to the table of every command the
// front end may call: same names, same modes, none missing but those to come.

#include <iostream>

#include "command_table.h"
#include "kelvo/commands/commands.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/ipc/router.h"

namespace kelvo::commands {
namespace {

TEST(RegisteredCommandsTest, EveryRegisteredCommandMatchesTheTable) {
  host::ManagedState state;
  // Commands that wait need a coroutine runtime to be registered; none runs here.
  host::AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  ipc::Router router(state, runtime,
                     {.coroutines = &runtime.coroutines(), .blocking = &runtime.blocking()});
  for (const auto* commands : all_command_sets()) router.add(*commands);

  const auto registered = router.registered();
  EXPECT_FALSE(registered.empty());
  EXPECT_EQ(testing::differences_from_table(registered), std::vector<std::string>{});
  std::cout << registered.size() << " of " << testing::command_table().size()
            << " commands registered, " << testing::commands_to_come().size() << " still to come\n";
}

}  // namespace
}  // namespace kelvo::commands
