#pragma once
// The fixed answers to the requests a codex app server sends its client
// during a turn: nothing is approved, no tool runs here and no user is
// asked; only an elicitation of this program's own MCP server is accepted,
// and only when the turn allows a tool.

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo::codex_client {

// The reply to write, or none when `request` has no "id" or no string
// "method". An unknown method gets the error -32601 and a warning.
std::optional<kelvo::Json> handle_codex_server_request(
    const kelvo::Json& request, const std::vector<std::string>& allowed_tools);

}  // namespace kelvo::codex_client
