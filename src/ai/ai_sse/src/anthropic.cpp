// Anthropic Messages streaming: text deltas as they come, a tool call once its
// block ends, the in-stream "error" event as the failure.

#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai::detail {

StreamStep read_anthropic_event(const kelvo::Json& event, StreamState& state) {
  const std::string* type = text_of(member(event, "type"));
  if (type == nullptr) return ChatStreamEvents{};
  if (*type == "content_block_start") {
    // Text, thinking and server tool blocks change nothing; a new tool block
    // replaces one that never ended.
    const kelvo::Json* block = member(event, "content_block");
    if (text_is(member(block, "type"), "tool_use"))
      state.anthropic_tool_block = {text_or_empty(member(block, "id")),
                                    text_or_empty(member(block, "name")), ""};
    return ChatStreamEvents{};
  }
  if (*type == "content_block_delta") {
    const kelvo::Json* delta = member(event, "delta");
    const kelvo::Json* delta_type = member(delta, "type");
    if (text_is(delta_type, "text_delta")) {
      if (const std::string* text = text_of(member(delta, "text")))
        return ChatStreamEvents{chat_event::Token{*text}};
    } else if (text_is(delta_type, "input_json_delta") && state.anthropic_tool_block) {
      if (const std::string* piece = text_of(member(delta, "partial_json")))
        state.anthropic_tool_block->input += *piece;
    }
    return ChatStreamEvents{};
  }
  if (*type == "content_block_stop") {
    if (!state.anthropic_tool_block) return ChatStreamEvents{};
    AnthropicToolBlock block = std::move(*state.anthropic_tool_block);
    state.anthropic_tool_block.reset();
    return ChatStreamEvents{chat_event::ToolCall{std::move(block.id), std::move(block.name),
                                                 arguments_or_empty_object(block.input)}};
  }
  if (*type == "error") {
    const std::string* message = text_of(pointer(event, "/error/message"));
    return Unexpected(AppError::other(message ? *message : "Anthropic request failed"));
  }
  return ChatStreamEvents{};
}

}  // namespace kelvo::ai::detail
