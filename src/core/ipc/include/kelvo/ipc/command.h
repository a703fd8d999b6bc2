#pragma once
// A command as its area declares it: name, mode and handler, once, beside the
// handler, in the set its command file ends with:
//
//   const ipc::CommandSet kCalculatorCommands = {
//       {"calculator_evaluate", Async, ipc::bind<&evaluate>},
//   };
//
// Handlers are made by ipc::bind (kelvo/ipc/bind.h), which decodes a typed
// arguments struct, finds managed state by type and records the arguments'
// schema; a plain callable taking `Call&` serves tests and the few commands
// that read their request directly.

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelvo/base/json.h"  // a handler's result holds its JSON by value
#include "kelvo/ipc/command_result.h"

namespace kelvo::ipc {

class Call;
class Responder;

// Sync commands run on the thread that delivers the request (the main
// thread), one at a time in the order they arrive, whatever they wait on;
// Async ones as a task on the runtime's workers; Blocking ones, plain
// functions that wait on disk, SQLite or a child, on the blocking pool, so
// they hold no worker. Blocking says where a handler runs, not how it is
// called: on the wire and in the command table it is Async (wire_mode).
enum class CommandMode { Sync, Async, Blocking };
std::string_view to_string(CommandMode mode);
CommandMode wire_mode(CommandMode mode);

// Command files write the mode bare: {"name", Async, ...}.
inline constexpr CommandMode Sync = CommandMode::Sync;
inline constexpr CommandMode Async = CommandMode::Async;
inline constexpr CommandMode Blocking = CommandMode::Blocking;

struct ArgsSchema;

// Either kind answers exactly once. A plain handler returns its answer on the
// thread that runs it. A deferred handler is started on the thread that
// delivers the request, must not block it, and answers later through the
// Responder from any thread; the coroutine handlers that bind makes are
// deferred handlers that hand themselves to the runtime at once, so a
// command waiting on I/O holds no thread.
class Handler {
 public:
  using Plain = std::function<CommandResult(Call&)>;
  using Deferred = std::function<void(std::shared_ptr<Responder>)>;

  Handler() = default;
  Handler(std::nullptr_t) {}
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Handler> &&
           std::is_invocable_r_v<CommandResult, F&, Call&>) Handler(F plain)
      : plain_(std::move(plain)) {}

  static Handler deferred(Deferred handler) {
    Handler out;
    out.deferred_ = std::move(handler);
    return out;
  }

  explicit operator bool() const { return plain_ || deferred_; }
  const Plain& plain() const { return plain_; }
  const Deferred& deferred() const { return deferred_; }

  // What the handler reads of its arguments; null for hand-made handlers.
  const ArgsSchema* schema() const { return schema_; }
  Handler&& with_schema(const ArgsSchema* schema) && {
    schema_ = schema;
    return std::move(*this);
  }

 private:
  Plain plain_;
  Deferred deferred_;
  const ArgsSchema* schema_ = nullptr;
};

struct Command {
  std::string_view name;
  CommandMode mode;
  Handler handler;
};

using CommandSet = std::vector<Command>;

// A name and its wire mode without a handler: what an allow-list holds.
struct CommandSpec {
  std::string_view name;
  CommandMode mode;
};

}  // namespace kelvo::ipc
