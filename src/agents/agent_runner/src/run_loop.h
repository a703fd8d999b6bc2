#pragma once
// One agent run from its prepared conversation to its end: provider and
// tools resolved and the system prompt built once, then up to twenty model
// turns, each streamed, stored, its tool calls run one after another and
// their results stored. The loop sends no closing event; it answers its
// outcome and the run command reports it.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "conversation.h"
#include "kelvo/agent_runner/resolution.h"
#include "kelvo/agent_runner/run_config.h"
#include "kelvo/agent_runner/run_limits.h"
#include "kelvo/agent_runner/runner_state.h"
#include "kelvo/agent_runner/tool_executor.h"
#include "kelvo/ai/chat_turn.h"
#include "kelvo/templating/templating.h"

namespace kelvo::host {
class TaskExecutor;
}

namespace kelvo::agent_runner {

// Streams one turn on the direct route; ai_stream_chat_impl over the
// application's transport, or a test's scripted model.
using TurnStreamer = std::function<boost::asio::awaitable<Expected<void, ai_types::AiError>>(
    ai::ChatTurnInputs, ai_types::ChatEventSink)>;

using ToolCallHandler = std::function<boost::asio::awaitable<ToolOutcome>(ai_types::ToolCall)>;

struct RunServices {
  const storage::DataStore* store = nullptr;
  std::shared_ptr<const agent_tools::ToolRegistry> registry;
  std::array<std::uint8_t, storage::crypto::cipher::kKeySize> data_key{};
  const Clock* clock = nullptr;
  host::TaskExecutor* blocking = nullptr;
  TurnStreamer stream_turn;
  CliBinaryLookup find_cli_binary;
  templating::TemplateSources template_sources;
  std::shared_ptr<AgentRunnerState> runner_state;
  RunLimits limits;
};

struct RunRequest {
  AgentRunConfig config;
  storage::agents::AgentRow agent;
  std::string user_text;
  std::optional<std::filesystem::path> workspace_dir;
  std::optional<std::filesystem::path> codex_home_dir;
  std::optional<RunKey> key;  // needed by the extension-provider route
};

struct RunCompleted {
  std::string text;
};
struct RunCancelled {};
using RunOutcome = std::variant<RunCompleted, RunCancelled>;

boost::asio::awaitable<Expected<RunOutcome, AppError>> run_loop(
    const RunServices& services, const RunRequest& request, Conversation& conversation,
    const CancelFlagReceiver* cancel, EventSender on_event, ToolCallHandler execute_tool);

}  // namespace kelvo::agent_runner
