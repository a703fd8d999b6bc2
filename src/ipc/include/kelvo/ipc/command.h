#pragma once
// A command as its area declares it: name, mode and handler, once, beside the
// handler, in the set its command file ends with:
//
//   const ipc::CommandSet kCalculatorCommands = {
//       {"calculator_evaluate", Async, ipc::bind<&evaluate>},
//   };
//
// Handlers are made by ipc::bind (kelvo/ipc/bind.h), which decodes a typed
// arguments struct and finds managed state by type; a plain callable taking
// `Call&` serves tests and the few commands that read their request directly.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>  // a handler's result holds its JSON by value
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelvo/ipc/command_result.h"

namespace kelvo::ipc {

class Call;
class Responder;

enum class CommandMode { Sync, Async };
std::string_view to_string(CommandMode mode);

// Command files write the mode bare: {"name", Async, ...}.
inline constexpr CommandMode Sync = CommandMode::Sync;
inline constexpr CommandMode Async = CommandMode::Async;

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

 private:
  Plain plain_;
  Deferred deferred_;
};

struct Command {
  std::string_view name;
  CommandMode mode;
  Handler handler;
};

using CommandSet = std::vector<Command>;

}  // namespace kelvo::ipc
