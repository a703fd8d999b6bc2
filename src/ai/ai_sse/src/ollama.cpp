// Ollama chat streaming, one JSON document a line: text and complete tool
// calls as they come; the end of the body ends the turn.

#include "cursor_reading.h"
#include "json_lookup.h"
#include "stream_state.h"

namespace kelvo::ai_sse::detail {

namespace {

// Both members are optional so that a missing one can be told from one that was sent: a missing
// name drops the call, while missing arguments become an empty object.
struct OllamaToolCallFields {
  std::optional<std::string> name;
  std::optional<kelvo::Json> arguments;  // any value, null included
};
// The members of a line this reader looks at.
struct OllamaLineFields {
  std::optional<kelvo::Json> error;  // any value but null
  std::optional<std::string> content;
  std::optional<std::vector<OllamaToolCallFields>> tool_calls;
};

OllamaToolCallFields read_ollama_tool_call(JsonCursor& cursor) {
  OllamaToolCallFields call;
  each_member_of(cursor, [&](std::string_view key) {
    if (key != "function") return check_value(cursor);
    // A repeated "function" key starts over, so the last one counts and no name or arguments of an
    // earlier one are mixed into it.
    call = OllamaToolCallFields{};
    each_member_of(cursor, [&](std::string_view function_key) {
      if (function_key == "name")
        call.name = read_text(cursor);
      else if (function_key == "arguments")
        call.arguments = cursor.read_value();
      else
        check_value(cursor);
    });
  });
  return call;
}

OllamaLineFields read_ollama_fields(JsonCursor& cursor) {
  OllamaLineFields line;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "error") {
      kelvo::Json error = cursor.read_value();
      // A null error counts as none, and it also clears an error read earlier in the same line.
      line.error = error.is_null() ? std::nullopt : std::optional<kelvo::Json>(std::move(error));
    } else if (key == "message") {
      // A second "message" replaces the first as a whole: content from one and tool calls from the
      // other are not combined.
      line.content.reset();
      line.tool_calls.reset();
      each_member_of(cursor, [&](std::string_view message_key) {
        if (message_key == "content") {
          line.content = read_text(cursor);
        } else if (message_key == "tool_calls") {
          line.tool_calls.reset();
          std::vector<OllamaToolCallFields> calls;
          // The calls are gathered apart and kept only when each_element_of returns true;
          // otherwise tool_calls stays unset and the line yields no calls.
          if (each_element_of(cursor,
                              [&](std::size_t) { calls.push_back(read_ollama_tool_call(cursor)); }))
            line.tool_calls = std::move(calls);
        } else {
          check_value(cursor);
        }
      });
    } else {
      check_value(cursor);
    }
  });
  return line;
}

// An error wins over anything else in the line: its text or calls are not sent. Otherwise the text
// goes out ahead of the calls, which keep their order in the array.
StreamStep apply_ollama_line(OllamaLineFields line, StreamState& state) {
  // A failure after the success status comes as a line holding the error.
  if (line.error)
    return Unexpected(
        ai_types::AiError::other(provider_error_message(&*line.error, "Ollama request failed")));
  ChatStreamEvents events;
  if (line.content && !line.content->empty())
    events.push_back(ai_types::chat_event::Token{std::move(*line.content)});
  if (line.tool_calls) {
    for (OllamaToolCallFields& call : *line.tool_calls) {
      // Skipped before the counter moves, so a call without a name uses up no number.
      if (!call.name) continue;
      // The ids are made here from a counter kept in the stream's state, so calls on different
      // lines get different ids. With the counter at 2, the next call is "ollama-3".
      ++state.ollama_calls;
      events.push_back(ai_types::chat_event::ToolCall{
          "ollama-" + std::to_string(state.ollama_calls), std::move(*call.name),
          call.arguments ? std::move(*call.arguments) : kelvo::Json::object()});
    }
  }
  return events;
}

}  // namespace

StreamStep read_ollama_line(JsonCursor& cursor, StreamState& state) {
  // The line is read to its end before the state is touched: when the cursor throws, on a bad
  // value or on text after the document, ollama_calls has not moved.
  OllamaLineFields line = read_ollama_fields(cursor);
  cursor.expect_end();
  return apply_ollama_line(std::move(line), state);
}

}  // namespace kelvo::ai_sse::detail
