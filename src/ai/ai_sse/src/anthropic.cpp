// Anthropic Messages streaming: text deltas as they come, a tool call once its
// block ends, a signed or redacted thinking block as provider context once it
// ends (with thinking on, the API wants it back before the tool calls it led
// to), the in-stream "error" event as the failure.

#include <utility>

#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai::detail {

namespace {

// The item a thinking block starts, or nothing for another block.
std::optional<kelvo::Json> thinking_block_start(const kelvo::Json* block) {
  const kelvo::Json* type = member(block, "type");
  if (text_is(type, "thinking"))
    return kelvo::Json{{"type", "thinking"},
                       {"thinking", text_or_empty(member(block, "thinking"))},
                       {"signature", text_or_empty(member(block, "signature"))}};
  if (text_is(type, "redacted_thinking"))
    if (const std::string* data = text_of(member(block, "data")))
      return kelvo::Json{{"type", "redacted_thinking"}, {"data", *data}};
  return std::nullopt;
}

// Thinking without a signature cannot be sent back, so it is not kept.
bool replayable(const kelvo::Json& thinking_block) {
  const auto signature = thinking_block.find("signature");
  return signature == thinking_block.end() || !signature->get_ref<const std::string&>().empty();
}

}  // namespace

StreamStep read_anthropic_event(const kelvo::Json& event, StreamState& state) {
  const std::string* type = text_of(member(event, "type"));
  if (type == nullptr) return ChatStreamEvents{};
  if (*type == "content_block_start") {
    // Text and server tool blocks change nothing; a new tool or thinking
    // block replaces one that never ended.
    const kelvo::Json* block = member(event, "content_block");
    state.anthropic_thinking_block = thinking_block_start(block);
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
    } else if (state.anthropic_thinking_block) {
      kelvo::Json& thinking = *state.anthropic_thinking_block;
      if (text_is(delta_type, "thinking_delta") && thinking.contains("thinking")) {
        if (const std::string* piece = text_of(member(delta, "thinking")))
          thinking["thinking"].get_ref<std::string&>() += *piece;
      } else if (text_is(delta_type, "signature_delta") && thinking.contains("signature")) {
        if (const std::string* piece = text_of(member(delta, "signature")))
          thinking["signature"].get_ref<std::string&>() += *piece;
      }
    }
    return ChatStreamEvents{};
  }
  if (*type == "content_block_stop") {
    if (auto thinking = std::exchange(state.anthropic_thinking_block, std::nullopt)) {
      if (!replayable(*thinking)) return ChatStreamEvents{};
      return ChatStreamEvents{chat_event::ProviderContext{std::move(*thinking)}};
    }
    if (!state.anthropic_tool_block) return ChatStreamEvents{};
    AnthropicToolBlock block = std::move(*state.anthropic_tool_block);
    state.anthropic_tool_block.reset();
    return ChatStreamEvents{chat_event::ToolCall{std::move(block.id), std::move(block.name),
                                                 arguments_or_empty_object(block.input)}};
  }
  if (*type == "error") {
    const std::string* message = text_of(pointer(event, "/error/message"));
    return Unexpected(AiError::other(message ? *message : "Anthropic request failed"));
  }
  return ChatStreamEvents{};
}

}  // namespace kelvo::ai::detail
