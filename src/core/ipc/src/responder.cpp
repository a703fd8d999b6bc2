#include "kelvo/ipc/responder.h"

#include "kelvo/base/json.h"
#include "kelvo/base/panic.h"

#include "reply_once.h"

namespace kelvo::ipc {

struct Responder::Once {
  Once(const std::string& command, const kelvo::host::IpcReplySink& sink) : once(command, sink) {}
  ReplyOnce once;
};

Responder::Responder(kelvo::host::IpcRequest request, kelvo::host::IpcReplySink sink,
                     const kelvo::host::ManagedState& state, std::any context,
                     kelvo::host::CoroutineSpawner* coroutines)
    : request_(std::move(request)),
      sink_(std::move(sink)),
      context_(std::move(context)),
      call_(request_, state, context_.has_value() ? &context_ : nullptr),
      coroutines_(coroutines),
      once_(std::make_unique<Once>(request_.command, sink_)) {}

// `once_` goes first and rejects an unanswered call while the name and sink it
// borrows are still alive.
Responder::~Responder() { once_.reset(); }

void Responder::reply(CommandResult result) { once_->once.send(to_reply(std::move(result))); }

void Responder::fail(std::exception_ptr error) {
  reply(kelvo::Unexpected(failure_of(request_.command, std::move(error))));
}

bool Responder::replied() const { return once_->once.sent(); }

ErrorValue failure_of(const std::string& command, std::exception_ptr error) {
  kelvo::report_panic(error);
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return fail_message("command " + command + " failed: " + e.what());
  } catch (...) {
    return fail_message("command " + command + " failed: unknown exception");
  }
}

}  // namespace kelvo::ipc
