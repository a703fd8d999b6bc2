#include "reply_once.h"

#include "kelvo/base/json.h"

#include "kelvo/ipc/command_result.h"

namespace kelvo::ipc {

ReplyOnce::ReplyOnce(const std::string& command, const kelvo::host::IpcReplySink& sink)
    : command_(command), sink_(sink) {}

ReplyOnce::~ReplyOnce() {
  if (sent_.load()) return;
  try {
    send({false,
          fail_message("command " + command_ + " was dropped before it replied").shared_body()});
  } catch (...) {
    // Nothing may escape a destructor; the sink's owner is already gone.
  }
}

void ReplyOnce::send(kelvo::host::IpcReply reply) {
  if (sent_.exchange(true)) return;
  try {
    sink_(std::move(reply));
  } catch (...) {
    // A throwing sink is the host's fault; it must not take the caller's
    // thread (or a runtime worker) down with it.
  }
}

}  // namespace kelvo::ipc

namespace kelvo::ipc {

kelvo::host::IpcReply to_reply(CommandResult result) {
  if (result) return {true, std::make_shared<const kelvo::Json>(std::move(result).value())};
  return {false, std::move(result).error().shared_body()};
}

}  // namespace kelvo::ipc
