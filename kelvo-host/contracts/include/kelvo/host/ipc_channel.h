#pragma once
// The calling side's end of the channels a call names in its arguments: a
// command that streams to its page (progress of a long run, say) sends each
// message here while the call is in flight, and after its reply too.

#include <string>

namespace kelvo::host {

class IpcChannelSink {
 public:
  virtual ~IpcChannelSink() = default;
  // Hands `message` (one JSON text) to the caller's channel `channel`, after
  // every message sent before it; never waits. False once the page or the
  // connection is gone, and the message is dropped.
  virtual bool send(const std::string& channel, std::string message) = 0;
};

}  // namespace kelvo::host
