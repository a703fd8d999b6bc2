/*
 * Runs one tool call of an agent and returns its outcome, routed by the tool's name or its
 * registered source. Extension tools are dispatched to the page over the run's channel, and the
 * answer comes back through the runner state. MCP tools are invoked directly; if permission is
 * missing, the page is asked, the choice is stored and the call is tried once more. Both exchanges
 * with the page register a pending entry, send the event and then wait for a limited time, with a
 * guard that withdraws the entry if no answer came.
 */
#include "kelvo/agent_runner/tool_executor.h"

#include "kelvo/host/await_blocking.h"
#include "kelvo/storage/mcp_permissions.h"
#include "kelvo/storage/pooled_connection.h"
#include "run_stops.h"

namespace kelvo::agent_runner {

namespace {

// Withdraws a pending hand-off that was never answered: the entry goes and
// the page is told, also when the wait is abandoned mid-way.
class PendingAnswerGuard {
 public:
  // Keeps a reference to the runtime, which must outlive the guard; tier2 selects the table and
  // the event used for the withdrawal.
  PendingAnswerGuard(const WebViewToolRuntime& runtime, std::string tool_call_id, bool tier2)
      : runtime_(runtime), tool_call_id_(std::move(tool_call_id)), tier2_(tier2) {}
  // A copy would withdraw the same hand-off twice.
  PendingAnswerGuard(const PendingAnswerGuard&) = delete;
  PendingAnswerGuard& operator=(const PendingAnswerGuard&) = delete;
  ~PendingAnswerGuard() {
    // Once answered, the entry is already gone from the table. Cancelling goes by run key alone,
    // so doing it anyway could remove a later entry of the same run.
    if (completed) return;
    if (tier2_) {
      (void)runtime_.runner_state->cancel_tool_call(runtime_.key);
      (void)runtime_.channel(stream_event::ToolDispatchCancelled{tool_call_id_});
    } else {
      (void)runtime_.runner_state->cancel_mcp_permission(runtime_.key);
      (void)runtime_.channel(stream_event::McpPermissionCancelled{tool_call_id_});
    }
  }
  // Set by the owner as soon as an answer has arrived, even when that answer is an error or a
  // refusal.
  bool completed = false;

 private:
  const WebViewToolRuntime& runtime_;
  std::string tool_call_id_;
  bool tier2_;
};

AppError page_gone() { return AppError::other("the page of this run is gone"); }

// Waits for one value and tells a timeout from a closed channel. The receiver and the label's text
// are not copied, so they must outlive the wait.
template <class T>
boost::asio::awaitable<Expected<T, AppError>> await_bridge_response(MailboxReceiver<T>& receiver,
                                                                    std::chrono::milliseconds wait,
                                                                    std::string_view label) {
  auto answer = receiver.receive();
  // Only idle is set, so the one stop that can occur is the time running out; cancelling the run
  // reaches this wait by dropping the sender instead.
  auto raced = race_with_stops(std::move(answer), StopWatch{.idle = wait});
  auto first = co_await std::move(raced);
  if (first.index() == 1) {
    // The answer may have come as the deadline passed: it still wins.
    if (auto late = receiver.try_receive()) co_return std::move(*late);
    co_return Unexpected(AppError::other(std::string(label) + " timed out"));
  }
  auto& value = std::get<0>(first);
  // An empty value means the sender was dropped without an answer, as cancel_run and close do.
  if (!value)
    co_return Unexpected(
        AppError::other(std::string(label) + " channel closed before a response arrived"));
  co_return std::move(*value);
}

boost::asio::awaitable<ToolOutcome> invoke_tier2(const WebViewToolRuntime& runtime,
                                                 std::string extension_id, std::string tool_id,
                                                 const ai_types::ToolCall& call) {
  // Registered before the event is sent; otherwise a quick answer would find no pending call and
  // be refused.
  auto receiver = runtime.runner_state->begin_tool_call(runtime.key, call.id);
  if (!receiver) co_return Unexpected(std::move(receiver).error());
  // Created only after registration succeeded: on a refusal the key belongs to another call, which
  // the guard would withdraw.
  PendingAnswerGuard guard(runtime, call.id, true);
  if (!runtime.channel(stream_event::ToolDispatch{call.id, std::move(extension_id),
                                                  std::move(tool_id), call.input}))
    co_return Unexpected(page_gone());
  auto waiting =
      await_bridge_response(*receiver, runtime.limits.page_answer_wait, "Tier 2 tool call");
  auto outcome = co_await std::move(waiting);
  // The guard is still armed here, so a timeout also removes the entry and tells the page.
  if (!outcome) co_return Unexpected(std::move(outcome).error());
  // Set before the error check because a failed tool has still answered, and there is nothing left
  // to withdraw.
  guard.completed = true;
  if (outcome->error) co_return Unexpected(AppError::other(*outcome->error));
  co_return std::move(outcome->value);
}

// Works like invoke_tier2, with the permission table and its events.
boost::asio::awaitable<Expected<McpPermissionChoice, AppError>> request_mcp_permission(
    const WebViewToolRuntime& runtime, const std::string& tool_call_id,
    const std::string& server_id, const std::string& tool_id, const std::string& agent_id) {
  auto receiver = runtime.runner_state->begin_mcp_permission(runtime.key, tool_call_id);
  if (!receiver) co_return Unexpected(std::move(receiver).error());
  PendingAnswerGuard guard(runtime, tool_call_id, false);
  if (!runtime.channel(
          stream_event::McpPermissionRequest{tool_call_id, server_id, tool_id, agent_id}))
    co_return Unexpected(page_gone());
  auto waiting =
      await_bridge_response(*receiver, runtime.limits.page_answer_wait, "MCP permission request");
  auto choice = co_await std::move(waiting);
  // Cancel is an answer too, so the page gets no withdrawal for it.
  if (choice) guard.completed = true;
  co_return choice;
}

boost::asio::awaitable<Expected<void, AppError>> persist_mcp_permission(
    const WebViewToolRuntime& runtime, const std::string& server_id, const std::string& tool_id,
    const std::string& agent_id, McpPermissionChoice choice) {
  namespace permissions = storage::mcp_permissions;
  // Must come before the mapping below, whose last branch would otherwise store Cancel as Never.
  if (choice == McpPermissionChoice::Cancel)
    co_return Unexpected(
        AppError::validation("cancel is not a persistent MCP permission decision"));
  const auto decision =
      choice == McpPermissionChoice::AllowOnce     ? permissions::PermissionDecision::AllowOnce
      : choice == McpPermissionChoice::AllowAlways ? permissions::PermissionDecision::AllowAlways
                                                   : permissions::PermissionDecision::Never;
  permissions::PermissionRow row{server_id, tool_id, agent_id, decision,
                                 runtime.gate.clock->wall_millis()};
  const auto* store = runtime.gate.store;
  auto stored = host::await_blocking(
      *runtime.gate.blocking,
      [store, row]() -> Expected<void, AppError> {
        return storage::on_connection(*store, [&](storage::Connection& connection) {
          return permissions::set_permission(connection, row);
        });
      },
      [](const std::exception& error) -> Expected<void, AppError> {
        return Unexpected(AppError::other(error.what()));
      });
  auto done = co_await std::move(stored);
  co_return done;
}

// The input is taken by value and consumed, so a caller that may retry has to pass a copy.
boost::asio::awaitable<ToolOutcome> invoke_mcp(const WebViewToolRuntime& runtime,
                                               const std::string& server_id,
                                               const std::string& tool_id,
                                               const std::string& agent_id, kelvo::Json input) {
  auto call = mcp_tool_adapter::invoke_mcp_tool(runtime.gate, server_id, tool_id, agent_id,
                                                std::move(input));
  auto outcome = co_await std::move(call);
  co_return outcome;
}

// "websearch:" or "webreader:" + extension id + ":" + the rest: the page
// serves it for that extension as "websearch:"/"webreader:" + the rest.
std::optional<std::pair<std::string, std::string>> extension_web_route(std::string_view name) {
  for (const std::string_view prefix : {"websearch:", "webreader:"}) {
    if (!name.starts_with(prefix)) continue;
    const auto rest = name.substr(prefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(rest.substr(0, colon)),
                     std::string(prefix) + std::string(rest.substr(colon + 1))};
  }
  return std::nullopt;
}

}  // namespace

// The arguments are held by value in this coroutine's frame, which keeps them alive while the
// helpers, taking references, are suspended.
boost::asio::awaitable<ToolOutcome> execute_agent_tool(
    std::shared_ptr<const WebViewToolRuntime> runtime,
    std::shared_ptr<const agent_tools::ToolRegistry> registry, std::string agent_id,
    ai_types::ToolCall call) {
  // Checked before the registry, so a name of this form needs no registered descriptor.
  if (auto route = extension_web_route(call.name)) {
    auto tier2 = invoke_tier2(*runtime, std::move(route->first), std::move(route->second), call);
    auto outcome = co_await std::move(tier2);
    co_return outcome;
  }
  const auto descriptor = registry->get_tool_descriptor(call.name);
  if (!descriptor)
    co_return Unexpected(AppError::not_found("agent tool '" + call.name + "' is not registered"));
  if (const auto* tier2_source =
          std::get_if<agent_tools::tool_source::Tier2>(&descriptor->source)) {
    auto tier2 = invoke_tier2(*runtime, tier2_source->extension_id, descriptor->id, call);
    auto outcome = co_await std::move(tier2);
    co_return outcome;
  }
  if (std::holds_alternative<agent_tools::tool_source::Builtin>(descriptor->source))
    co_return Unexpected(AppError::validation("built-in tool '" + descriptor->id +
                                              "' must execute inside the agent runner"));
  // Mcp is the source left after the checks above; std::get would throw for any other.
  const auto& server_id = std::get<agent_tools::tool_source::Mcp>(descriptor->source).server_id;
  const auto& tool_id = descriptor->id;
  // call.input is copied, as the retry below needs it again.
  auto first = invoke_mcp(*runtime, server_id, tool_id, agent_id, call.input);
  auto outcome = co_await std::move(first);
  // Success and every other error go back unchanged; only a missing permission leads to asking.
  if (outcome || outcome.error().variant() != AppError::Variant::McpPermissionRequired)
    co_return outcome;
  auto asking = request_mcp_permission(*runtime, call.id, server_id, tool_id, agent_id);
  auto choice = co_await std::move(asking);
  if (!choice) co_return Unexpected(std::move(choice).error());
  if (*choice == McpPermissionChoice::Cancel)
    co_return Unexpected(AppError::validation("MCP permission request for " + server_id + ":" +
                                              tool_id + " was cancelled"));
  // The retry is not handed the choice, so it has to be stored first. AllowOnce and Never are
  // stored as well, and after Never the retry still supplies the outcome.
  auto storing = persist_mcp_permission(*runtime, server_id, tool_id, agent_id, *choice);
  auto stored = co_await std::move(storing);
  if (!stored) co_return Unexpected(std::move(stored).error());
  // There is no loop: if permission is still required, that error is returned and the page is not
  // asked again.
  auto retry = invoke_mcp(*runtime, server_id, tool_id, agent_id, call.input);
  auto final_outcome = co_await std::move(retry);
  co_return final_outcome;
}

}  // namespace kelvo::agent_runner
