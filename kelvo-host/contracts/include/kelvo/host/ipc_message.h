#pragma once
// One page call as the host delivers it to the application's invoke handler,
// and the one reply it must get.

#include <functional>
#include <memory>
#include <string>

#include "kelvo/base/json_fwd.h"

namespace kelvo::host {

class IpcChannelSink;  // kelvo/host/ipc_channel.h

struct IpcRequest {
  std::string window_label;  // the calling window ("main", "settings", ...)
  std::string page_url;      // the calling page's URL
  std::string command;       // exact command name
  std::shared_ptr<const kelvo::Json>
      args;  // the argument object; null when the call carried raw bytes
  // Where the call's channel arguments send their messages (the calling page
  // or connection); null when the caller can receive none.
  std::shared_ptr<IpcChannelSink> channels = {};
};

struct IpcReply {
  bool ok = true;
  std::shared_ptr<const kelvo::Json> body;  // the value, or the error value (object or string)
};

// Called exactly once per request, from any thread.
using IpcReplySink = std::function<void(IpcReply)>;

// Where asynchronous work is posted (the async runtime's thread pool).
class TaskExecutor {
 public:
  virtual ~TaskExecutor() = default;
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace kelvo::host
