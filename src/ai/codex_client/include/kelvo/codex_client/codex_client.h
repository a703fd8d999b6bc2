#pragma once
// The codex tool, driven as a JSON-RPC app server over its standard input
// and output: one child per flow (a chat turn, a model listing, an account
// probe), stopped when the flow ends. The child leads its own process group
// on the shared ProcessReactor, and the flow awaits its lines as a coroutine,
// so no thread is held while the agent thinks. Dropping a client kills the
// child's whole group; the reactor reaps it.
//
// Messages are one compact JSON value per line, object members in ascending
// byte order. Responses match a request only by an integer id equal to the
// request's (a string "1" or a number 1.0 never does). A line that is not
// JSON is skipped, and so is one longer than kCodexMaxLineBytes, dropped
// whole as it is read.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/cli_status.h"
#include "kelvo/ai_types/model_info.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/codex_client/codex_launch.h"
#include "kelvo/codex_client/codex_server_requests.h"

namespace kelvo::platform {
class ProcessReactor;
}
namespace kelvo::host {
class TimerService;
}

namespace kelvo::codex_client {

inline constexpr std::size_t kCodexMaxLineBytes = std::size_t{8} << 20;
// How long a model listing or an account probe waits for its answers.
inline constexpr std::chrono::milliseconds kCodexAnswerLimit{6000};

struct CodexTurnRequest {
  std::filesystem::path executable;
  std::string prompt;
  std::optional<std::string> model;  // trimmed; absent when empty
  std::optional<std::string> reasoning_effort;
  std::vector<std::string> allowed_tools;  // the MCP server mode's tool names
  std::filesystem::path workspace;
  std::filesystem::path codex_home;
};

// Kills the app server's group and ends every wait on it; any thread.
using CodexAbandon = std::function<void()>;
// Told how to abandon a turn once its app server runs; false: the turn was
// abandoned already, and the app server is killed at once.
using CodexTurnAdopter = std::function<bool(CodexAbandon)>;

// "thread/start"'s params: approvalPolicy, cwd, ephemeral, the model when
// one is given and not blank, sandbox.
kelvo::Json build_thread_start_params(const std::optional<std::string>& model,
                                      const std::filesystem::path& workspace);

class CodexClient {
 public:
  // The plain launch: "app-server" "--stdio", our environment and folder.
  static Expected<CodexClient, ai_types::AiError> spawn_codex_app_server(
      std::shared_ptr<platform::ProcessReactor> reactor, const std::filesystem::path& executable);

  // One model turn: the isolated home, the launch, the handshake, a new
  // ephemeral thread and the turn, its answer as token events, then done;
  // or an error event and the failure (see the header comment of the .cpp
  // for which failures come without an event). Reasoning text is not
  // delivered. Cancelling the awaiting task, or the abandon handed to
  // `adopt`, kills the app server and delivers nothing more.
  static boost::asio::awaitable<Expected<void, ai_types::AiError>> stream_turn(
      std::shared_ptr<platform::ProcessReactor> reactor, CodexTurnRequest request,
      ai_types::ChatEventSink sink, CodexTurnAdopter adopt = {});

  // The models the server offers, in its order, within `limit`; the listing
  // owns the client and stops the server before it answers.
  static boost::asio::awaitable<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>>
  list_models(CodexClient client, host::TimerService& timers,
              std::chrono::milliseconds limit = kCodexAnswerLimit);

  // The signed-in account and its quota, within `limit`; stops the server
  // before it answers.
  static boost::asio::awaitable<Expected<ai_types::CliAccountInfo, ai_types::AiError>>
  probe_account(CodexClient client, host::TimerService& timers,
                std::chrono::milliseconds limit = kCodexAnswerLimit);

  CodexClient(CodexClient&& other) noexcept;
  CodexClient& operator=(CodexClient&&) = delete;
  CodexClient(const CodexClient&) = delete;
  ~CodexClient();

  // The message as one line on the server's input.
  boost::asio::awaitable<Expected<void, ai_types::AiError>> send_json_rpc(kelvo::Json message);
  // The next line that parses as JSON; none when the output has ended. The
  // failure's text is the read error's (callers add their prefix), or the
  // reason the client was abandoned.
  boost::asio::awaitable<Expected<std::optional<kelvo::Json>, ai_types::AiError>> next_message();
  // "initialize" (id 1), its response awaited, then "initialized".
  boost::asio::awaitable<Expected<void, ai_types::AiError>> perform_handshake();
  // Kills the server's group and waits until it has been reaped.
  boost::asio::awaitable<void> stop();

  // Kills the server and makes every wait on it fail with `reason`; any thread.
  CodexAbandon abandoner(std::string reason) const;
  // Abandoned (by a time limit, a cancel) rather than ended by the server.
  bool abandoned() const;

  // The launch's own: a client over the channel it made (a Channel cannot
  // be made outside this library).
  struct Channel;
  static CodexClient adopt_channel(std::shared_ptr<Channel> channel);

 private:
  explicit CodexClient(std::shared_ptr<Channel> channel);
  std::shared_ptr<Channel> channel_;
};

}  // namespace kelvo::codex_client
