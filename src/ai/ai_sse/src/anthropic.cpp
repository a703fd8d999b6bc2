// Anthropic Messages streaming: text deltas as they come, a tool call once its
// block ends, a signed or redacted thinking block as provider context once it
// ends (with thinking on, the API wants it back before the tool calls it led
// to), the in-stream "error" event as the failure.

#include <utility>

#include "cursor_reading.h"
#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai_sse::detail {

namespace {

// The members of an event this reader looks at; each is absent when the
// event lacks it or it is not text.
struct AnthropicBlockFields {
  std::optional<std::string> type, id, name, thinking, signature, data;
};
struct AnthropicDeltaFields {
  std::optional<std::string> type, text, partial_json, thinking, signature;
};
struct AnthropicEventFields {
  std::optional<std::string> type;
  AnthropicBlockFields content_block;
  AnthropicDeltaFields delta;
  std::optional<std::string> error_message;
};

AnthropicBlockFields read_anthropic_block(JsonCursor& cursor) {
  AnthropicBlockFields block;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "type")
      block.type = read_text(cursor);
    else if (key == "id")
      block.id = read_text(cursor);
    else if (key == "name")
      block.name = read_text(cursor);
    else if (key == "thinking")
      block.thinking = read_text(cursor);
    else if (key == "signature")
      block.signature = read_text(cursor);
    else if (key == "data")
      block.data = read_text(cursor);
    else
      check_value(cursor);
  });
  return block;
}

AnthropicDeltaFields read_anthropic_delta(JsonCursor& cursor) {
  AnthropicDeltaFields delta;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "type")
      delta.type = read_text(cursor);
    else if (key == "text")
      delta.text = read_text(cursor);
    else if (key == "partial_json")
      delta.partial_json = read_text(cursor);
    else if (key == "thinking")
      delta.thinking = read_text(cursor);
    else if (key == "signature")
      delta.signature = read_text(cursor);
    else
      check_value(cursor);
  });
  return delta;
}

AnthropicEventFields read_anthropic_fields(JsonCursor& cursor) {
  AnthropicEventFields event;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "type") {
      event.type = read_text(cursor);
    } else if (key == "content_block") {
      event.content_block = read_anthropic_block(cursor);
    } else if (key == "delta") {
      event.delta = read_anthropic_delta(cursor);
    } else if (key == "error") {
      event.error_message.reset();
      each_member_of(cursor, [&](std::string_view error_key) {
        if (error_key == "message")
          event.error_message = read_text(cursor);
        else
          check_value(cursor);
      });
    } else {
      check_value(cursor);
    }
  });
  return event;
}

// The item a thinking block starts, or nothing for another block.
std::optional<kelvo::Json> thinking_block_start(const AnthropicBlockFields& block) {
  if (block.type == "thinking")
    return kelvo::Json{{"type", "thinking"},
                       {"thinking", block.thinking.value_or("")},
                       {"signature", block.signature.value_or("")}};
  if (block.type == "redacted_thinking" && block.data)
    return kelvo::Json{{"type", "redacted_thinking"}, {"data", *block.data}};
  return std::nullopt;
}

// Thinking without a signature cannot be sent back, so it is not kept.
bool replayable(const kelvo::Json& thinking_block) {
  const auto signature = thinking_block.find("signature");
  return signature == thinking_block.end() || !signature->get_ref<const std::string&>().empty();
}

StreamStep apply_anthropic_event(AnthropicEventFields event, StreamState& state) {
  if (!event.type) return ChatStreamEvents{};
  const std::string& type = *event.type;
  if (type == "content_block_start") {
    // Text and server tool blocks change nothing; a new tool or thinking
    // block replaces one that never ended.
    const AnthropicBlockFields& block = event.content_block;
    state.anthropic_thinking_block = thinking_block_start(block);
    if (block.type == "tool_use")
      state.anthropic_tool_block = {block.id.value_or(""), block.name.value_or(""), ""};
    return ChatStreamEvents{};
  }
  if (type == "content_block_delta") {
    AnthropicDeltaFields& delta = event.delta;
    if (delta.type == "text_delta") {
      if (delta.text) return ChatStreamEvents{ai_types::chat_event::Token{std::move(*delta.text)}};
    } else if (delta.type == "input_json_delta" && state.anthropic_tool_block) {
      if (delta.partial_json) state.anthropic_tool_block->input += *delta.partial_json;
    } else if (state.anthropic_thinking_block) {
      kelvo::Json& thinking = *state.anthropic_thinking_block;
      if (delta.type == "thinking_delta" && thinking.contains("thinking")) {
        if (delta.thinking) thinking["thinking"].get_ref<std::string&>() += *delta.thinking;
      } else if (delta.type == "signature_delta" && thinking.contains("signature")) {
        if (delta.signature) thinking["signature"].get_ref<std::string&>() += *delta.signature;
      }
    }
    return ChatStreamEvents{};
  }
  if (type == "content_block_stop") {
    if (auto thinking = std::exchange(state.anthropic_thinking_block, std::nullopt)) {
      if (!replayable(*thinking)) return ChatStreamEvents{};
      return ChatStreamEvents{ai_types::chat_event::ProviderContext{std::move(*thinking)}};
    }
    if (!state.anthropic_tool_block) return ChatStreamEvents{};
    AnthropicToolBlock block = std::move(*state.anthropic_tool_block);
    state.anthropic_tool_block.reset();
    return ChatStreamEvents{ai_types::chat_event::ToolCall{
        std::move(block.id), std::move(block.name), arguments_or_empty_object(block.input)}};
  }
  if (type == "error")
    return Unexpected(
        ai_types::AiError::other(event.error_message.value_or("Anthropic request failed")));
  return ChatStreamEvents{};
}

}  // namespace

StreamStep read_anthropic_event(JsonCursor& cursor, StreamState& state) {
  AnthropicEventFields event = read_anthropic_fields(cursor);
  cursor.expect_end();
  return apply_anthropic_event(std::move(event), state);
}

}  // namespace kelvo::ai_sse::detail
