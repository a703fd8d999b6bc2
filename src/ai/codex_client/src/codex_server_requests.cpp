#include "kelvo/codex_client/codex_server_requests.h"

#include <array>
#include <string_view>
#include <utility>

#include "codex_messages.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/codex_client/codex_launch.h"

namespace kelvo::codex_client {

namespace {

constexpr std::string_view kRequestsLogSource = "kelvo::codex_client";

kelvo::Json decision(const char* value) { return kelvo::Json{{"decision", value}}; }

std::optional<kelvo::Json> fixed_result(std::string_view method) {
  if (method == "item/commandExecution/requestApproval" ||
      method == "item/fileChange/requestApproval")
    return decision("decline");
  if (method == "execCommandApproval" || method == "applyPatchApproval") return decision("denied");
  if (method == "item/permissions/requestApproval")
    return kelvo::Json{{"permissions", kelvo::Json::object()}};
  if (method == "item/tool/call")
    return kelvo::Json{{"contentItems", kelvo::Json::array()}, {"success", false}};
  if (method == "item/tool/requestUserInput")
    return kelvo::Json{{"answers", kelvo::Json::object()}};
  return std::nullopt;
}

// Only this program's own server may ask, and only with a tool to offer.
kelvo::Json elicitation_result(const kelvo::Json& request,
                               const std::vector<std::string>& allowed_tools) {
  const kelvo::Json* params = codex_messages::member(request, "params");
  const std::string* server =
      params == nullptr ? nullptr : codex_messages::string_member(*params, "serverName");
  const bool accepted =
      server != nullptr && *server == kCodexMcpServerName && !allowed_tools.empty();
  return kelvo::Json{{"action", accepted ? "accept" : "decline"}};
}

}  // namespace

std::optional<kelvo::Json> handle_codex_server_request(
    const kelvo::Json& request, const std::vector<std::string>& allowed_tools) {
  const kelvo::Json* id = codex_messages::member(request, "id");
  const std::string* method = codex_messages::string_member(request, "method");
  if (id == nullptr || method == nullptr) return std::nullopt;

  kelvo::Json reply = kelvo::Json::object();
  std::optional<kelvo::Json> result =
      *method == "mcpServer/elicitation/request"
          ? std::optional(elicitation_result(request, allowed_tools))
          : fixed_result(*method);
  if (!result) {
    log_warn(kRequestsLogSource, "[codex] Unhandled server request method '" + *method +
                                     "' (id: " + dump_lossy(*id) + "); returning JSON-RPC -32601");
    reply["error"] = kelvo::Json{{"code", -32601}, {"message", "method not supported by Kelvo"}};
  }
  reply["id"] = *id;
  reply["jsonrpc"] = "2.0";
  if (result) reply["result"] = std::move(*result);
  return reply;
}

}  // namespace kelvo::codex_client
