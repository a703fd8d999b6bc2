#include "ipc_socket_protocol.h"

#include "kelvo/base/json_text.h"

namespace kelvo::host::ipc_socket {
namespace {

std::string dump_line(const nlohmann::json& value) { return kelvo::to_json_text(value) + "\n"; }

InvalidLine invalid(nlohmann::json id, std::string reason) {
  return {std::move(id), std::move(reason)};
}

}  // namespace

Line parse_line(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return invalid(nullptr, "the line is not JSON");
  if (!parsed.is_object()) return invalid(nullptr, "the line is not a JSON object");

  nlohmann::json id = parsed.contains("id") ? parsed["id"] : nlohmann::json();
  auto text_member = [&](const char* key) -> const std::string* {
    auto it = parsed.find(key);
    return it != parsed.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };

  if (parsed.contains("subscribe")) {
    const std::string* window = text_member("subscribe");
    if (!window) return invalid(id, "\"subscribe\" must be a window label");
    return SubscribeLine{id, *window};
  }
  const std::string* window = text_member("window");
  if (!window) return invalid(id, "\"window\" must be a window label");
  const std::string* command = text_member("command");
  if (!command) return invalid(id, "\"command\" must be a command name");
  auto args = parsed.find("args");
  if (args != parsed.end() && !args->is_object()) return invalid(id, "\"args\" must be an object");
  auto shared_args = std::make_shared<const nlohmann::json>(
      args == parsed.end() ? nlohmann::json::object() : std::move(*args));
  return CallLine{id, *window, *command, std::move(shared_args)};
}

std::string reply_line(const nlohmann::json& id, bool ok, const nlohmann::json& body) {
  nlohmann::json line = {{"id", id}, {"ok", ok}};
  line[ok ? "result" : "error"] = body;
  return dump_line(line);
}

std::string invalid_reply_line(const nlohmann::json& id, std::string_view reason) {
  return reply_line(id, false, "invalid request: " + std::string(reason));
}

std::string event_line(std::string_view window, std::string_view event,
                       const nlohmann::json& payload) {
  return dump_line({{"event", event}, {"window", window}, {"payload", payload}});
}

}  // namespace kelvo::host::ipc_socket
