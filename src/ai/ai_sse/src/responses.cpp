// OpenAI Responses API streaming: text deltas and web-search states as they
// come, a function call or reasoning item once its output item is done.

#include "cursor_reading.h"
#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai_sse::detail {

namespace {

ChatStreamEvents done_item(const kelvo::Json& item) {
  const kelvo::Json* type = member(item, "type");
  if (text_is(type, "function_call")) {
    const kelvo::Json* id = item.contains("call_id") ? member(item, "call_id") : member(item, "id");
    const std::string* arguments = text_of(member(item, "arguments"));
    return {
        ai_types::chat_event::ToolCall{text_or_empty(id), text_or_empty(member(item, "name")),
                                       arguments_or_empty_object(arguments ? *arguments : "{}")}};
  }
  if (text_is(type, "reasoning")) return {ai_types::chat_event::ProviderContext{item}};
  return {};
}

// The members of an event this reader looks at. "item" and the errors are
// kept whole: they come once or twice a reply, and a reasoning item goes on
// as it came.
struct ResponsesEventFields {
  std::optional<std::string> type, delta;
  std::optional<kelvo::Json> item, error, response_error;
};

ResponsesEventFields read_responses_fields(JsonCursor& cursor) {
  ResponsesEventFields event;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "type") {
      event.type = read_text(cursor);
    } else if (key == "delta") {
      event.delta = read_text(cursor);
    } else if (key == "item") {
      event.item = cursor.read_value();
    } else if (key == "error") {
      event.error = cursor.read_value();
    } else if (key == "response") {
      // A finished or failed response carries its whole output: only its
      // error is taken.
      event.response_error.reset();
      each_member_of(cursor, [&](std::string_view response_key) {
        if (response_key == "error")
          event.response_error = cursor.read_value();
        else
          check_value(cursor);
      });
    } else {
      check_value(cursor);
    }
  });
  return event;
}

StreamStep apply_responses_event(ResponsesEventFields event) {
  if (!event.type) return ChatStreamEvents{};
  const std::string& type = *event.type;
  if (type == "response.output_text.delta") {
    if (event.delta) return ChatStreamEvents{ai_types::chat_event::Token{std::move(*event.delta)}};
    return ChatStreamEvents{};
  }
  if (type == "response.web_search_call.in_progress" ||
      type == "response.web_search_call.searching")
    return ChatStreamEvents{ai_types::chat_event::Status{"searching"}};
  if (type == "response.output_item.done")
    return event.item ? done_item(*event.item) : ChatStreamEvents{};
  if (type == "error" || type == "response.failed") {
    const std::optional<kelvo::Json>& error = event.error ? event.error : event.response_error;
    return Unexpected(ai_types::AiError::other(
        provider_error_message(error ? &*error : nullptr, "OpenAI Responses request failed")));
  }
  return ChatStreamEvents{};
}

}  // namespace

StreamStep read_responses_event(JsonCursor& cursor, StreamState&) {
  ResponsesEventFields event = read_responses_fields(cursor);
  cursor.expect_end();
  return apply_responses_event(std::move(event));
}

}  // namespace kelvo::ai_sse::detail
