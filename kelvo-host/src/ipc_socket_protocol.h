#pragma once
// Reading and writing the lines of the IPC socket (the protocol is described
// in kelvo/host/ipc_socket_server.h).

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo::host::ipc_socket {

struct CallLine {
  nlohmann::json id;
  std::string window;
  std::string command;
  std::shared_ptr<const nlohmann::json> args;
};

struct SubscribeLine {
  nlohmann::json id;
  std::string window;
};

struct InvalidLine {
  nlohmann::json id;  // null when the line was not an object with an "id"
  std::string reason;
};

// A call refused before it reaches the invoke handler: `error` is the text
// the router's argument decoder would answer.
struct RefusedCall {
  nlohmann::json id;
  std::string error;
};

using Line = std::variant<CallLine, SubscribeLine, InvalidLine, RefusedCall>;

Line parse_line(std::string_view text);

// Each ends with "\n".
std::string reply_line(const nlohmann::json& id, bool ok, const nlohmann::json& body);
std::string invalid_reply_line(const nlohmann::json& id, std::string_view reason);
std::string event_line(std::string_view window, std::string_view event,
                       const nlohmann::json& payload);

}  // namespace kelvo::host::ipc_socket
