// The commands that run an agent (on a stored thread, or silently on one
// text) and those through which a page answers and cancels its runs. A run
// is addressed by the calling window and its stream id: a page of another
// window finds nothing of it. Progress goes on the run's channel only.

#include "kelvo/agent_runner/commands.h"
#include "agent_stream_event.h"
#include "kelvo/agent_runner/run_host.h"
#include "kelvo/agent_runner/runner_state.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/channel.h"

namespace kelvo::agent_runner {

namespace {

using agent_runner::AgentRunnerState;
using agent_runner::McpPermissionChoice;
using agent_runner::RunKey;

struct RunThreadArgs {
  std::string agent_id;
  std::string thread_id;
  std::string user_text;
  std::optional<std::string> run_id;
  agent_runner::AgentRunConfig config;
  std::string stream_id;
  ipc::Channel on_event;
};
KELVO_FIELDS(RunThreadArgs, agent_id, thread_id, user_text, run_id, config, stream_id, on_event);

struct RunSilentArgs {
  std::string agent_id;
  std::string user_text;
  agent_runner::AgentRunConfig config;
  std::string stream_id;
  ipc::Channel on_event;
};
KELVO_FIELDS(RunSilentArgs, agent_id, user_text, config, stream_id, on_event);

struct CancelRunArgs {
  std::string stream_id;
};
KELVO_FIELDS(CancelRunArgs, stream_id);

struct ReportAiChunkArgs {
  std::string stream_id;
  std::string request_id;
  ai_types::ChatStreamEventPayload chunk;
};
KELVO_FIELDS(ReportAiChunkArgs, stream_id, request_id, chunk);

struct ReportToolResultArgs {
  std::string stream_id;
  std::string tool_call_id;
  kelvo::Json result;  // required; null is a result
  std::optional<std::string> error;
};
KELVO_FIELDS(ReportToolResultArgs, stream_id, tool_call_id, result, error);

struct ReportMcpPermissionArgs {
  std::string stream_id;
  std::string tool_call_id;
  McpPermissionChoice decision = McpPermissionChoice::Cancel;
};
KELVO_FIELDS(ReportMcpPermissionArgs, stream_id, tool_call_id, decision);

RunKey run_key_of(const ipc::Call& call, std::string stream_id) {
  return RunKey{call.request().window_label, std::move(stream_id)};
}

// Each event serialised once onto the page's channel; a failed send never fails the run.
agent_runner::EventSender run_channel(ipc::Channel channel) {
  return [channel = std::move(channel)](agent_runner::AgentStreamEvent event) {
    return channel.send(agent_runner::to_json_value(event));
  };
}

Expected<agent_runner::PreparedRun, AppError> prepare_agent_run(ipc::Call& call,
                                                                std::string stream_id,
                                                                ipc::Channel channel) {
  const auto& app = call.managed_state();
  return agent_runner::prepare_run(
      app, run_key_of(call, std::move(stream_id)), run_channel(std::move(channel)),
      [&app] { event_bridge::bridge_emit(app, "agents:changed", nullptr); });
}

boost::asio::awaitable<Expected<void, AppError>> agents_run_thread(ipc::Call& call,
                                                                   RunThreadArgs args) {
  auto prepared = prepare_agent_run(call, args.stream_id, args.on_event);
  if (!prepared) co_return Unexpected(std::move(prepared).error());
  auto running = agent_runner::run_thread(
      prepared->services, std::move(prepared->place),
      agent_runner::ThreadRunArgs{std::move(args.agent_id), std::move(args.thread_id),
                                  std::move(args.user_text), std::move(args.run_id),
                                  std::move(args.config)},
      run_channel(std::move(args.on_event)));
  auto result = co_await std::move(running);
  co_return result;
}

boost::asio::awaitable<Expected<std::string, AppError>> agents_run_silent(ipc::Call& call,
                                                                          RunSilentArgs args) {
  auto prepared = prepare_agent_run(call, args.stream_id, args.on_event);
  if (!prepared) co_return Unexpected(std::move(prepared).error());
  auto running = agent_runner::run_silent(
      prepared->services, std::move(prepared->place),
      agent_runner::SilentRunArgs{std::move(args.agent_id), std::move(args.user_text),
                                  std::move(args.config)},
      run_channel(std::move(args.on_event)));
  auto result = co_await std::move(running);
  co_return result;
}

Expected<void, AppError> agents_cancel_run(ipc::Call& call, const CancelRunArgs& args,
                                           AgentRunnerState& runs) {
  return runs.cancel_run(run_key_of(call, args.stream_id));
}

// Answered on the thread the call arrives on, as it comes once per token and
// never waits (one lock and a push): no hand-over to a worker and back, and
// the chunks of one connection reach the run in the order they were sent.
ipc::NowOrLater<Expected<void, AppError>> agents_report_ai_chunk(ipc::Call& call,
                                                                 ReportAiChunkArgs args,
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
    {"agents_run_thread", ipc::Async, ipc::bind<&agents_run_thread>},
    {"agents_run_silent", ipc::Async, ipc::bind<&agents_run_silent>},
    {"agents_cancel_run", ipc::Async, ipc::bind<&agents_cancel_run>},
    {"agents_report_ai_chunk", ipc::Async, ipc::bind<&agents_report_ai_chunk>},
    {"agents_report_tool_result", ipc::Async, ipc::bind<&agents_report_tool_result>},
    {"agents_report_mcp_permission", ipc::Async, ipc::bind<&agents_report_mcp_permission>},
};

}  // namespace kelvo::agent_runner
