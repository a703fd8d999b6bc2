#pragma once
// The catalogue the stdio server mode serves: the built-in tools it is
// allowed that need no application state.

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/agent_tools/tool_registry.h"

namespace kelvo::host {
class TaskExecutor;
}

namespace kelvo::builtin_tools {

// The allowed names, trimmed, read by mcp_server_tools::server_tool_id; repeats skipped; a name
// that is not in kServerToolIds (kelvo/mcp_server_tools) reported once on
// `notices`. The tools' blocking work runs on `blocking`; web search takes
// its endpoints and keys from `variables` (the process environment).
std::shared_ptr<agent_tools::ToolRegistry> create_mcp_registry(
    std::vector<std::string> allowed, const std::map<std::string, std::string>& variables,
    host::TaskExecutor& blocking, std::ostream& notices);

}  // namespace kelvo::builtin_tools
