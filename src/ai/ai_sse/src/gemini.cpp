// Google Gemini streaming: the parts of the first candidate as they come, each
// also kept whole as a provider item; grounding metadata merged until the end.

#include "cursor_reading.h"
#include "json_lookup.h"
#include "kelvo/ai_types/grounding.h"
#include "kelvo/base/web_url.h"
#include "stream_state.h"

namespace kelvo::ai::detail {

namespace {

chat_event::ProviderContext part_item(kelvo::Json part) {
  kelvo::Json item = kelvo::Json::object();
  item["geminiPart"] = std::move(part);
  return {std::move(item)};
}

// A web address the front end may show as a citation and open.
bool is_citable(const std::string& uri) {
  const auto url = parse_web_url(uri);
  return url && url->is_web() && !url->host.empty() && url->username.empty() &&
         url->password.empty();
}

// The members of a chunk this reader looks at: the first candidate's parts
// and grounding, kept whole (each part goes on as an item as it came).
struct GeminiChunkFields {
  std::optional<kelvo::Json> error;  // any value but null
  kelvo::Json parts;                 // null unless an array came
  kelvo::Json grounding_metadata;    // null unless an object came
};

void read_gemini_candidate(JsonCursor& cursor, GeminiChunkFields& chunk) {
  chunk.parts = nullptr;
  chunk.grounding_metadata = nullptr;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "content") {
      chunk.parts = nullptr;
      each_member_of(cursor, [&](std::string_view content_key) {
        if (content_key == "parts")
          chunk.parts = cursor.read_value();
        else
          check_value(cursor);
      });
    } else if (key == "groundingMetadata") {
      chunk.grounding_metadata = cursor.read_value();
    } else {
      check_value(cursor);
    }
  });
}

GeminiChunkFields read_gemini_fields(JsonCursor& cursor) {
  GeminiChunkFields chunk;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "error") {
      kelvo::Json error = cursor.read_value();
      chunk.error = error.is_null() ? std::nullopt : std::optional<kelvo::Json>(std::move(error));
    } else if (key == "candidates") {
      // The first candidate: element 0 of an array, or the member named "0"
      // of an object, as a JSON Pointer step finds it.
      chunk.parts = nullptr;
      chunk.grounding_metadata = nullptr;
      if (cursor.peek() == '{') {
        cursor.each_member([&](std::string_view candidate_key) {
          if (candidate_key == "0")
            read_gemini_candidate(cursor, chunk);
          else
            check_value(cursor);
        });
      } else {
        each_element_of(cursor, [&](std::size_t index) {
          if (index == 0)
            read_gemini_candidate(cursor, chunk);
          else
            check_value(cursor);
        });
      }
    } else {
      check_value(cursor);
    }
  });
  return chunk;
}

StreamStep apply_gemini_chunk(GeminiChunkFields chunk, StreamState& state) {
  // A failure after the success status comes as a chunk holding the error.
  if (chunk.error)
    return Unexpected(
        AiError::other(provider_error_message(&*chunk.error, "Gemini request failed")));
  ChatStreamEvents events;
  if (chunk.parts.is_array()) {
    for (kelvo::Json& part : chunk.parts) {
      // Thought summaries travel on as items only, never as answer text.
      if (const kelvo::Json* thought = member(part, "thought");
          thought != nullptr && thought->is_boolean() && thought->get<bool>()) {
        events.push_back(part_item(std::move(part)));
        continue;
      }
      if (const std::string* text = text_of(member(part, "text"))) {
        if (!text->empty()) events.push_back(chat_event::Token{*text});
      } else if (const kelvo::Json* call = member(part, "functionCall")) {
        ++state.gemini_calls;
        const std::string* id = text_of(member(call, "id"));
        const kelvo::Json* args = member(call, "args");
        events.push_back(chat_event::ToolCall{
            id ? *id : "gemini-" + std::to_string(state.gemini_calls),
            text_or_empty(member(call, "name")), args ? *args : kelvo::Json::object()});
      }
      events.push_back(part_item(std::move(part)));
    }
  }
  if (chunk.grounding_metadata.is_object())
    for (auto& [key, value] : chunk.grounding_metadata.items())
      state.grounding_metadata[key] = std::move(value);
  return events;
}

}  // namespace

StreamStep read_gemini_chunk(JsonCursor& cursor, StreamState& state) {
  GeminiChunkFields chunk = read_gemini_fields(cursor);
  cursor.expect_end();
  return apply_gemini_chunk(std::move(chunk), state);
}

ChatStreamEvent gemini_grounding_event(kelvo::Json metadata) {
  GeminiGrounding display;
  if (const kelvo::Json* chunks = member(metadata, "groundingChunks");
      chunks != nullptr && chunks->is_array()) {
    for (const kelvo::Json& grounding_chunk : *chunks) {
      const kelvo::Json* web = member(grounding_chunk, "web");
      const std::string* uri = text_of(member(web, "uri"));
      if (uri == nullptr || !is_citable(*uri)) continue;
      const std::string* title = text_of(member(web, "title"));
      display.sources.push_back({title ? *title : *uri, *uri});
    }
  }
  if (const std::string* html = text_of(pointer(metadata, "/searchEntryPoint/renderedContent")))
    display.search_suggestions_html = *html;
  kelvo::Json item = kelvo::Json::object();
  item["geminiGrounding"] = std::move(metadata);
  item["geminiGroundingDisplay"] = display;
  return chat_event::ProviderContext{std::move(item)};
}

}  // namespace kelvo::ai::detail
