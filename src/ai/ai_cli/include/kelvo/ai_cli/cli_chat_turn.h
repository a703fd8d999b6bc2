#pragma once
// One model turn served by a command-line agent: the conversation flattened
// into a prompt, the agent run once in the workspace with its input on the
// null device, every line it prints turned into chat events for the sink,
// and its exit turned into the end of the turn (a done event on exit code 0,
// else an error event with the failure message). The codex engine's turn is
// served by its app-server client instead (kelvo/codex_client/codex_client.h).
//
// The turn's owner abandons it with `cancel` (also done when the turn object
// goes; a running `run` keeps what it needs and completes by itself), or by
// cancelling the task that awaits `run` (CoroutineSpawner::spawn_cancellable):
// either way the child's whole process group is killed and reaped, and no
// event follows.
// There is no time-out.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/chat_params.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/base/expected.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/platform/process_reactor.h"

namespace kelvo::ai_cli {

struct CliTurnInputs {
  std::string provider_id;
  ai_types::ProviderConfig config;
  std::vector<ai_types::ChatMessage> messages;
  ai_types::ChatParams params;
  std::optional<std::filesystem::path> workspace_dir;
  std::optional<std::filesystem::path> codex_home_dir;
};

// Longest output line an agent may print; a longer one fails the turn.
inline constexpr std::size_t kCliMaxLineBytes = std::size_t{8} << 20;
// A prompt is shorter: every agent takes it as one argument, and this is
// the system's cap on one, its terminating NUL included.
inline constexpr std::size_t kCliMaxArgumentBytes = std::size_t{128} << 10;

class CliChatTurn {
 public:
  // `blocking` runs the executable's lookup and outlives the turn.
  CliChatTurn(std::shared_ptr<platform::ProcessReactor> reactor, host::TaskExecutor& blocking);
  ~CliChatTurn();
  CliChatTurn(const CliChatTurn&) = delete;
  CliChatTurn& operator=(const CliChatTurn&) = delete;

  // Once per object. Completes with success after the done event, or with
  // AiError::Variant::Other (after an error event where one is due).
  boost::asio::awaitable<Expected<void, ai_types::AiError>> run(CliTurnInputs inputs,
                                                                ai_types::ChatEventSink sink);

  // Abandons the turn from any thread: kills the child's group, drops what
  // it still prints; `run` then completes with "The CLI turn was cancelled"
  // and delivers nothing more.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// "exit status: 1", "signal: 9 (SIGKILL)", with " (core dumped)" when a core
// file was written.
std::string exit_status_text(const platform::ChildExit& exit);

}  // namespace kelvo::ai_cli
