// A chat turn through a codex app server. Failures before the thread is
// asked for (the launch, the handshake, a write) and read errors while it is
// awaited come as the result alone; the others come with an error event
// first, and success with a done event. The server is stopped before the
// turn completes, and killed at once when the turn is abandoned.

#include <unistd.h>

#include <string_view>
#include <utility>

#include "codex_channel.h"
#include "codex_messages.h"
#include "kelvo/base/utf8.h"

extern char** environ;

namespace kelvo::codex_client {

namespace {

using Result = Expected<void, ai_types::AiError>;
namespace msg = codex_messages;

constexpr const char* kAbandonedTurn = "The codex turn was cancelled";

bool blank(const std::optional<std::string>& text) {
  return !text || utf8::trim_white_space(*text).empty();
}

// Our environment with CODEX_HOME naming the isolated home.
std::vector<std::string> turn_environment(const std::filesystem::path& home) {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (!variable.starts_with("CODEX_HOME=")) variables.emplace_back(variable);
  }
  variables.push_back("CODEX_HOME=" + home.string());
  return variables;
}

kelvo::Json turn_start_params(const std::string& thread_id, const CodexTurnRequest& request) {
  kelvo::Json params = kelvo::Json::object();
  if (!blank(request.reasoning_effort)) params["effort"] = *request.reasoning_effort;
  params["input"] = kelvo::Json::array({kelvo::Json{{"text", request.prompt}, {"type", "text"}}});
  params["threadId"] = thread_id;
  return params;
}

std::string error_text(const kelvo::Json& holder, std::string_view key, std::string fallback) {
  const kelvo::Json* error = msg::member(holder, key);
  const std::string* text = error == nullptr ? nullptr : msg::string_member(*error, "message");
  return text != nullptr ? *text : std::move(fallback);
}

// One turn's steps on its client; the ending (events, stop) is the caller's.
class TurnSteps {
 public:
  TurnSteps(CodexClient& client, const CodexTurnRequest& request,
            const ai_types::ChatEventSink& sink)
      : client_(client), request_(request), sink_(sink) {}

  // Why the turn ends: success, a failure with an event, or one without.
  struct Ending {
    std::optional<std::string> failure;
    bool with_event = true;
  };

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
  boost::asio::awaitable<Ending> run() {
    auto opening = client_.perform_handshake();
    if (auto opened = co_await std::move(opening); !opened) co_return quiet(opened.error());
    auto asking = client_.send_json_rpc(msg::request(
        2, "thread/start", build_thread_start_params(request_.model, request_.workspace)));
    if (auto asked = co_await std::move(asking); !asked) co_return quiet(asked.error());

    std::optional<std::string> thread_id;
    for (;;) {
      auto reading = client_.next_message();
      auto message = co_await std::move(reading);
      if (!message) co_return quiet(message.error(), "Read error: ");
      if (!*message) break;
      const kelvo::Json& value = **message;
      if (msg::is_server_request(value)) {
        auto answering = answer(value);
        if (auto answered = co_await std::move(answering); !answered)
          co_return quiet(answered.error());
        continue;
      }
      if (!msg::id_matches(value, 2)) continue;
      if (msg::member(value, "error") != nullptr)
        co_return Ending{error_text(value, "error", "Failed to start thread in codex app-server")};
      const kelvo::Json* result = msg::member(value, "result");
      const kelvo::Json* thread = result == nullptr ? nullptr : msg::member(*result, "thread");
      if (const std::string* id = thread == nullptr ? nullptr : msg::string_member(*thread, "id"))
        thread_id = *id;
      break;
    }
    if (!thread_id) co_return Ending{"Failed to obtain thread ID from codex app-server"};

    auto starting = client_.send_json_rpc(
        msg::request(3, "turn/start", turn_start_params(*thread_id, request_)));
    if (auto started = co_await std::move(starting); !started) co_return quiet(started.error());

    for (;;) {
      auto reading = client_.next_message();
      auto message = co_await std::move(reading);
      if (!message) {
        if (client_.abandoned()) co_return quiet(message.error());
        co_return Ending{"Stream read error: " + message.error().text()};
      }
      // The server may not end the turn by ending its output: whatever it
      // was saying is cut off, and a done would pass that off as the answer.
      if (!*message) co_return Ending{"codex app-server exited before the turn completed"};
      const kelvo::Json& value = **message;
      if (msg::is_server_request(value)) {
        auto answering = answer(value);
        if (auto answered = co_await std::move(answering); !answered)
          co_return quiet(answered.error());
        continue;
      }
      const std::string* method = msg::string_member(value, "method");
      if (method != nullptr && *method == "item/agentMessage/delta") {
        const kelvo::Json* params = msg::member(value, "params");
        if (const std::string* delta =
                params == nullptr ? nullptr : msg::string_member(*params, "delta"))
          sink_(ai_types::chat_event::Token{*delta});
      } else if (method != nullptr && *method == "turn/completed") {
        co_return Ending{};
      } else if (method != nullptr && *method == "error") {
        co_return Ending{error_text(value, "params", "Unknown error from codex app-server")};
      }
      // Reasoning deltas are the agent thinking aloud, not its answer: they
      // are read past like any other notification.
      if (msg::id_matches(value, 3) && msg::member(value, "error") != nullptr)
        co_return Ending{error_text(value, "error", "Failed to start turn in codex app-server")};
    }
  }
#pragma GCC diagnostic pop

 private:
  Ending quiet(const ai_types::AiError& error, std::string_view prefix = {}) const {
    if (client_.abandoned()) return Ending{error.text(), false};
    return Ending{std::string(prefix) + error.text(), false};
  }

  boost::asio::awaitable<Result> answer(const kelvo::Json& request) {
    auto reply = handle_codex_server_request(request, request_.allowed_tools);
    if (!reply) co_return Result{};
    auto sending = client_.send_json_rpc(*reply);
    auto sent = co_await std::move(sending);
    co_return sent;
  }

  CodexClient& client_;
  const CodexTurnRequest& request_;
  const ai_types::ChatEventSink& sink_;
};

}  // namespace

kelvo::Json build_thread_start_params(const std::optional<std::string>& model,
                                      const std::filesystem::path& workspace) {
  kelvo::Json params = kelvo::Json::object();
  params["approvalPolicy"] = "untrusted";
  params["cwd"] = utf8::lossy(workspace.string());
  params["ephemeral"] = true;
  if (!blank(model)) params["model"] = *model;
  params["sandbox"] = "read-only";
  return params;
}

boost::asio::awaitable<Result> CodexClient::stream_turn(
    std::shared_ptr<platform::ProcessReactor> reactor, CodexTurnRequest request,
    ai_types::ChatEventSink sink, CodexTurnAdopter adopt) {
  auto home = prepare_codex_home_in(request.codex_home, std::nullopt);
  if (!home) {
    sink(ai_types::chat_event::Error{home.error().message()});
    co_return Unexpected(home.error());
  }
  auto launched = codex_channel::launch(std::move(reactor), request.executable,
                                        build_codex_args(request.allowed_tools, std::nullopt),
                                        request.workspace.string(), turn_environment(*home));
  if (!launched) co_return Unexpected(launched.error());
  CodexClient client = std::move(*launched);
  if (adopt && !adopt(client.abandoner(kAbandonedTurn)))
    co_return Unexpected(ai_types::AiError::other(kAbandonedTurn));

  TurnSteps steps(client, request, sink);
  auto running = steps.run();
  const TurnSteps::Ending ending = co_await std::move(running);
  if (client.abandoned())
    co_return Unexpected(ai_types::AiError::other(ending.failure.value_or(kAbandonedTurn)));
  if (!ending.with_event) co_return Unexpected(ai_types::AiError::other(*ending.failure));
  if (ending.failure)
    sink(ai_types::chat_event::Error{*ending.failure});
  else
    sink(ai_types::chat_event::Done{});
  auto stopping = client.stop();
  co_await std::move(stopping);
  if (ending.failure) co_return Unexpected(ai_types::AiError::other(*ending.failure));
  co_return Result{};
}

}  // namespace kelvo::codex_client
