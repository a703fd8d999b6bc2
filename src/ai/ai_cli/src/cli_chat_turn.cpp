#include "kelvo/ai_cli/cli_chat_turn.h"

#include <string.h>

#include <mutex>

#include "cli_agent_commands.h"
#include "cli_prompt.h"
#include "cli_stream_lines.h"
#include "kelvo/ai_cli/cli_agents.h"
#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/codex_client/codex_client.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/child_lines.h"

namespace kelvo::ai_cli {

using platform::ProcessReactor;
using Result = Expected<void, ai_types::AiError>;

namespace {

constexpr std::string_view kTurnLogSource = "kelvo::ai_cli";
constexpr const char* kCancelled = "The CLI turn was cancelled";

Result fail(std::string message) {
  return Unexpected(ai_types::AiError::other(std::move(message)));
}

// The event and the result of one failure.
Result report(const ai_types::ChatEventSink& sink, std::string message) {
  sink(ai_types::chat_event::Error{message});
  return fail(std::move(message));
}

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

platform::PipedSpawnSpec spec_of(CliCommand command) {
  platform::PipedSpawnSpec spec;
  spec.program = command.program.string();
  spec.args = std::move(command.args);
  spec.working_directory = command.working_directory.string();
  spec.stdin_mode = platform::StreamMode::Null;
  spec.max_line_bytes = kCliMaxLineBytes;
  // What the agent leaves running would hold its output open, and the turn
  // with it, after the agent has ended.
  spec.end_group_at_exit = true;
  return spec;
}

std::filesystem::path codex_home_of(const CliTurnInputs& inputs) {
  if (inputs.codex_home_dir) return *inputs.codex_home_dir;
  const auto& workspace = *inputs.workspace_dir;
  const auto parent = workspace.parent_path();
  return parent.empty() ? workspace : parent / "codex-home";
}

}  // namespace

struct CliChatTurn::State {
  std::shared_ptr<ProcessReactor> reactor;
  host::TaskExecutor* blocking;
  std::mutex mutex;
  bool cancelled = false;
  std::optional<ProcessReactor::ChildId> child;
  std::shared_ptr<host::ChildLines> lines;
  codex_client::CodexAbandon codex_abandon;  // the codex turn's app server, while it runs

  bool is_cancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
};

namespace {

// Kills the child's group and drops what it still prints; from any thread.
void abandon(const std::shared_ptr<CliChatTurn::State>& state) {
  std::optional<ProcessReactor::ChildId> child;
  std::shared_ptr<host::ChildLines> lines;
  codex_client::CodexAbandon codex_abandon;
  {
    std::lock_guard lock(state->mutex);
    state->cancelled = true;
    child = state->child;
    lines = state->lines;
    codex_abandon = state->codex_abandon;
  }
  if (child) state->reactor->kill_group(*child);
  if (lines) lines->stop_reading();
  if (codex_abandon) codex_abandon();
}

boost::asio::awaitable<Result> run_child(std::shared_ptr<CliChatTurn::State> state,
                                         std::string agent_name, platform::PipedSpawnSpec spec,
                                         ai_types::ChatEventSink sink) {
  auto started = ProcessReactor::start(spec);
  if (!started)
    co_return report(sink, "Failed to spawn CLI process '" + debug_form(spec.program) +
                               "': " + started.error().message());
  auto lines = std::make_shared<host::ChildLines>();
  const auto id = ProcessReactor::reserve_id();
  {
    // Under the lock, so that a cancel either comes first (and the child,
    // dropped unwatched, is killed and reaped here) or finds it watched.
    std::lock_guard lock(state->mutex);
    if (state->cancelled) co_return fail(kCancelled);
    state->child = id;
    state->lines = lines;
    state->reactor->watch(id, std::move(*started), lines);
  }

  // A task cancelled while it waits for the child ends that wait the same way.
  const auto on_cancel = [state] { abandon(state); };
  bool streamed_text = false;
  std::optional<std::string> last_error;
  for (bool ended = false; !ended && !state->is_cancelled();) {
    auto reading = lines->next_line(on_cancel);
    auto line = co_await std::move(reading);
    ended = !line;
    // Lines that came meanwhile are taken without a wait each.
    for (; line && !state->is_cancelled(); line = lines->held_line()) {
      for (auto& payload : parse_cli_stream_line_stateful(agent_name, *line, streamed_text)) {
        if (const auto* error = std::get_if<ai_types::chat_event::Error>(&payload))
          last_error = error->error;
        sink(std::move(payload));
      }
    }
  }
  // A line over the cap ends the reading; the agent's further output is of no use.
  if (lines->line_cut()) state->reactor->kill_group(id);
  auto exiting = lines->exit(on_cancel);
  const platform::ChildExit exit = co_await std::move(exiting);
  {
    std::lock_guard lock(state->mutex);
    state->child.reset();
    state->lines.reset();
    if (state->cancelled) co_return fail(kCancelled);
  }
  if (lines->line_cut())
    co_return report(sink, "A line of CLI output is longer than the " +
                               std::to_string(kCliMaxLineBytes >> 20) + " MiB limit");
  if (exit.wait_error) co_return fail(*exit.wait_error);
  if (exit.exit_code == 0) {
    sink(ai_types::chat_event::Done{});
    co_return Result{};
  }
  std::string message =
      cli_failure_message(lines->stderr_text(), last_error, exit_status_text(exit));
  if (last_error != message) sink(ai_types::chat_event::Error{message});
  co_return fail(std::move(message));
}

boost::asio::awaitable<Result> run_turn(std::shared_ptr<CliChatTurn::State> state,
                                        CliTurnInputs inputs, ai_types::ChatEventSink sink) {
  if (!inputs.workspace_dir) co_return fail("CLI connection requires workspace directory");
  const std::filesystem::path workspace = *inputs.workspace_dir;
  const std::filesystem::path codex_home = codex_home_of(inputs);
  const std::string agent_name = inputs.config.provider_type.value_or(inputs.provider_id);
  const std::string engine = normalize_engine(agent_name);

  auto lookup = host::await_blocking(
      *state->blocking,
      [agent_name, custom = inputs.config.cli_binary_path] {
        return resolve_cli_binary(agent_name, custom);
      },
      [](const std::exception&) { return std::optional<std::filesystem::path>(); });
  const auto executable = co_await std::move(lookup);
  if (state->is_cancelled()) co_return fail(kCancelled);
  if (!executable)
    co_return report(sink, "CLI binary for '" + agent_name + "' could not be found.");

  const std::string prompt = build_cli_prompt(inputs.messages, inputs.params);
  const std::vector<ai_types::ToolDefinition> tools =
      inputs.params.tools.value_or(std::vector<ai_types::ToolDefinition>{});
  const std::string model_id = trimmed(inputs.params.model_id);
  const auto& effort = inputs.config.reasoning_effort;

  if (engine == "openai") {
    codex_client::CodexTurnRequest request{
        *executable,
        prompt,
        model_id.empty() ? std::nullopt : std::optional(model_id),
        effort,
        filter_cli_builtin_tools(agent_name, tools),
        workspace,
        codex_home};
    // Filed under the lock, so that a cancel either comes first (and the
    // app server is killed at once) or finds it.
    auto adopt = [state](codex_client::CodexAbandon abandon) {
      std::lock_guard lock(state->mutex);
      if (state->cancelled) return false;
      state->codex_abandon = std::move(abandon);
      return true;
    };
    auto turn =
        codex_client::CodexClient::stream_turn(state->reactor, std::move(request), sink, adopt);
    auto result = co_await std::move(turn);
    {
      std::lock_guard lock(state->mutex);
      state->codex_abandon = nullptr;
      if (state->cancelled) co_return fail(kCancelled);
    }
    co_return result;
  }

  // Every agent here takes the prompt as one argument, and Linux refuses to
  // start a program with a longer one.
  if (prompt.size() >= kCliMaxArgumentBytes)
    co_return report(sink, "The prompt is " + std::to_string(prompt.size()) +
                               " bytes long; a CLI program takes less than " +
                               std::to_string(kCliMaxArgumentBytes) + " bytes as its argument");
  log_debug(kTurnLogSource, "[cli] Spawning " + agent_name + " process with working directory: " +
                                debug_form(workspace.string()));
  CliCommand command;
  if (engine == "google") {
    (void)filter_cli_builtin_tools(agent_name, tools);  // logs every tool it drops
    command = build_agy_command(*executable, prompt, model_id, effort, workspace);
  } else if (engine == "claude") {
    command = build_claude_command(*executable, prompt, model_id, effort,
                                   filter_cli_builtin_tools(agent_name, tools), workspace);
  } else {
    command = CliCommand{*executable, {prompt}, workspace};
  }
  auto child = run_child(state, agent_name, spec_of(std::move(command)), sink);
  auto result = co_await std::move(child);
  co_return result;
}

}  // namespace

CliChatTurn::CliChatTurn(std::shared_ptr<ProcessReactor> reactor, host::TaskExecutor& blocking)
    : state_(std::make_shared<State>()) {
  state_->reactor = std::move(reactor);
  state_->blocking = &blocking;
}

CliChatTurn::~CliChatTurn() { cancel(); }

boost::asio::awaitable<Result> CliChatTurn::run(CliTurnInputs inputs,
                                                ai_types::ChatEventSink sink) {
  // Not a coroutine itself: the turn's state is taken now, so that the turn
  // object may go while the run goes on.
  return run_turn(state_, std::move(inputs), std::move(sink));
}

void CliChatTurn::cancel() { abandon(state_); }

std::string exit_status_text(const platform::ChildExit& exit) {
  if (exit.exit_code) return "exit status: " + std::to_string(*exit.exit_code);
  if (!exit.signal) return "exit status: unknown";
  std::string text = "signal: " + std::to_string(*exit.signal);
  if (const char* name = ::sigabbrev_np(*exit.signal); name != nullptr)
    text += " (SIG" + std::string(name) + ")";
  if (exit.core_dumped) text += " (core dumped)";
  return text;
}

}  // namespace kelvo::ai_cli
