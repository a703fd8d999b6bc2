#pragma once
// A turn of the codex tool, which runs as an app-server spoken to over
// JSON-RPC rather than as a one-shot child. The chat turn hands it over
// whole: the client delivers its own token, done and error payloads.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/base/expected.h"

namespace kelvo::ai {

using ChatEventSink = std::function<void(ChatStreamEventPayload)>;

struct CodexTurnRequest {
  std::filesystem::path executable;
  std::string prompt;
  std::optional<std::string> model;  // trimmed; absent when empty
  std::optional<std::string> reasoning_effort;
  std::vector<std::string> kept_tools;
  std::filesystem::path workspace;
  std::filesystem::path codex_home;
};

class CodexClient {
 public:
  virtual ~CodexClient() = default;
  virtual boost::asio::awaitable<Expected<void, AiError>> stream_turn(CodexTurnRequest request,
                                                                      ChatEventSink sink) = 0;
};

// The client used until the app-server protocol is in: every turn delivers
// one error payload "The codex app-server client is not available" and
// fails with it.
std::unique_ptr<CodexClient> make_unavailable_codex_client();

}  // namespace kelvo::ai
