#include "command_sets.h"
#include "kelvo/commands/commands.h"

namespace kelvo::commands {

std::span<const ipc::CommandSet* const> all_command_sets() {
  static const ipc::CommandSet* const kSets[] = {
#define KELVO_COMMAND_SET(name) &name,
#include "command_sets.def"
#undef KELVO_COMMAND_SET
  };
  return kSets;
}

}  // namespace kelvo::commands
