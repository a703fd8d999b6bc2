#pragma once
// The invoke handler for application commands: finds the command by its exact
// name and runs it on the delivering thread (sync) or as a task (async).
// Every request it accepts gets exactly one reply, even when a handler throws,
// its task is dropped or its coroutine is torn down.
//
// Usage:
//   ipc::Router router(state, runtime, {.coroutines = &runtime.coroutines()});
//   router.add(kCalculatorCommands);
//   if (!router.handle(request, sink)) sink(... command_not_found_message(request.command) ...);
//
// Threads: registration happens at start-up, before the first `handle`;
// after that the router is read-only and `handle` may be called from any
// thread. Synchronous commands run on the calling thread (the application
// calls them on the main thread), plain asynchronous ones as a task on the
// executor, blocking ones on the blocking pool, coroutine ones on the
// coroutine spawner.

#include <any>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/command.h"

namespace kelvo::host {
class CoroutineSpawner;
}

namespace kelvo::ipc {

struct RegisteredCommand {
  std::string name;
  CommandMode mode;
  // What its handler reads of the arguments; null for hand-made handlers.
  const ArgsSchema* schema = nullptr;
};

struct RouterOptions {
  // When not empty, only these names may be registered, each in its listed
  // mode. The application passes none: what it registers is checked against
  // the tests' command table instead.
  std::span<const CommandSpec> allowed = {};
  // Where coroutine handlers run; a router without one refuses them.
  kelvo::host::CoroutineSpawner* coroutines = nullptr;
  // Where Blocking commands run; a router without one refuses them.
  kelvo::host::TaskExecutor* blocking = nullptr;
};

class Router {
 public:
  Router(kelvo::host::ManagedState& state, kelvo::host::TaskExecutor& executor,
         RouterOptions options = {});
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A name registered twice, a name or mode the allow-list refuses, a missing
  // handler, or a deferred (coroutine) handler for a synchronous command or on
  // a router without a spawner is a programming error: std::logic_error.
  void add(Command command);
  void add(const CommandSet& commands);

  // The wire mode of a registered command; nothing for an unknown name.
  std::optional<CommandMode> mode_of(const std::string& name) const;

  // True when a registered command has that exact name; it then replies
  // through (a copy of) `reply`, at once for sync commands, later for async
  // ones. False when none has; `reply` is not called and the caller answers
  // with command_not_found_message(). `context` reaches the handler as
  // Call::context (a std::shared_ptr<const T>).
  bool handle(kelvo::host::IpcRequest request, const kelvo::host::IpcReplySink& reply,
              std::any context = {});

  // Sorted by name, with their wire modes and argument schemas.
  std::vector<RegisteredCommand> registered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The rejection for a name no command answers to.
std::string command_not_found_message(std::string_view name);

// The rejection of an argument: "invalid args `KEY` for command `COMMAND`: WHY".
// The decoder answers it, and so does a handler that refuses a value the
// decoder accepted.
std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view why);

}  // namespace kelvo::ipc
