// Google Gemini streaming: the parts of the first candidate as they come, each
// also kept whole as a provider item; grounding metadata merged until the end.

#include "json_lookup.h"
#include "kelvo/ai_types/grounding.h"
#include "kelvo/base/web_url.h"
#include "stream_state.h"

namespace kelvo::ai::detail {

namespace {

chat_event::ProviderContext part_item(const kelvo::Json& part) {
  kelvo::Json item = kelvo::Json::object();
  item["geminiPart"] = part;
  return {std::move(item)};
}

// A web address the front end may show as a citation and open.
bool is_citable(const std::string& uri) {
  const auto url = parse_web_url(uri);
  return url && url->is_web() && !url->host.empty() && url->username.empty() &&
         url->password.empty();
}

}  // namespace

StreamStep read_gemini_chunk(const kelvo::Json& chunk, StreamState& state) {
  // A failure after the success status comes as a chunk holding the error.
  if (const kelvo::Json* error = member(chunk, "error"); error != nullptr && !error->is_null())
    return Unexpected(AiError::other(provider_error_message(error, "Gemini request failed")));
  ChatStreamEvents events;
  if (const kelvo::Json* parts = pointer(chunk, "/candidates/0/content/parts");
      parts != nullptr && parts->is_array()) {
    for (const kelvo::Json& part : *parts) {
      // Thought summaries travel on as items only, never as answer text.
      if (const kelvo::Json* thought = member(part, "thought");
          thought != nullptr && thought->is_boolean() && thought->get<bool>()) {
        events.push_back(part_item(part));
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
      events.push_back(part_item(part));
    }
  }
  if (const kelvo::Json* grounding = pointer(chunk, "/candidates/0/groundingMetadata");
      grounding != nullptr && grounding->is_object())
    for (const auto& [key, value] : grounding->items()) state.grounding_metadata[key] = value;
  return events;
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
