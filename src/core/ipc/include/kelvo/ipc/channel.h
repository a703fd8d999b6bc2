#pragma once
// A channel of the calling page, named by one of a command's arguments (a
// string the page picked), as the sending handle the command keeps:
//
//   struct RunArgs {
//     std::string stream_id;
//     ipc::Channel on_event;
//   };
//   KELVO_FIELDS(RunArgs, stream_id, on_event);
//
//   args.on_event.send(kelvo::Json{{"type", "completed"}});
//
// Copies share the page's end. A send never waits: messages reach the page in
// the order they were sent, and fail once it is gone.

#include <memory>
#include <string>

#include "kelvo/base/json_fwd.h"

namespace kelvo::host {
class IpcChannelSink;
}

namespace kelvo::ipc {

class Channel {
 public:
  Channel() = default;  // reaches nobody
  Channel(std::string id, std::shared_ptr<kelvo::host::IpcChannelSink> sink);

  const std::string& id() const { return id_; }
  // Serialises `message` (outside text made safe) and hands it on; false
  // when the page or connection is gone or the caller has no channels.
  bool send(const kelvo::Json& message) const;

 private:
  std::string id_;
  std::shared_ptr<kelvo::host::IpcChannelSink> sink_;
};

}  // namespace kelvo::ipc
