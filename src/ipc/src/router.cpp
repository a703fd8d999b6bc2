#include "kelvo/ipc/router.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "kelvo/ipc/call.h"
#include "reply_once.h"

namespace kelvo::ipc {

namespace {

struct Entry {
  CommandMode mode;
  std::shared_ptr<const Handler> handler;  // shared with tasks still in flight
};

kelvo::host::IpcReply to_reply(CommandResult result) {
  if (result) return {true, std::make_shared<const nlohmann::json>(std::move(result).value())};
  return {false, std::move(result).error().shared_body()};
}

// Runs the handler; whatever it throws becomes that call's rejection.
kelvo::host::IpcReply run(const Handler& handler, const kelvo::host::IpcRequest& request,
                          const kelvo::host::ManagedState& state) {
  try {
    Call call(request, state);
    return to_reply(handler(call));
  } catch (const std::exception& e) {
    return {false,
            fail_message("command " + request.command + " failed: " + e.what()).shared_body()};
  } catch (...) {
    return {
        false,
        fail_message("command " + request.command + " failed: unknown exception").shared_body()};
  }
}

// An async request on its way to the runtime.
struct PendingCall {
  PendingCall(kelvo::host::IpcRequest request, kelvo::host::IpcReplySink sink,
              std::shared_ptr<const Handler> handler)
      : request(std::move(request)), sink(std::move(sink)), handler(std::move(handler)) {}

  kelvo::host::IpcRequest request;
  kelvo::host::IpcReplySink sink;
  std::shared_ptr<const Handler> handler;  // shared with the router, which may go first
  ReplyOnce once{request.command, sink};   // last: it replies from its destructor
};

}  // namespace

struct Router::Impl {
  kelvo::host::ManagedState& state;
  kelvo::host::TaskExecutor& executor;
  std::unordered_map<std::string, Entry> commands;

  void add(std::string name, CommandMode mode, Handler handler) {
    const auto listed = command_mode(name);
    if (!listed) throw std::logic_error("command " + name + " is not in the command table");
    if (*listed != mode) {
      throw std::logic_error("command " + name + " is listed as " +
                             std::string(to_string(*listed)) + ", registered as " +
                             std::string(to_string(mode)));
    }
    if (!handler) throw std::logic_error("command " + name + " has no handler");
    auto shared = std::make_shared<const Handler>(std::move(handler));
    if (!commands.emplace(name, Entry{mode, std::move(shared)}).second) {
      throw std::logic_error("command " + name + " is registered twice");
    }
  }
};

Router::Router(kelvo::host::ManagedState& state, kelvo::host::TaskExecutor& executor)
    : impl_(std::make_unique<Impl>(Impl{state, executor, {}})) {}

Router::~Router() = default;

void Router::add_sync(std::string name, Handler handler) {
  impl_->add(std::move(name), CommandMode::Sync, std::move(handler));
}

void Router::add_async(std::string name, Handler handler) {
  impl_->add(std::move(name), CommandMode::Async, std::move(handler));
}

bool Router::handle(kelvo::host::IpcRequest request, const kelvo::host::IpcReplySink& reply) {
  auto it = impl_->commands.find(request.command);
  if (it == impl_->commands.end()) return false;
  const Entry& entry = it->second;

  if (entry.mode == CommandMode::Sync) {
    ReplyOnce once(request.command, reply);
    once.send(run(*entry.handler, request, impl_->state));
    return true;
  }

  // The task owns everything it needs in one piece, and a task the executor
  // destroys without running still rejects the call (ReplyOnce's destructor).
  auto pending = std::make_shared<PendingCall>(std::move(request), reply, entry.handler);
  auto task = [pending, &state = impl_->state] {
    pending->once.send(run(*pending->handler, pending->request, state));
  };
  try {
    impl_->executor.post(std::move(task));
  } catch (const std::exception& e) {
    pending->once.send(
        {false, fail_message("command " + it->first + " could not be started: " + e.what())
                    .shared_body()});
  }
  return true;
}

std::vector<RegisteredCommand> Router::registered() const {
  std::vector<RegisteredCommand> out;
  out.reserve(impl_->commands.size());
  for (const auto& [name, entry] : impl_->commands) out.push_back({name, entry.mode});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace kelvo::ipc
