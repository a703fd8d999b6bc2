#pragma once
// Where a run inside the core and the page that started it meet while the
// run is under way: per run, its cancellation flag, a cancellation that came
// before the run began, and at most one pending hand-off of each kind the run
// waits on (a model turn an extension streams back, an extension tool's
// result, the user's answer to an MCP permission prompt).
//
// A run is keyed by the calling window and the page's stream id: a page of
// another window addressing the same stream id finds nothing. Five tables,
// each behind its own mutex; an operation holds one lock at a time, except
// begin_run and cancel_run, which take active_runs and then early_cancels.
// Nothing waits and nothing is persisted.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/agent_runner/run_channels.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::agent_runner {

struct RunKey {
  std::string window;
  std::string stream_id;
  friend bool operator==(const RunKey&, const RunKey&) = default;
};

enum class McpPermissionChoice { AllowOnce, AllowAlways, Never, Cancel };
// "allow_once", "allow_always", "never", "cancel", or an object with exactly
// one of those keys whose value is null, a form no enumeration's names state.
Expected<McpPermissionChoice, std::string> read_mcp_permission_choice(const kelvo::Json& value);
KELVO_VALUE_READER(McpPermissionChoice, read_mcp_permission_choice);

// A tier-2 tool's outcome: its value, or the error text the page reported.
struct ToolResultOutcome {
  kelvo::Json value;
  std::optional<std::string> error;
};

using ChunkReceiver = MailboxReceiver<ai_types::ChatStreamEventPayload>;
using ToolResultReceiver = MailboxReceiver<ToolResultOutcome>;
using PermissionReceiver = MailboxReceiver<McpPermissionChoice>;

// An early cancellation is kept this long, and at most this many: a page
// that cancels streams it never runs cannot grow the table without end.
inline constexpr std::chrono::seconds kEarlyCancelLifetime{60};
inline constexpr std::size_t kMaxEarlyCancels = 1024;

class AgentRunnerState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit AgentRunnerState(Clock clock = {});
  ~AgentRunnerState();
  AgentRunnerState(const AgentRunnerState&) = delete;
  AgentRunnerState& operator=(const AgentRunnerState&) = delete;

  Expected<CancelFlagReceiver, AppError> begin_run(const RunKey& key);
  Expected<void, AppError> finish_run(const RunKey& key);
  Expected<void, AppError> cancel_run(const RunKey& key);

  Expected<ChunkReceiver, AppError> begin_ai_stream(const RunKey& key, std::string request_id);
  Expected<void, AppError> report_ai_chunk(const RunKey& key, std::string_view request_id,
                                           ai_types::ChatStreamEventPayload chunk);
  Expected<void, AppError> cancel_ai_stream(const RunKey& key);

  Expected<ToolResultReceiver, AppError> begin_tool_call(const RunKey& key,
                                                         std::string tool_call_id);
  Expected<void, AppError> report_tool_result(const RunKey& key, std::string_view tool_call_id,
                                              kelvo::Json result, std::optional<std::string> error);
  Expected<void, AppError> cancel_tool_call(const RunKey& key);

  Expected<PermissionReceiver, AppError> begin_mcp_permission(const RunKey& key,
                                                              std::string tool_call_id);
  Expected<void, AppError> report_mcp_permission(const RunKey& key, std::string_view tool_call_id,
                                                 McpPermissionChoice decision);
  Expected<void, AppError> cancel_mcp_permission(const RunKey& key);

  // Drops every run and pending hand-off, waking each waiter, for the
  // application's shutdown: a run's task holds this state, so the state
  // going with the application would not let the task go.
  void close();

  // For tests: how many early cancellations are kept.
  std::size_t early_cancel_count() const;

 private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

}  // namespace kelvo::agent_runner
