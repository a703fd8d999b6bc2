// Ollama chat streaming, one JSON document a line: text and complete tool
// calls as they come; the end of the body ends the turn.

#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai::detail {

StreamStep read_ollama_line(const kelvo::Json& line, StreamState& state) {
  // A failure after the success status comes as a line holding the error.
  if (const kelvo::Json* error = member(line, "error"); error != nullptr && !error->is_null())
    return Unexpected(AiError::other(provider_error_message(error, "Ollama request failed")));
  ChatStreamEvents events;
  if (const std::string* content = text_of(pointer(line, "/message/content"));
      content && !content->empty())
    events.push_back(chat_event::Token{*content});
  if (const kelvo::Json* calls = pointer(line, "/message/tool_calls");
      calls != nullptr && calls->is_array()) {
    for (const kelvo::Json& call : *calls) {
      const std::string* name = text_of(pointer(call, "/function/name"));
      if (name == nullptr) continue;
      ++state.ollama_calls;
      const kelvo::Json* arguments = pointer(call, "/function/arguments");
      events.push_back(chat_event::ToolCall{"ollama-" + std::to_string(state.ollama_calls), *name,
                                            arguments ? *arguments : kelvo::Json::object()});
    }
  }
  return events;
}

}  // namespace kelvo::ai::detail
