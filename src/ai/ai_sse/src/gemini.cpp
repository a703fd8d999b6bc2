// Google Gemini streaming: the parts of the first candidate as they come, each
// also kept whole as a provider item; grounding metadata merged until the end.

#include "cursor_reading.h"
#include "json_lookup.h"
#include "kelvo/ai_types/grounding.h"
#include "kelvo/base/web_url.h"
#include "stream_state.h"

namespace kelvo::ai_sse::detail {

namespace {

// A web address the front end may show as a citation and open.
bool is_citable(const std::string& uri) {
  const auto url = parse_web_url(uri);
  return url && url->is_web() && !url->host.empty() && url->username.empty() &&
         url->password.empty();
}

// What a chunk gives, gathered while it is read and applied only once all of
// it has been: the first candidate's parts as their events (a repeated key
// starts them again, so the last one counts), and its grounding kept whole.
struct GeminiChunkFields {
  std::optional<kelvo::Json> error;  // any value but null
  ChatStreamEvents events;
  std::uint32_t calls = 0;         // function calls among the events
  kelvo::Json grounding_metadata;  // null unless an object came
};

// One part: its text or call, then the part itself as the item it travels
// on as, read straight into that item.
void read_gemini_part(JsonCursor& cursor, GeminiChunkFields& chunk, std::uint32_t calls_before) {
  ai_types::chat_event::ProviderContext context{kelvo::Json::object()};
  kelvo::Json& part = context.item["geminiPart"];
  part = cursor.read_value();
  // Thought summaries travel on as items only, never as answer text.
  if (const kelvo::Json* thought = member(part, "thought");
      thought == nullptr || !thought->is_boolean() || !thought->get<bool>()) {
    if (const std::string* text = text_of(member(part, "text"))) {
      if (!text->empty()) chunk.events.push_back(ai_types::chat_event::Token{*text});
    } else if (const kelvo::Json* call = member(part, "functionCall")) {
      ++chunk.calls;
      const std::string* id = text_of(member(call, "id"));
      const kelvo::Json* args = member(call, "args");
      chunk.events.push_back(ai_types::chat_event::ToolCall{
          id ? *id : "gemini-" + std::to_string(calls_before + chunk.calls),
          text_or_empty(member(call, "name")), args ? *args : kelvo::Json::object()});
    }
  }
  chunk.events.push_back(std::move(context));
}

void forget_parts(GeminiChunkFields& chunk) {
  chunk.events.clear();
  chunk.calls = 0;
}

void read_gemini_candidate(JsonCursor& cursor, GeminiChunkFields& chunk,
                           std::uint32_t calls_before) {
  forget_parts(chunk);
  chunk.grounding_metadata = nullptr;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "content") {
      forget_parts(chunk);
      each_member_of(cursor, [&](std::string_view content_key) {
        if (content_key == "parts") {
          forget_parts(chunk);
          each_element_of(cursor, [&](std::size_t) {
            // Most chunks hold one part: its token and its item.
            if (chunk.events.empty()) chunk.events.reserve(2);
            read_gemini_part(cursor, chunk, calls_before);
          });
        } else {
          check_value(cursor);
        }
      });
    } else if (key == "groundingMetadata") {
      chunk.grounding_metadata = cursor.read_value();
    } else {
      check_value(cursor);
    }
  });
}

GeminiChunkFields read_gemini_fields(JsonCursor& cursor, std::uint32_t calls_before) {
  GeminiChunkFields chunk;
  each_member_of(cursor, [&](std::string_view key) {
    if (key == "error") {
      kelvo::Json error = cursor.read_value();
      chunk.error = error.is_null() ? std::nullopt : std::optional<kelvo::Json>(std::move(error));
    } else if (key == "candidates") {
      // The first candidate: element 0 of an array, or the member named "0"
      // of an object, as a JSON Pointer step finds it.
      forget_parts(chunk);
      chunk.grounding_metadata = nullptr;
      if (cursor.peek() == '{') {
        cursor.each_member([&](std::string_view candidate_key) {
          if (candidate_key == "0")
            read_gemini_candidate(cursor, chunk, calls_before);
          else
            check_value(cursor);
        });
      } else {
        each_element_of(cursor, [&](std::size_t index) {
          if (index == 0)
            read_gemini_candidate(cursor, chunk, calls_before);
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
        ai_types::AiError::other(provider_error_message(&*chunk.error, "Gemini request failed")));
  state.gemini_calls += chunk.calls;
  if (chunk.grounding_metadata.is_object())
    for (auto& [key, value] : chunk.grounding_metadata.items())
      state.grounding_metadata[key] = std::move(value);
  return std::move(chunk.events);
}

}  // namespace

StreamStep read_gemini_chunk(JsonCursor& cursor, StreamState& state) {
  GeminiChunkFields chunk = read_gemini_fields(cursor, state.gemini_calls);
  cursor.expect_end();
  return apply_gemini_chunk(std::move(chunk), state);
}

ai_types::ChatStreamEvent gemini_grounding_event(kelvo::Json metadata) {
  ai_types::GeminiGrounding display;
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
  return ai_types::chat_event::ProviderContext{std::move(item)};
}

}  // namespace kelvo::ai_sse::detail
