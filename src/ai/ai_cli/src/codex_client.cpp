/*
 * Supplies a codex client whose turns fail alike: the sink gets one error event, then the
 * coroutine returns the same text.
 */
#include "kelvo/ai_cli/codex_client.h"

namespace kelvo::ai {

namespace {

// Stands in until the app-server protocol is in.
class UnavailableCodexClient final : public CodexClient {
 public:
  boost::asio::awaitable<Expected<void, AiError>> stream_turn(CodexTurnRequest /*request*/,
                                                              ChatEventSink sink) override {
    std::string message = "The codex app-server client is not available";
    // The event takes a copy, because the return below moves the text away.
    sink(chat_event::Error{message});
    co_return Unexpected(AiError::other(std::move(message)));
  }
};

}  // namespace

std::unique_ptr<CodexClient> make_unavailable_codex_client() {
  return std::make_unique<UnavailableCodexClient>();
}

}  // namespace kelvo::ai
