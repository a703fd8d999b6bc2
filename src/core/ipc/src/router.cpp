#include "kelvo/ipc/router.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "kelvo/base/panic.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/responder.h"
#include "reply_once.h"

namespace kelvo::ipc {

namespace {

struct Entry {
  CommandMode mode;
  std::shared_ptr<const Handler> handler;  // shared with tasks still in flight
};

// Runs a plain handler; whatever it throws becomes that call's rejection.
CommandResult run_plain(const Handler::Plain& handler, Call& call) {
  try {
    return handler(call);
  } catch (...) {
    return kelvo::Unexpected(failure_of(call.command(), std::current_exception()));
  }
}

// A blocking handler's exception is a failure of the work it waited on (a
// database, a file, a child): one error object, so callers read it as any
// other failure of the command.
CommandResult run_blocking(const Handler::Plain& handler, Call& call) {
  try {
    return handler(call);
  } catch (const std::exception& e) {
    kelvo::report_panic(std::current_exception());
    return kelvo::Unexpected(
        fail(kelvo::AppError::other("command " + call.command() + " failed: " + e.what())));
  } catch (...) {
    kelvo::report_panic(std::current_exception());
    return kelvo::Unexpected(
        fail(kelvo::AppError::other("command " + call.command() + " failed: unknown exception")));
  }
}

}  // namespace

struct Router::Impl {
  kelvo::host::ManagedState& state;
  kelvo::host::TaskExecutor& executor;
  RouterOptions options;
  std::unordered_map<std::string, Entry> commands;

  void check_allowed(const std::string& name, CommandMode mode) const {
    if (options.allowed.empty()) return;
    const auto listed = std::find_if(options.allowed.begin(), options.allowed.end(),
                                     [&](const CommandSpec& spec) { return spec.name == name; });
    if (listed == options.allowed.end())
      throw std::logic_error("command " + name + " is not on the allow-list");
    if (listed->mode != wire_mode(mode)) {
      throw std::logic_error("command " + name + " is listed as " +
                             std::string(to_string(listed->mode)) + ", registered as " +
                             std::string(to_string(mode)));
    }
  }

  void add(Command command) {
    std::string name(command.name);
    check_allowed(name, command.mode);
    const Handler& handler = command.handler;
    if (!handler) throw std::logic_error("command " + name + " has no handler");
    if (handler.deferred() && command.mode == CommandMode::Sync)
      throw std::logic_error("command " + name + " is synchronous and cannot wait");
    if (handler.deferred() && options.coroutines == nullptr)
      throw std::logic_error("command " + name +
                             " waits, and this router has no coroutine runtime");
    if (command.mode == CommandMode::Blocking && handler.deferred())
      throw std::logic_error("command " + name + " is blocking and must be a plain function");
    if (command.mode == CommandMode::Blocking && options.blocking == nullptr)
      throw std::logic_error("command " + name + " blocks, and this router has no blocking pool");
    auto shared = std::make_shared<const Handler>(std::move(command.handler));
    if (!commands.emplace(name, Entry{command.mode, std::move(shared)}).second)
      throw std::logic_error("command " + name + " is registered twice");
  }

  std::shared_ptr<Responder> responder(kelvo::host::IpcRequest request,
                                       const kelvo::host::IpcReplySink& reply,
                                       std::any context) const {
    return std::make_shared<Responder>(std::move(request), reply, state, std::move(context),
                                       options.coroutines);
  }
};

Router::Router(kelvo::host::ManagedState& state, kelvo::host::TaskExecutor& executor,
               RouterOptions options)
    : impl_(std::make_unique<Impl>(Impl{state, executor, options, {}})) {}

Router::~Router() = default;

void Router::add(Command command) { impl_->add(std::move(command)); }

void Router::add(const CommandSet& commands) {
  for (const auto& command : commands) impl_->add(command);
}

std::optional<CommandMode> Router::mode_of(const std::string& name) const {
  auto it = impl_->commands.find(name);
  if (it == impl_->commands.end()) return std::nullopt;
  return wire_mode(it->second.mode);
}

bool Router::handle(kelvo::host::IpcRequest request, const kelvo::host::IpcReplySink& reply,
                    std::any context) {
  auto it = impl_->commands.find(request.command);
  if (it == impl_->commands.end()) return false;
  const Entry& entry = it->second;

  if (entry.mode == CommandMode::Sync) {
    ReplyOnce once(request.command, reply);
    Call call(request, impl_->state, context.has_value() ? &context : nullptr);
    once.send(to_reply(run_plain(entry.handler->plain(), call)));
    return true;
  }

  auto responder = impl_->responder(std::move(request), reply, std::move(context));
  if (const auto& deferred = entry.handler->deferred()) {
    try {
      deferred(responder);
    } catch (...) {
      responder->fail(std::current_exception());
    }
    return true;
  }

  // The task holds the handler and the call in one piece; a task the executor
  // destroys without running still rejects the call (the Responder's
  // destructor).
  const bool blocking = entry.mode == CommandMode::Blocking;
  auto task = [responder, handler = entry.handler, blocking] {
    const auto& plain = handler->plain();
    responder->reply(blocking ? run_blocking(plain, responder->call())
                              : run_plain(plain, responder->call()));
  };
  try {
    (blocking ? *impl_->options.blocking : impl_->executor).post(std::move(task));
  } catch (const std::exception& e) {
    responder->reply(kelvo::Unexpected(
        fail_message("command " + it->first + " could not be started: " + e.what())));
  }
  return true;
}

std::vector<RegisteredCommand> Router::registered() const {
  std::vector<RegisteredCommand> out;
  out.reserve(impl_->commands.size());
  for (const auto& [name, entry] : impl_->commands)
    out.push_back({name, wire_mode(entry.mode), entry.handler->schema()});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

}  // namespace kelvo::ipc
