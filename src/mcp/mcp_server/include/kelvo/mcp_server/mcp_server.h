#pragma once
// The stdio server mode: JSON-RPC 2.0, one message a line on standard input
// and one reply a line on standard output, offering the allowed built-in
// tools that need no application state.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/agent_tools/tool_registry.h"

namespace kelvo::host {
class CoroutineSpawner;
}  // namespace kelvo::host

namespace kelvo::mcp_server {

// A longer line is refused unread, so one client cannot make the server
// hold an unbounded line in memory.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// The tool a client names: the id as sent, then without one "builtin:", then
// that rest with "_" as "-", then with "-" as "_".
std::shared_ptr<agent_tools::BuiltinTool> find_builtin_tool(
    const agent_tools::ToolRegistry& registry, std::string_view name);

// The reply line to one input line (without its line feed), or nothing for a
// blank line or a notification.
boost::asio::awaitable<std::optional<std::string>> handle_mcp_line(
    std::string line, std::shared_ptr<const agent_tools::ToolRegistry> registry);

// Reads `input_fd` line by line on the calling thread, answers each line on
// `spawner`'s workers, one at a time, and writes each reply to `output_fd`
// before reading on. Returns at the end of input, on a read failure (input
// that is not UTF-8 included) or on a write failure.
void run_stdio_server(std::shared_ptr<const agent_tools::ToolRegistry> registry,
                      host::CoroutineSpawner& spawner, int input_fd, int output_fd);

}  // namespace kelvo::mcp_server
