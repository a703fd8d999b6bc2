#pragma once
// What one parser gathers across the lines of a turn, and the readers of the
// five formats, each taking one line's document off a cursor: it reads the
// whole document (failing as JsonCursor does) before it changes the state.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/ai_sse/provider_stream_parser.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"

namespace kelvo::ai_sse::detail {

struct StreamState;
using FormatReader = StreamStep (*)(JsonCursor& document, StreamState& state);
// The events of a line of a format's most common shape, read without a
// cursor; nothing for any other line, which `read` then reads. It neither
// fails nor changes the state.
using PlainLineReader = std::optional<ChatStreamEvents> (*)(std::string_view document);

struct StreamFormat {
  bool whole_line_is_document = false;  // newline-delimited JSON rather than "data: " lines
  std::string_view invalid_text = {};   // the start of the failure of a line that is not JSON
  FormatReader read = nullptr;          // none for a provider kind this parser does not know
  PlainLineReader read_plain = nullptr;
};

// The Anthropic tool-use block being streamed.
struct AnthropicToolBlock {
  std::string id;
  std::string name;
  std::string input;  // the input JSON text so far
};

// A chat-completions tool call gathered piece by piece.
struct PendingToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

// A reply asking for more distinct tool calls than any model makes in one
// turn is refused rather than gathered without bound.
inline constexpr std::size_t kMaxPendingToolCalls = 1024;

struct StreamState {
  StreamFormat format;
  std::optional<AnthropicToolBlock> anthropic_tool_block = {};
  // The Anthropic thinking block being streamed, in the form the Messages API
  // takes it back: {"type": "thinking", "thinking", "signature"}, or
  // {"type": "redacted_thinking", "data"}.
  std::optional<kelvo::Json> anthropic_thinking_block = {};
  std::map<std::uint32_t, PendingToolCall> pending_tool_calls = {};
  // The chat-completions reply stopped at its length limit: calls still
  // pending are cut off.
  bool stopped_at_length = false;
  kelvo::Json grounding_metadata = kelvo::Json::object();
  // Number the calls of a turn for the ids the providers leave out.
  std::uint32_t chat_completions_calls = 0;
  std::uint32_t gemini_calls = 0;
  std::uint32_t ollama_calls = 0;
};

StreamStep read_anthropic_event(JsonCursor& event, StreamState& state);
StreamStep read_chat_completions_chunk(JsonCursor& chunk, StreamState& state);
StreamStep read_responses_event(JsonCursor& event, StreamState& state);
StreamStep read_gemini_chunk(JsonCursor& chunk, StreamState& state);
std::optional<ChatStreamEvents> read_plain_gemini_chunk(std::string_view chunk);
StreamStep read_ollama_line(JsonCursor& line, StreamState& state);

// The pending chat-completions calls as tool calls, in ascending index order;
// a call without an id is named "openai-N", N its place among the turn's calls.
ChatStreamEvents take_pending_tool_calls(StreamState& state);
// The grounding item built from the merged metadata.
ai_types::ChatStreamEvent gemini_grounding_event(kelvo::Json metadata);

}  // namespace kelvo::ai_sse::detail
