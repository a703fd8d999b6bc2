#pragma once

#include "kelvo/host/ipc_message.h"

namespace kelvo::commands {

// Runs each task at once, so async commands reply before handle() returns.
struct InlineExecutor final : kelvo::host::TaskExecutor {
  void post(std::function<void()> task) override { task(); }
};

}  // namespace kelvo::commands
