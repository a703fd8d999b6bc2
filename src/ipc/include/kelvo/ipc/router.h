#pragma once
// The invoke handler for application commands: finds the command by its exact
// name and runs it on the delivering thread (sync) or as a task (async).
// Every request it accepts gets exactly one reply, even when a handler throws
// or the task is dropped.
//
// Usage:
//   router.add_sync("get_system_locale", [](Call& call) -> CommandResult { ... });
//   if (!router.handle(request, sink)) {
//     sink({false, fail_message(command_not_found_message(request.command)).shared_body()});
//   }

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/command_result.h"
#include "kelvo/ipc/command_table.h"

namespace kelvo::ipc {

class Call;
using Handler = std::function<CommandResult(Call&)>;

struct RegisteredCommand {
  std::string name;
  CommandMode mode;
};

class Router {
 public:
  Router(kelvo::host::ManagedState& state, kelvo::host::TaskExecutor& executor);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registration happens at start-up, before the first `handle`. A name that
  // is not in the command table, is registered with another mode than the
  // table's, or is registered twice is a programming error: std::logic_error.
  void add_sync(std::string name, Handler handler);
  void add_async(std::string name, Handler handler);

  // True when a registered command has that exact name; it then replies
  // through (a copy of) `reply`, at once for sync commands, later for async
  // ones. False when none has; `reply` is not called and the caller answers
  // with command_not_found_message().
  bool handle(kelvo::host::IpcRequest request, const kelvo::host::IpcReplySink& reply);

  // Sorted by name.
  std::vector<RegisteredCommand> registered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The rejection for a name no command answers to.
std::string command_not_found_message(std::string_view name);

}  // namespace kelvo::ipc
