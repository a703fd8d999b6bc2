#pragma once
// The reply side of a call whose handler answers later (a deferred or
// coroutine handler): it owns the request, so the Call it offers stays valid
// until it is destroyed, and it lets exactly one reply leave. Destroyed
// without a reply (a task dropped by its executor, a coroutine torn down with
// the runtime), it rejects the call, so no caller waits for ever.
// Thread-safe: the reply may come from any thread.

#include <any>
#include <exception>
#include <memory>

#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/command_result.h"

namespace kelvo::host {
class CoroutineSpawner;
}

namespace kelvo::ipc {

class Responder {
 public:
  Responder(kelvo::host::IpcRequest request, kelvo::host::IpcReplySink sink,
            const kelvo::host::ManagedState& state, std::any context,
            kelvo::host::CoroutineSpawner* coroutines);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  Call& call() { return call_; }
  const std::string& command() const { return request_.command; }

  // The first reply goes out; later ones are dropped.
  void reply(CommandResult result);
  // Rejects with "command {name} failed: {what}".
  void fail(std::exception_ptr error);
  bool replied() const;

  // Where coroutine handlers run; null when the router was given none.
  kelvo::host::CoroutineSpawner* coroutines() const { return coroutines_; }

 private:
  kelvo::host::IpcRequest request_;
  kelvo::host::IpcReplySink sink_;
  std::any context_;
  Call call_;
  kelvo::host::CoroutineSpawner* coroutines_;
  struct Once;
  std::unique_ptr<Once> once_;
};

// The rejection of a handler that threw.
ErrorValue failure_of(const std::string& command, std::exception_ptr error);

}  // namespace kelvo::ipc
