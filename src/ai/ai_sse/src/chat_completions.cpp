// OpenAI-compatible chat-completions streaming: reasoning details and text as
// they come; tool calls gathered by index, piece by piece, until the end.

#include <algorithm>
#include <utility>
#include <vector>

#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai::detail {

namespace {

// A non-negative integer index reduced to its low 32 bits; any other counts as 0.
std::uint32_t tool_call_index(const kelvo::Json* index) {
  if (index == nullptr) return 0;
  if (index->is_number_unsigned()) return static_cast<std::uint32_t>(index->get<std::uint64_t>());
  if (index->is_number_integer() && index->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(index->get<std::int64_t>());
  return 0;
}

// Checked before anything is gathered, so a refused line changes nothing.
bool exceeds_the_cap(const kelvo::Json& tool_calls, const StreamState& state) {
  std::vector<std::uint32_t> added;
  for (const kelvo::Json& call : tool_calls) {
    const std::uint32_t index = tool_call_index(member(call, "index"));
    if (!state.pending_tool_calls.contains(index)) added.push_back(index);
  }
  std::sort(added.begin(), added.end());
  const auto distinct = std::unique(added.begin(), added.end()) - added.begin();
  return state.pending_tool_calls.size() + static_cast<std::size_t>(distinct) >
         kMaxPendingToolCalls;
}

void gather(const kelvo::Json& call, StreamState& state) {
  PendingToolCall& pending = state.pending_tool_calls[tool_call_index(member(call, "index"))];
  if (const std::string* id = text_of(member(call, "id"))) pending.id = *id;
  const kelvo::Json* function = member(call, "function");
  if (const std::string* name = text_of(member(function, "name"))) pending.name = *name;
  if (const std::string* piece = text_of(member(function, "arguments")))
    pending.arguments += *piece;
}

}  // namespace

StreamStep read_chat_completions_chunk(const kelvo::Json& chunk, StreamState& state) {
  // OpenRouter and other compatible servers report a failure that comes
  // after the success status as a chunk with an "error" member.
  if (const kelvo::Json* error = member(chunk, "error"); error != nullptr && !error->is_null())
    return Unexpected(
        AiError::other(provider_error_message(error, "OpenAI-compatible request failed")));
  const kelvo::Json* choices = member(chunk, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return ChatStreamEvents{};
  const kelvo::Json& choice = choices->front();
  const kelvo::Json* delta = member(choice, "delta");
  const kelvo::Json* tool_calls = member(delta, "tool_calls");
  if (tool_calls != nullptr && tool_calls->is_array() && exceeds_the_cap(*tool_calls, state))
    return Unexpected(AiError::other("more than " + std::to_string(kMaxPendingToolCalls) +
                                     " tool calls in one reply"));
  if (text_is(member(choice, "finish_reason"), "length")) state.stopped_at_length = true;
  if (delta == nullptr) return ChatStreamEvents{};

  ChatStreamEvents events;
  if (const kelvo::Json* details = member(delta, "reasoning_details");
      details != nullptr && details->is_array())
    for (const kelvo::Json& item : *details) events.push_back(chat_event::ProviderContext{item});
  if (const std::string* content = text_of(member(delta, "content")); content && !content->empty())
    events.push_back(chat_event::Token{*content});
  if (tool_calls != nullptr && tool_calls->is_array())
    for (const kelvo::Json& call : *tool_calls) gather(call, state);
  return events;
}

ChatStreamEvents take_pending_tool_calls(StreamState& state) {
  ChatStreamEvents events;
  for (auto& [index, call] : std::exchange(state.pending_tool_calls, {})) {
    ++state.chat_completions_calls;
    if (call.id.empty()) call.id = "openai-" + std::to_string(state.chat_completions_calls);
    events.push_back(chat_event::ToolCall{std::move(call.id), std::move(call.name),
                                          arguments_or_empty_object(call.arguments)});
  }
  return events;
}

}  // namespace kelvo::ai::detail
