#pragma once
// Holds a request's reply sink so that exactly one reply leaves: the first
// `send` goes out, later ones are dropped, and a request whose work is
// destroyed without replying (a task the executor discarded) is rejected
// rather than left waiting.

#include <atomic>
#include <string>

#include "kelvo/host/ipc_message.h"
#include "kelvo/ipc/command_result.h"

namespace kelvo::ipc {

class ReplyOnce {
 public:
  // Borrows both: the owner keeps the command name and the sink alive for as
  // long as this lives, so a call costs no copy of either.
  ReplyOnce(const std::string& command, const kelvo::host::IpcReplySink& sink);
  ~ReplyOnce();
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void send(kelvo::host::IpcReply reply);
  bool sent() const { return sent_.load(); }

 private:
  const std::string& command_;
  const kelvo::host::IpcReplySink& sink_;
  std::atomic<bool> sent_{false};
};

kelvo::host::IpcReply to_reply(CommandResult result);

}  // namespace kelvo::ipc
