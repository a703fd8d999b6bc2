#pragma once
// Runs a model's tool call that is not a built-in one: a tier-2 tool through
// the page (announced on the run's channel, answered by
// "agents_report_tool_result"), an MCP tool through the permission gate,
// asking the user once when no decision is stored.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "agent_stream_event.h"
#include "kelvo/agent_runner/run_limits.h"
#include "kelvo/agent_runner/runner_state.h"
#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/ai_types/tool_call.h"
#include "kelvo/mcp_tool_adapter/mcp_tool_adapter.h"

namespace kelvo::agent_runner {

// Sends one event on the run's channel; false once the page is gone.
using EventSender = std::function<bool(AgentStreamEvent)>;

// The one runtime of a run: its key in the registry, its channel, the gate.
struct WebViewToolRuntime {
  RunKey key;
  std::shared_ptr<AgentRunnerState> runner_state;
  EventSender channel;
  mcp_tool_adapter::McpGateServices gate;
  RunLimits limits;
};

using agent_tools::ToolOutcome;

// The call's name is already the fully qualified tool id.
boost::asio::awaitable<ToolOutcome> execute_agent_tool(
    std::shared_ptr<const WebViewToolRuntime> runtime,
    std::shared_ptr<const agent_tools::ToolRegistry> registry, std::string agent_id,
    ai_types::ToolCall call);

}  // namespace kelvo::agent_runner
