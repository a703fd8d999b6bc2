#pragma once
// Reading and writing the lines of the IPC socket (the protocol is described
// in kelvo/host/ipc_socket_server.h).

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/base/json.h"

namespace kelvo::host::ipc_socket {

struct CallLine {
  kelvo::Json id;
  std::string window;
  std::string command;
  std::shared_ptr<const kelvo::Json> args;
};

struct SubscribeLine {
  kelvo::Json id;
  std::string window;
};

struct InvalidLine {
  kelvo::Json id;  // null when the line was not an object with an "id"
  std::string reason;
};

// A call refused before it reaches the invoke handler: `error` is the text
// the router's argument decoder would answer.
struct RefusedCall {
  kelvo::Json id;
  std::string error;
};

using Line = std::variant<CallLine, SubscribeLine, InvalidLine, RefusedCall>;

Line parse_line(std::string_view text);

// Each ends with "\n".
std::string reply_line(const kelvo::Json& id, bool ok, const kelvo::Json& body);
std::string invalid_reply_line(const kelvo::Json& id, std::string_view reason);
std::string event_line(std::string_view window, std::string_view event, const kelvo::Json& payload);
// `message` is one JSON text already.
std::string channel_line(std::string_view channel, std::string_view message);

}  // namespace kelvo::host::ipc_socket
