/*
 * Translates one line of an agent's output into chat events. Text that isn't JSON passes through
 * as a token; a JSON object is first checked for a top-level error and then goes to the reader for
 * the agent's engine, which returns tokens, an error or nothing for shapes it doesn't know. The
 * caller owns `streamed_text` and must pass the same flag for the lines of one run, in order,
 * since the claude reader uses it to avoid giving a reply twice.
 */
#include "cli_stream_lines.h"

#include <optional>
#include <string>

#include "kelvo/ai_cli/cli_agents.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/utf8.h"

namespace kelvo::ai_cli {

namespace {

using Payloads = std::vector<ai_types::ChatStreamEventPayload>;

// The value at `key` of an object; null for anything else.
const kelvo::Json* member(const kelvo::Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

// A missing key, a non-object and a non-string all give null, so lookups can be nested without
// checks between them. The pointer leads into the parsed line and is good while that value lives.
const std::string* text_at(const kelvo::Json* value, std::string_view key) {
  const kelvo::Json* found = member(value, key);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// Deeper lines than the cursor keeps read as plain text: bounded work for
// any line an agent prints.
std::optional<kelvo::Json> parsed(std::string_view text) {
  try {
    JsonCursor cursor(text, /*with_position=*/false);
    kelvo::Json value = cursor.read_value();
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure&) {
    return std::nullopt;
  }
}

// "error", or only when that key is absent, "result"."error": a non-empty text.
const std::string* top_level_error(const kelvo::Json& line) {
  // A null counts as present: {"error": null, "result": {"error": "x"}} yields no error.
  const kelvo::Json* error = member(&line, "error");
  if (error == nullptr) error = member(member(&line, "result"), "error");
  if (error == nullptr || !error->is_string()) return nullptr;
  const auto* text = error->get_ptr<const std::string*>();
  return text->empty() ? nullptr : text;
}

// A reply can arrive twice, first as text deltas and then whole in an "assistant" line. The first
// delta sets the flag, which silences the whole copy; "message_start" clears it, or a later
// message that comes without deltas would be lost.
Payloads claude_events(const kelvo::Json& line, bool& streamed_text) {
  const std::string* type = text_at(&line, "type");
  if (type == nullptr) return {};
  if (*type == "stream_event") {
    const kelvo::Json* event = member(&line, "event");
    const std::string* event_type = text_at(event, "type");
    if (event_type == nullptr) return {};
    if (*event_type == "message_start") {
      streamed_text = false;
      return {};
    }
    if (*event_type != "content_block_delta") return {};
    const kelvo::Json* delta = member(event, "delta");
    const std::string* delta_type = text_at(delta, "type");
    const std::string* text = text_at(delta, "text");
    if (delta_type == nullptr || *delta_type != "text_delta" || text == nullptr) return {};
    streamed_text = true;
    return {ai_types::chat_event::Token{*text}};
  }
  if (*type == "assistant") {
    // A line that carries an "error" key gives no tokens, so its text isn't shown as part of the
    // reply.
    if (streamed_text || member(&line, "error") != nullptr) return {};
    const kelvo::Json* content = member(member(&line, "message"), "content");
    if (content == nullptr || !content->is_array()) return {};
    Payloads tokens;
    for (const auto& block : *content) {
      const std::string* block_type = text_at(&block, "type");
      const std::string* text = text_at(&block, "text");
      if (block_type != nullptr && *block_type == "text" && text != nullptr)
        tokens.emplace_back(ai_types::chat_event::Token{*text});
    }
    return tokens;
  }
  if (*type == "result") {
    const kelvo::Json* is_error = member(&line, "is_error");
    if (is_error == nullptr || !is_error->is_boolean() || !is_error->get<bool>()) return {};
    const std::string* result = text_at(&line, "result");
    // An empty "result" falls through to "subtype", and the fixed text is used when that is no
    // string either.
    if (result != nullptr && !result->empty()) return {ai_types::chat_event::Error{*result}};
    if (const std::string* subtype = text_at(&line, "subtype"))
      return {ai_types::chat_event::Error{*subtype}};
    return {ai_types::chat_event::Error{"Claude Code reported an error"}};
  }
  return {};
}

// Shapes are tried in order and the first match wins: {"token": "a", "text": "b"} gives just "a".
// A "candidates" array ends the search even if it holds no text, so "choices" is then not looked
// at.
Payloads google_events(const kelvo::Json& line) {
  if (const std::string* text = text_at(member(&line, "step_update"), "text_delta"))
    return {ai_types::chat_event::Token{*text}};
  for (const char* key : {"token", "delta", "text"})
    if (const std::string* text = text_at(&line, key)) return {ai_types::chat_event::Token{*text}};
  if (const kelvo::Json* candidates = member(&line, "candidates");
      candidates != nullptr && candidates->is_array()) {
    Payloads tokens;
    for (const auto& candidate : *candidates) {
      const kelvo::Json* parts = member(member(&candidate, "content"), "parts");
      if (parts == nullptr || !parts->is_array()) continue;
      for (const auto& part : *parts)
        if (const std::string* text = text_at(&part, "text"))
          tokens.emplace_back(ai_types::chat_event::Token{*text});
    }
    return tokens;
  }
  if (const kelvo::Json* choices = member(&line, "choices");
      choices != nullptr && choices->is_array()) {
    Payloads tokens;
    for (const auto& choice : *choices)
      if (const std::string* text = text_at(member(&choice, "delta"), "content"))
        tokens.emplace_back(ai_types::chat_event::Token{*text});
    return tokens;
  }
  return {};
}

// Nested text goes before flat text, and one line gives at most one token: {"delta": {"content":
// "a"}, "content": "b"} gives "a".
Payloads openai_events(const kelvo::Json& line) {
  if (const std::string* text = text_at(member(&line, "delta"), "content"))
    return {ai_types::chat_event::Token{*text}};
  if (const std::string* text = text_at(member(member(&line, "event"), "delta"), "content"))
    return {ai_types::chat_event::Token{*text}};
  for (const char* key : {"content", "token"})
    if (const std::string* text = text_at(&line, key)) return {ai_types::chat_event::Token{*text}};
  return {};
}

// The first key present decides, even if its value is no text: {"token": 1, "text": "a"} gives
// nothing here, while google_events would go on to "a".
Payloads generic_events(const kelvo::Json& line) {
  for (const char* key : {"token", "content", "text"}) {
    const kelvo::Json* value = member(&line, key);
    if (value == nullptr) continue;
    if (!value->is_string()) return {};
    return {ai_types::chat_event::Token{value->get<std::string>()}};
  }
  return {};
}

}  // namespace

std::vector<ai_types::ChatStreamEventPayload> parse_cli_stream_line_stateful(
    std::string_view agent_name, std::string_view line, bool& streamed_text) {
  const std::string_view trimmed = utf8::trim_white_space(line);
  if (trimmed.empty()) return {};
  const auto value = parsed(trimmed);
  // The untrimmed line is passed on with a line break added, so plain output keeps its indentation
  // and its lines stay apart.
  if (!value) return {ai_types::chat_event::Token{std::string(line) + "\n"}};
  // Valid JSON that is no object, such as a bare 42 or an array, is dropped and not shown as text.
  if (!value->is_object()) return {};

  const std::string engine = normalize_engine(agent_name);
  const std::string* type = text_at(&*value, "type");
  // An error on a claude "assistant" line raises no event here, and claude_events drops that line
  // as well; a "result" line with "is_error" true is what reports the failure.
  const bool claude_assistant = engine == "claude" && type != nullptr && *type == "assistant";
  if (const std::string* error = top_level_error(*value); error != nullptr && !claude_assistant)
    return {ai_types::chat_event::Error{*error}};

  if (engine == "claude") return claude_events(*value, streamed_text);
  if (engine == "google") return google_events(*value);
  if (engine == "openai") return openai_events(*value);
  return generic_events(*value);
}

}  // namespace kelvo::ai_cli
