/*
 * Runs one model turn, over HTTP or through a command-line agent as the configuration says. On the
 * HTTP path the request is built and sent, and while the body arrives each chunk passes through
 * StreamReader: line buffer, parser, sink. Once the send returns, the outcomes are checked in a
 * fixed order: abandoned, transport error, error status, a failure kept by the reader, then the
 * reader's leftover input. The done event follows only when all of these have passed.
 */
#include "kelvo/ai/chat_turn.h"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include "kelvo/ai_cli/cli_chat_turn.h"
#include "kelvo/ai_providers/build_request.h"
#include "kelvo/ai_sse/line_buffer.h"
#include "kelvo/ai_sse/provider_stream_parser.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/charset.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/http_status_text.h"

namespace kelvo::ai {

namespace {

namespace asio = boost::asio;
using Result = Expected<void, ai_types::AiError>;

// Travels only in the returned error; no event carries it.
constexpr const char* kAbandoned = "The turn was abandoned";

// The event and the result of a failure the caller is to see.
Result report(const ai_types::ChatEventSink& sink, std::string message) {
  // The event takes a copy first, and only then is the text moved into the result, so both say the
  // same.
  sink(ai_types::chat_event::Error{message});
  return Unexpected(ai_types::AiError::other(std::move(message)));
}

// The request's header values carry the key: wiped whatever way the turn ends.
struct WipedHeaders {
  // A reference, so the map must outlive this object.
  std::map<std::string, std::string>& headers;
  ~WipedHeaders() {
    for (auto& header : headers) wipe(header.second);
  }
};

// The lines of the body as they complete, through the parser to the sink.
class StreamReader {
 public:
  // The sink is held by reference and must outlive the reader.
  StreamReader(const ChatTurnInputs& inputs, std::size_t max_line_bytes,
               ai_types::ChatEventSink& sink)
      : lines_(max_line_bytes), parser_(inputs.provider_id, inputs.config), sink_(sink) {}

  // False once the turn is to end: `failure` says why.
  bool take(std::string_view chunk) {
    // A chunk may end in the middle of a line, so it can complete no line, one or several. A
    // failure here, unlike the parser's, is also sent to the sink as an error event.
    auto completed = lines_.feed(chunk);
    if (!completed) {
      failure = report(sink_, completed.error().message());
      return false;
    }
    for (const std::string& line : *completed)
      if (!deliver(parser_.push_line(line))) return false;
    return true;
  }

  // After the body: its unterminated last line, then what the parser still holds.
  bool end() {
    // The last line has to reach the parser before finish(), since it may complete what the parser
    // is still holding. Call this once, after the whole body was taken without a failure.
    if (auto last = lines_.flush())
      if (!deliver(parser_.push_line(*last))) return false;
    return deliver(parser_.finish());
  }

  // Set each time take() or end() returns false, so a caller that sees false may dereference it.
  std::optional<Result> failure;

 private:
  // A parser error is kept without telling the sink. Otherwise the step's events go out in their
  // order, possibly none.
  bool deliver(ai_sse::StreamStep step) {
    if (!step) {
      failure = Unexpected(std::move(step).error());
      return false;
    }
    for (ai_types::ChatStreamEvent& event : *step) sink_(to_payload(std::move(event)));
    return true;
  }

  ai_sse::LineBuffer lines_;
  ai_sse::ProviderStreamParser parser_;
  ai_types::ChatEventSink& sink_;
};

// The first header whose name matches without regard to case, as a copy.
std::optional<std::string> header_value(const platform::HttpResponse& response,
                                        std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (ascii::iequals(key, name)) return value;
  return std::nullopt;
}

// The error page as text in the character set it names, exactly as it came.
std::string error_page_text(const platform::HttpResponse& response) {
  // A page that did not arrive whole is not shown in part; the status text stands in for it.
  if (!response.body_complete) return "HTTP " + platform::http_status_text(response.status);
  const auto content_type = header_value(response, "content-type");
  return charset::decode_lossy(
      response.body, content_type ? charset::of_content_type(*content_type) : std::nullopt);
}

// Asio keeps the cancellation state per coroutine thread, so this helper, awaited by the turn,
// sees a cancel aimed at the turn.
asio::awaitable<bool> abandoned() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<Result> http_turn(ChatTransport transport, ChatTurnInputs inputs,
                                  ai_types::ChatEventSink sink) {
  // The view points into inputs.api_key, so it is cleared before the secret is released. Both are
  // dropped as soon as the request is built, before the long wait on the network.
  std::optional<std::string_view> key;
  if (inputs.api_key) key = inputs.api_key->view();
  auto built = ai_providers::build_request(transport.services, inputs.provider_id, inputs.config,
                                           key, inputs.messages, inputs.params);
  key.reset();
  inputs.api_key.reset();
  if (!built) co_return Unexpected(std::move(built).error());
  // Declared after `built`, hence destroyed before it: the map is still there to wipe on each
  // co_return below and when a suspended turn is destroyed.
  const WipedHeaders wiped{built->headers};

  const auto& limits = transport.limits;
  const auto wait =
      inputs.config.hosted_web_search.value_or(false) ? limits.wait_with_search : limits.wait;
  platform::HttpRequest request;
  request.method = "POST";
  request.url = built->url;
  for (const auto& [name, value] : built->headers) request.headers.emplace_back(name, value);
  request.body = ai_providers::body_text(*built);
  // Three limits work together. With the defaults, a piece every 20 seconds never trips the
  // 30-second idle limit, yet the turn still ends at 600 seconds.
  request.timeout = limits.total;
  request.head_timeout = wait;
  request.idle_timeout = wait;
  request.body_limit = limits.max_error_body_bytes;
  request.trust_anchor_pem = transport.trust_anchor_pem;
  request.lookup = transport.lookup;
  StreamReader reader(inputs, limits.max_line_bytes, sink);
  // The lambda refers to the reader in this coroutine's frame, which stays alive while the send is
  // awaited.
  request.on_body_data = [&reader](std::string_view chunk) { return reader.take(chunk); };

  auto sending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(sending);
  // Asked before anything is reported, so that a send cut short by the cancel does not reach the
  // sink as a transport error.
  auto checking = abandoned();
  if (co_await std::move(checking)) co_return Unexpected(ai_types::AiError::other(kAbandoned));
  if (!response) co_return report(sink, response.error().message);
  if (response->status < 200 || response->status > 299)
    co_return report(sink, error_page_text(*response));
  if (reader.failure) co_return std::move(*reader.failure);
  if (!reader.end()) co_return std::move(*reader.failure);
  sink(ai_types::chat_event::Done{});
  co_return Result{};
}

// Sends no done event itself; the sink is handed over whole to the agent's turn.
asio::awaitable<Result> cli_turn(ChatTransport transport, ChatTurnInputs inputs,
                                 ai_types::ChatEventSink sink) {
  // Both are needed and the executor is dereferenced just below, so a missing one ends the turn
  // with an error and no event.
  if (!transport.reactor || !transport.blocking)
    co_return Unexpected(ai_types::AiError::other("The command-line agents are not available"));
  ai_cli::CliChatTurn turn(transport.reactor, *transport.blocking);
  ai_cli::CliTurnInputs cli{std::move(inputs.provider_id),   std::move(inputs.config),
                            std::move(inputs.messages),      std::move(inputs.params),
                            std::move(inputs.workspace_dir), std::move(inputs.codex_home_dir)};
  auto running = turn.run(std::move(cli), std::move(sink));
  auto result = co_await std::move(running);
  co_return result;
}

}  // namespace

// In the command-line mode the key is released before the turn starts, so it is not held while the
// agent runs.
asio::awaitable<Result> ai_stream_chat_impl(ChatTransport transport, ChatTurnInputs inputs,
                                            ai_types::ChatEventSink sink) {
  if (ai_types::connects_through_cli(inputs.config)) {
    inputs.api_key.reset();
    auto turn = cli_turn(std::move(transport), std::move(inputs), std::move(sink));
    auto result = co_await std::move(turn);
    co_return result;
  }
  auto turn = http_turn(std::move(transport), std::move(inputs), std::move(sink));
  auto result = co_await std::move(turn);
  co_return result;
}

}  // namespace kelvo::ai
