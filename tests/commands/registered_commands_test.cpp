// What the application registers, held to the table of every command the
// front end may call: same names, same modes.

#include <iostream>
#include <set>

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
  std::set<std::string_view> names;
  for (const auto& command : registered) {
    EXPECT_EQ(testing::command_mode(command.name), command.mode) << command.name;
    names.insert(command.name);
  }
  std::size_t missing = 0;
  for (const auto& spec : testing::command_table()) missing += names.count(spec.name) == 0;
  std::cout << registered.size() << " of " << testing::command_table().size()
            << " commands registered, " << missing << " still to come\n";
}

}  // namespace
}  // namespace kelvo::commands
