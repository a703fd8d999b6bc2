#pragma once
// What the two run commands take from the application for every run: the
// model turns' transport, the data folder, the clock and the blocking pool
// (registered once by install), and, looked up per run in the managed state,
// the store, the data key, the tool registry, the MCP supervisor, the
// registry of runs and the silent answers' cache.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <filesystem>
#include <functional>
#include <memory>

#include "kelvo/ai/chat_turn.h"
#include "run_operations.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::agent_runner {

struct AgentRunHost {
  explicit AgentRunHost(const host::InstallEnv& env);

  ai::ChatTransport transport;
  std::filesystem::path data_dir;
  std::shared_ptr<const Clock> clock;
  host::TaskExecutor* blocking = nullptr;
  // Stand in while no area has registered the real ones: no tool is offered
  // and every MCP call fails.
  std::shared_ptr<const agent_tools::ToolRegistry> no_tools;
  std::shared_ptr<mcp_tool_adapter::McpSupervisor> no_servers;
};

// One run's services and place, holding what they point to.
struct PreparedRun {
  RunServices services;
  RunPlace place;
  std::shared_ptr<const storage::DataStore> store;
  std::shared_ptr<mcp_tool_adapter::McpSupervisor> supervisor;
  std::shared_ptr<mcp_tool_adapter::AuditWriter> audit;  // none: rows written in line
  std::shared_ptr<const Clock> clock;
};

// Fails (Other) when a service the run needs is not registered.
Expected<PreparedRun, AppError> prepare_run(const host::ManagedState& state, RunKey key,
                                            EventSender channel,
                                            std::function<void()> announce_agents_changed);

}  // namespace kelvo::agent_runner
