// OpenAI Responses API streaming: text deltas and web-search states as they
// come, a function call or reasoning item once its output item is done.

#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai::detail {

namespace {

ChatStreamEvents done_item(const kelvo::Json& item) {
  const kelvo::Json* type = member(item, "type");
  if (text_is(type, "function_call")) {
    const kelvo::Json* id = item.contains("call_id") ? member(item, "call_id") : member(item, "id");
    const std::string* arguments = text_of(member(item, "arguments"));
    return {chat_event::ToolCall{text_or_empty(id), text_or_empty(member(item, "name")),
                                 arguments_or_empty_object(arguments ? *arguments : "{}")}};
  }
  if (text_is(type, "reasoning")) return {chat_event::ProviderContext{item}};
  return {};
}

}  // namespace

StreamStep read_responses_event(const kelvo::Json& event, StreamState&) {
  const std::string* type = text_of(member(event, "type"));
  if (type == nullptr) return ChatStreamEvents{};
  if (*type == "response.output_text.delta") {
    if (const std::string* delta = text_of(member(event, "delta")))
      return ChatStreamEvents{chat_event::Token{*delta}};
    return ChatStreamEvents{};
  }
  if (*type == "response.web_search_call.in_progress" ||
      *type == "response.web_search_call.searching")
    return ChatStreamEvents{chat_event::Status{"searching"}};
  if (*type == "response.output_item.done") {
    const kelvo::Json* item = member(event, "item");
    return item != nullptr ? done_item(*item) : ChatStreamEvents{};
  }
  if (*type == "error" || *type == "response.failed") {
    const kelvo::Json* error =
        event.contains("error") ? member(event, "error") : pointer(event, "/response/error");
    return Unexpected(
        AiError::other(provider_error_message(error, "OpenAI Responses request failed")));
  }
  return ChatStreamEvents{};
}

}  // namespace kelvo::ai::detail
