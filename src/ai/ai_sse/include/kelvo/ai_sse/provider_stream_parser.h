#pragma once
// Reads the streamed reply of one HTTP model turn, line by line, into chat
// stream events. Five formats: Anthropic Messages (server-sent events, kind
// "anthropic"), OpenAI-compatible chat completions (server-sent events, kinds
// "openai", "custom" and "openrouter"), the OpenAI Responses API (server-sent
// events, "openai" and "custom" in the "responses" mode), Google Gemini
// (server-sent events, "google") and Ollama chat (one JSON document a line,
// "ollama"). It only decodes and gathers: it sends nothing and keeps no time.

#include <memory>
#include <string_view>
#include <vector>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/base/expected.h"

namespace kelvo::ai_sse {

namespace detail {
struct StreamState;
}

using ChatStreamEvents = std::vector<ai_types::ChatStreamEvent>;

// Every failure is AiError::Variant::Other carrying only the message; a failing line
// yields no events and leaves the parser as it was.
using StreamStep = Expected<ChatStreamEvents, ai_types::AiError>;

class ProviderStreamParser {
 public:
  // The kind is the configuration's provider type, else the provider id.
  ProviderStreamParser(std::string_view provider_id, const ai_types::ProviderConfig& config);
  ~ProviderStreamParser();
  ProviderStreamParser(ProviderStreamParser&&) noexcept;
  ProviderStreamParser& operator=(ProviderStreamParser&&) noexcept;

  // One line of the body without its line break; blanks around it do not
  // matter. Server-sent-event kinds read only "data: " lines; a "[DONE]"
  // payload runs finish(). An error the provider sends inside the stream
  // fails with the provider's message.
  StreamStep push_line(std::string_view line);

  // After the last line: hands out what is still gathered, the pending
  // chat-completions tool calls (in ascending index order), then the Gemini
  // grounding item. A tool call the reply cut off (an Anthropic tool block
  // that never ended, chat-completions calls pending when the model stopped
  // at its length limit) fails instead, once: what was gathered is dropped
  // either way, so a second call yields nothing.
  StreamStep finish();

 private:
  std::unique_ptr<detail::StreamState> state_;
};

}  // namespace kelvo::ai_sse
