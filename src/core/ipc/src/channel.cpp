#include "kelvo/ipc/channel.h"

#include <utility>

#include "kelvo/base/json_text.h"
#include "kelvo/host/ipc_channel.h"

namespace kelvo::ipc {

Channel::Channel(std::string id, std::shared_ptr<kelvo::host::IpcChannelSink> sink)
    : id_(std::move(id)), sink_(std::move(sink)) {}

bool Channel::send(const kelvo::Json& message) const {
  if (sink_ == nullptr) return false;
  return sink_->send(id_, kelvo::dump_lossy(message));
}

}  // namespace kelvo::ipc
