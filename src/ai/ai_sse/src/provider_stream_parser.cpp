/*
 * Turns the lines of a provider's reply stream into chat events. The constructor picks one
 * StreamFormat from the provider's kind, and push_line() strips the line's framing, checks its
 * UTF-8 and hands the document to that format's reader, which may keep unfinished pieces in the
 * shared StreamState. finish() empties that state at the end of a turn, giving out what was held
 * back or an error for a tool call that was cut off.
 */
#include "kelvo/ai_sse/provider_stream_parser.h"

#include <utility>

#include "json_lookup.h"
#include "kelvo/base/utf8.h"
#include "stream_state.h"

namespace kelvo::ai_sse {

namespace {

using detail::StreamFormat;

constexpr StreamFormat kAnthropic{.invalid_text = "invalid Anthropic stream event: ",
                                  .read = detail::read_anthropic_event};
constexpr StreamFormat kChatCompletions{.invalid_text = "invalid OpenAI-compatible stream event: ",
                                        .read = detail::read_chat_completions_chunk};
constexpr StreamFormat kResponses{.invalid_text = "invalid OpenAI Responses event: ",
                                  .read = detail::read_responses_event};
constexpr StreamFormat kGemini{.invalid_text = "invalid Gemini stream event: ",
                               .read = detail::read_gemini_chunk,
                               .read_plain = detail::read_plain_gemini_chunk};
// Lines of this format skip the "data: " and "[DONE]" handling in push_line(), so finish() has to
// be called from outside to end the turn.
constexpr StreamFormat kOllama{.whole_line_is_document = true,
                               .invalid_text = "invalid Ollama stream event: ",
                               .read = detail::read_ollama_line};
// A kind this parser does not know: its lines yield nothing.
constexpr StreamFormat kUnknown{};

// For "openai" and "custom" the kind alone does not settle the format: the config decides which of
// the two APIs is spoken.
StreamFormat format_for(std::string_view kind, const ai_types::ProviderConfig& config) {
  if (kind == "anthropic") return kAnthropic;
  if (kind == "openai" || kind == "custom")
    return ai_types::uses_responses_api(config) ? kResponses : kChatCompletions;
  if (kind == "openrouter") return kChatCompletions;
  if (kind == "google") return kGemini;
  if (kind == "ollama") return kOllama;
  return kUnknown;
}

ai_types::AiError cut_off(const std::string& tool_name, std::string_view why) {
  return ai_types::AiError::other("tool call `" + tool_name + "` was cut off: " + std::string(why));
}

}  // namespace

ProviderStreamParser::ProviderStreamParser(std::string_view provider_id,
                                           const ai_types::ProviderConfig& config)
    : state_(std::make_unique<detail::StreamState>(detail::StreamState{
          .format = format_for(ai_types::provider_kind(config, provider_id), config)})) {}

// Defined here because StreamState must be a complete type where the unique_ptr may delete it. A
// moved-from parser holds no state, and push_line() and finish() would dereference null.
ProviderStreamParser::~ProviderStreamParser() = default;
ProviderStreamParser::ProviderStreamParser(ProviderStreamParser&&) noexcept = default;
ProviderStreamParser& ProviderStreamParser::operator=(ProviderStreamParser&&) noexcept = default;

StreamStep ProviderStreamParser::push_line(std::string_view line) {
  const StreamFormat& format = state_->format;
  std::string_view document = utf8::trim_white_space(line);
  if (document.empty()) return ChatStreamEvents{};
  // A "data: " line without a payload was trimmed to "data:" above, so it fails the prefix test
  // and yields nothing.
  if (!format.whole_line_is_document) {
    // Event names, comments and every other field of server-sent events
    // carry nothing of the answer.
    if (!document.starts_with("data: ")) return ChatStreamEvents{};
    document = utf8::trim_white_space(document.substr(6));
    if (document == "[DONE]") return finish();
  }
  if (format.read == nullptr) return ChatStreamEvents{};
  const auto invalid = [&](std::string_view why) {
    return Unexpected(
        ai_types::AiError::other(std::string(format.invalid_text) + std::string(why)));
  };
  // Has to come before both readers: the plain one passes bytes of 0x80 and above unchecked. The
  // offset counts from the start of the trimmed document, not of the line.
  if (const auto bad_byte = detail::first_invalid_byte(document))
    return invalid("invalid UTF-8 at byte " + std::to_string(*bad_byte));
  // An empty optional means the plain reader declined, not that the chunk is bad, so the cursor
  // then reads the document from its start. An empty list of events is an answer and is returned.
  if (format.read_plain != nullptr)
    if (auto events = format.read_plain(document)) return std::move(*events);
  JsonCursor cursor(document);
  try {
    // Only a failure to read the JSON gets the format's prefix; an error the reader returns, such
    // as one the provider sent, goes out as it is.
    return format.read(cursor, *state_);
  } catch (const JsonReadFailure& failure) {
    return invalid(failure.what());
  }
}

StreamStep ProviderStreamParser::finish() {
  detail::StreamState& state = *state_;
  // These fields are taken out and reset before any return, so the error paths below leave nothing
  // of this turn for the next one.
  const auto tool_block = std::exchange(state.anthropic_tool_block, std::nullopt);
  state.anthropic_thinking_block.reset();  // a thinking block cut off is no use to send back
  const bool stopped_at_length = std::exchange(state.stopped_at_length, false);
  kelvo::Json grounding = std::exchange(state.grounding_metadata, kelvo::Json::object());
  if (tool_block) {
    state.pending_tool_calls.clear();
    return Unexpected(cut_off(tool_block->name, "the stream ended inside it"));
  }
  // The length limit is an error only while tool calls are pending; a text reply that hit it ends
  // normally.
  if (stopped_at_length && !state.pending_tool_calls.empty()) {
    // The last entry is named as the one cut off, but all pending calls are dropped with it. The
    // name is copied because clear() destroys the entry.
    const std::string last = state.pending_tool_calls.rbegin()->second.name;
    state.pending_tool_calls.clear();
    return Unexpected(cut_off(last, "the reply reached its length limit"));
  }
  ChatStreamEvents events = detail::take_pending_tool_calls(state);
  // Grounding goes out once, after the tool calls; the empty object put in its place above means
  // there is none.
  if (!grounding.empty()) events.push_back(detail::gemini_grounding_event(std::move(grounding)));
  return events;
}

}  // namespace kelvo::ai_sse
