// OpenAI-compatible chat-completions streaming: reasoning details and text as
// they come; tool calls gathered by index, piece by piece, until the end.

#include <algorithm>
#include <utility>
#include <vector>

#include "cursor_reading.h"
#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai_sse::detail {

namespace {

// The members of a chunk this reader looks at, each absent when the chunk
// lacks it or it has another type.
struct ChatToolCallFields {
  // A container also arrives as null, and tool_call_index turns null into 0, so a piece without a
  // usable index joins call 0.
  kelvo::Json index;  // null when absent
  std::optional<std::string> id, name, arguments;
};
struct ChatChunkFields {
  std::optional<kelvo::Json> error;  // any value but null
  bool has_choices = false;          // "choices" is a non-empty array
  bool has_delta = false;            // its first choice has a "delta" (null included)
  std::optional<std::string> finish_reason, content;
  std::optional<std::vector<kelvo::Json>> reasoning_details;
  std::optional<std::vector<ChatToolCallFields>> tool_calls;
};

ChatToolCallFields read_chat_tool_call(JsonCursor& cursor) {
  ChatToolCallFields call;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "index") {
      call.index = read_scalar(cursor);
    } else if (key == "id") {
      call.id = read_text(cursor);
    } else if (key == "function") {
      // A repeated "function" replaces the earlier one whole; without the resets, a name from the
      // first would survive a second that holds only arguments.
      call.name.reset();
      call.arguments.reset();
      each_member_of(cursor, [&](std::string_view function_key) {
        if (function_key == "name")
          call.name = read_text(cursor);
        else if (function_key == "arguments")
          call.arguments = read_text(cursor);
        else
          check_value(cursor);
      });
    } else {
      check_value(cursor);
    }
  });
  return call;
}

void read_chat_delta(JsonCursor& cursor, ChatChunkFields& chunk) {
  chunk.has_delta = true;
  // The same rule for a repeated "delta": a second one that is null or lacks a member must not
  // leave the first one's values behind.
  chunk.content.reset();
  chunk.reasoning_details.reset();
  chunk.tool_calls.reset();
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "content") {
      chunk.content = read_text(cursor);
    } else if (key == "reasoning_details") {
      // Cleared before reading, so that a later value that is not an array leaves nothing instead
      // of the earlier array.
      chunk.reasoning_details.reset();
      std::vector<kelvo::Json> details;
      if (each_element_of(cursor, [&](std::size_t) { details.push_back(cursor.read_value()); }))
        chunk.reasoning_details = std::move(details);
    } else if (key == "tool_calls") {
      chunk.tool_calls.reset();
      std::vector<ChatToolCallFields> calls;
      if (each_element_of(cursor,
                          [&](std::size_t) { calls.push_back(read_chat_tool_call(cursor)); }))
        chunk.tool_calls = std::move(calls);
    } else {
      check_value(cursor);
    }
  });
}

// Only the first choice counts; the others are checked and passed.
void read_chat_choice(JsonCursor& cursor, ChatChunkFields& chunk) {
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "delta")
      read_chat_delta(cursor, chunk);
    else if (key == "finish_reason")
      chunk.finish_reason = read_text(cursor);
    else
      check_value(cursor);
  });
}

ChatChunkFields read_chat_fields(JsonCursor& cursor) {
  ChatChunkFields chunk;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "error") {
      kelvo::Json error = cursor.read_value();
      // A null error counts as none and also clears one read earlier in the same chunk.
      chunk.error = error.is_null() ? std::nullopt : std::optional<kelvo::Json>(std::move(error));
    } else if (key == "choices") {
      // A repeated "choices" starts the chunk over, so an empty second array leaves has_choices
      // false. The error is a sibling member, not part of the choices, and is carried across the
      // reset.
      std::optional<kelvo::Json> error = std::move(chunk.error);
      chunk = ChatChunkFields{};
      chunk.error = std::move(error);
      each_element_of(cursor, [&](std::size_t index) {
        if (index > 0) return check_value(cursor);
        chunk.has_choices = true;
        read_chat_choice(cursor, chunk);
      });
    } else {
      check_value(cursor);
    }
  });
  return chunk;
}

// A non-negative integer index reduced to its low 32 bits; any other counts as 0.
std::uint32_t tool_call_index(const kelvo::Json& index) {
  // The cast wraps, so 4294967297 shares index 1 with a plain 1. A negative number, a fraction,
  // text or null falls through to 0.
  if (index.is_number_unsigned()) return static_cast<std::uint32_t>(index.get<std::uint64_t>());
  if (index.is_number_integer() && index.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(index.get<std::int64_t>());
  return 0;
}

// Checked before anything is gathered, so a refused line changes nothing.
bool exceeds_the_cap(const std::vector<ChatToolCallFields>& tool_calls, const StreamState& state) {
  // Collects the indexes that would open a new entry. With 0 and 1 pending, pieces for 1, 2 and 2
  // add only index 2, for a total of 3.
  std::vector<std::uint32_t> added;
  for (const ChatToolCallFields& call : tool_calls) {
    const std::uint32_t index = tool_call_index(call.index);
    if (!state.pending_tool_calls.contains(index)) added.push_back(index);
  }
  // std::unique drops only neighbouring duplicates, so the indexes must be sorted first.
  std::sort(added.begin(), added.end());
  const auto distinct = std::unique(added.begin(), added.end()) - added.begin();
  // Reaching the cap exactly is allowed; only going past it is refused.
  return state.pending_tool_calls.size() + static_cast<std::size_t>(distinct) >
         kMaxPendingToolCalls;
}

void gather(ChatToolCallFields& call, StreamState& state) {
  // The first piece for an index creates its entry and later ones find it. A later id or name
  // replaces the earlier one, while arguments are appended: the pieces {"a" and :1} become
  // {"a":1}. A piece lacking a member leaves that part as it was.
  PendingToolCall& pending = state.pending_tool_calls[tool_call_index(call.index)];
  if (call.id) pending.id = std::move(*call.id);
  if (call.name) pending.name = std::move(*call.name);
  if (call.arguments) pending.arguments += *call.arguments;
}

StreamStep apply_chat_chunk(ChatChunkFields chunk, StreamState& state) {
  // OpenRouter and other compatible servers report a failure that comes
  // after the success status as a chunk with an "error" member.
  if (chunk.error)
    return Unexpected(ai_types::AiError::other(
        provider_error_message(&*chunk.error, "OpenAI-compatible request failed")));
  // Tested after the error, since a chunk that reports a failure may have no choices.
  if (!chunk.has_choices) return ChatStreamEvents{};
  if (chunk.tool_calls && exceeds_the_cap(*chunk.tool_calls, state))
    return Unexpected(ai_types::AiError::other("more than " + std::to_string(kMaxPendingToolCalls) +
                                               " tool calls in one reply"));
  // Recorded before the delta test, because the choice that ends the reply may carry a finish
  // reason without a delta. Nothing here clears the flag again, so later chunks cannot undo it.
  if (chunk.finish_reason == "length") state.stopped_at_length = true;
  if (!chunk.has_delta) return ChatStreamEvents{};

  // Within one chunk, reasoning items go out before the text. Tool call pieces yield no event
  // here: they wait in the state until take_pending_tool_calls.
  ChatStreamEvents events;
  if (chunk.reasoning_details)
    for (kelvo::Json& item : *chunk.reasoning_details)
      events.push_back(ai_types::chat_event::ProviderContext{std::move(item)});
  if (chunk.content && !chunk.content->empty())
    events.push_back(ai_types::chat_event::Token{std::move(*chunk.content)});
  if (chunk.tool_calls)
    for (ChatToolCallFields& call : *chunk.tool_calls) gather(call, state);
  return events;
}

}  // namespace

// Reads the whole line into fields first and touches the state only in apply_chat_chunk, so
// malformed JSON or trailing content is refused before anything is gathered.
StreamStep read_chat_completions_chunk(JsonCursor& cursor, StreamState& state) {
  ChatChunkFields chunk = read_chat_fields(cursor);
  cursor.expect_end();
  return apply_chat_chunk(std::move(chunk), state);
}

ChatStreamEvents take_pending_tool_calls(StreamState& state) {
  ChatStreamEvents events;
  // The exchange empties the pending map before the loop, so a second call finds nothing to hand
  // out again.
  for (auto& [index, call] : std::exchange(state.pending_tool_calls, {})) {
    // Counts calls that bring their own id too, so a made-up number reflects the position in the
    // reply: from a count of 0, a first call with an id and a second without give the second
    // "openai-2". The count lives in the state, so numbering continues if calls are taken more
    // than once.
    ++state.chat_completions_calls;
    if (call.id.empty()) call.id = "openai-" + std::to_string(state.chat_completions_calls);
    events.push_back(ai_types::chat_event::ToolCall{std::move(call.id), std::move(call.name),
                                                    arguments_or_empty_object(call.arguments)});
  }
  return events;
}

}  // namespace kelvo::ai_sse::detail
