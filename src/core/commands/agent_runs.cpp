// The commands through which a page answers and cancels its agent runs. A
// run is addressed by the calling window and its stream id: a page of
// another window finds nothing of it.

#include "command_sets.h"
#include "kelvo/agent_runner/runner_state.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::commands {

namespace {

using agent_runner::AgentRunnerState;
using agent_runner::McpPermissionChoice;
using agent_runner::RunKey;

struct CancelRunArgs {
  std::string stream_id;
};
KELVO_ARGS(CancelRunArgs, stream_id);

struct ReportAiChunkArgs {
  std::string stream_id;
  std::string request_id;
  ai::ChatStreamEventPayload chunk;
};
KELVO_ARGS(ReportAiChunkArgs, stream_id, request_id, chunk);

struct ReportToolResultArgs {
  std::string stream_id;
  std::string tool_call_id;
  kelvo::Json result;  // required; null is a result
  std::optional<std::string> error;
};
KELVO_ARGS(ReportToolResultArgs, stream_id, tool_call_id, result, error);

struct ReportMcpPermissionArgs {
  std::string stream_id;
  std::string tool_call_id;
  McpPermissionChoice decision = McpPermissionChoice::Cancel;
};
KELVO_ARGS(ReportMcpPermissionArgs, stream_id, tool_call_id, decision);

RunKey run_key_of(const ipc::Call& call, std::string stream_id) {
  return RunKey{call.request().window_label, std::move(stream_id)};
}

Expected<void, AppError> agents_cancel_run(ipc::Call& call, const CancelRunArgs& args,
                                           AgentRunnerState& runs) {
  return runs.cancel_run(run_key_of(call, args.stream_id));
}

Expected<void, AppError> agents_report_ai_chunk(ipc::Call& call, ReportAiChunkArgs args,
                                                AgentRunnerState& runs) {
  return runs.report_ai_chunk(run_key_of(call, args.stream_id), args.request_id,
                              std::move(args.chunk));
}

Expected<void, AppError> agents_report_tool_result(ipc::Call& call, ReportToolResultArgs args,
                                                   AgentRunnerState& runs) {
  return runs.report_tool_result(run_key_of(call, args.stream_id), args.tool_call_id,
                                 std::move(args.result), std::move(args.error));
}

Expected<void, AppError> agents_report_mcp_permission(ipc::Call& call,
                                                      const ReportMcpPermissionArgs& args,
                                                      AgentRunnerState& runs) {
  return runs.report_mcp_permission(run_key_of(call, args.stream_id), args.tool_call_id,
                                    args.decision);
}

}  // namespace

const ipc::CommandSet kAgentRunCommands = {
    {"agents_cancel_run", ipc::Async, ipc::bind<&agents_cancel_run>},
    {"agents_report_ai_chunk", ipc::Async, ipc::bind<&agents_report_ai_chunk>},
    {"agents_report_tool_result", ipc::Async, ipc::bind<&agents_report_tool_result>},
    {"agents_report_mcp_permission", ipc::Async, ipc::bind<&agents_report_mcp_permission>},
};

}  // namespace kelvo::commands
