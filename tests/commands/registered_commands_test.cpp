#include "inline_executor.h"
#include "kelvo/commands/all.h"
#include "kelvo/ipc/router.h"

namespace kelvo::commands {
namespace {

TEST(RegisteredCommandsTest, EveryRegisteredCommandMatchesTheTable) {
  host::ManagedState state;
  InlineExecutor executor;
  ipc::Router router(state, executor);
  register_all_commands(router);

  const auto registered = router.registered();
  EXPECT_FALSE(registered.empty());
  for (const auto& command : registered) {
    EXPECT_EQ(ipc::command_mode(command.name), command.mode) << command.name;
  }
}

}  // namespace
}  // namespace kelvo::commands
