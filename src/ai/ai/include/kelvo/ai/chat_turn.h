#pragma once
// One model turn, the only road by which the agent runner reaches a model:
// the provider's streaming HTTP request (or, in the command-line mode, its
// command-line agent), every piece of the answer handed to the caller's sink
// as a chat event as soon as it has arrived, in order, on the task that
// awaits the turn. A successful turn ends with one done event; a failed one
// returns AiError::Variant::Other, after an error event where the failure is the
// transport's or the provider's page, never with a done event. The parser's
// own failures (a malformed line, an error the provider sends inside the
// stream, a tool call cut off) end the turn with that error and no event.
//
// The owner abandons a turn by cancelling the task that awaits it
// (host::CoroutineSpawner::spawn_cancellable): the wait it is in ends at
// once, the connection is closed or the agent's process group killed, the
// key is wiped and no further event is delivered.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kelvo/ai_providers/provider_endpoints.h"
#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/chat_params.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/platform/http_client.h"

namespace kelvo::host {
class TaskExecutor;
}
namespace kelvo::platform {
class ProcessReactor;
}

namespace kelvo::ai {

struct ChatTurnLimits {
  // The reply head, and every silence between two pieces of the body, may
  // last this long: a long answer streams for as long as it keeps coming.
  std::chrono::milliseconds wait{30'000};
  // With the provider's hosted web search, which pauses while it searches.
  std::chrono::milliseconds wait_with_search{120'000};
  // The whole turn, from connecting to the last byte.
  std::chrono::milliseconds total{600'000};
  // A reply line held this long without its line feed fails the turn.
  std::size_t max_line_bytes = std::size_t{8} << 20;
  // An error page is kept up to this long; the rest is not read.
  std::size_t max_error_body_bytes = std::size_t{1} << 20;
};

// What every turn shares: where the requests go and what serves the
// command-line mode. The reactor and pool outlive every turn.
struct ChatTransport {
  ai_providers::ProviderEndpoints services;
  std::string trust_anchor_pem;  // empty: the system store
  platform::HttpLookup lookup;   // empty: the system resolver
  ChatTurnLimits limits;
  std::shared_ptr<platform::ProcessReactor> reactor;
  host::TaskExecutor* blocking = nullptr;
};

struct ChatTurnInputs {
  std::string provider_id;
  ai_types::ProviderConfig config;
  std::optional<SecretString> api_key;  // unused in the command-line mode
  std::vector<ai_types::ChatMessage> messages;
  ai_types::ChatParams params;
  std::optional<std::filesystem::path> workspace_dir;   // the command-line mode's
  std::optional<std::filesystem::path> codex_home_dir;  // the command-line mode's
};

boost::asio::awaitable<Expected<void, ai_types::AiError>> ai_stream_chat_impl(
    ChatTransport transport, ChatTurnInputs inputs, ai_types::ChatEventSink sink);

}  // namespace kelvo::ai
