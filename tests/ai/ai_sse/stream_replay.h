#pragma once
// A reply body read as a model turn reads it: the chunks through the line
// buffer, every line through the parser, then the rest and finish(). The
// payloads the turn would hand on come back, ending in "done", or in an
// "error" carrying the failure where the turn would stop.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelvo/ai_sse/line_buffer.h"
#include "kelvo/ai_sse/provider_stream_parser.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_sse::testing {

using Payloads = std::vector<ai_types::ChatStreamEventPayload>;

// Appends the step's events, or its failure; false when it failed.
inline bool take(const StreamStep& step, Payloads& out) {
  if (!step) {
    EXPECT_EQ(step.error().variant(), ai_types::AiError::Variant::Other);
    out.push_back(ai_types::chat_event::Error{step.error().message()});
    return false;
  }
  for (const ai_types::ChatStreamEvent& event : *step) out.push_back(to_payload(event));
  return true;
}

inline Payloads replay(ProviderStreamParser& parser, const std::vector<std::string_view>& chunks) {
  Payloads out;
  LineBuffer buffer;
  for (std::string_view chunk : chunks) {
    auto lines = buffer.feed(chunk);
    if (!lines) {
      out.push_back(ai_types::chat_event::Error{lines.error().message()});
      return out;
    }
    for (const std::string& line : *lines)
      if (!take(parser.push_line(line), out)) return out;
  }
  if (auto last = buffer.flush())
    if (!take(parser.push_line(*last), out)) return out;
  if (take(parser.finish(), out)) out.push_back(ai_types::chat_event::Done{});
  return out;
}

// Lines handed to the parser one by one, then finish().
inline Payloads read_lines(ProviderStreamParser& parser, const std::vector<std::string>& lines) {
  Payloads out;
  for (const std::string& line : lines)
    if (!take(parser.push_line(line), out)) return out;
  if (take(parser.finish(), out)) out.push_back(ai_types::chat_event::Done{});
  return out;
}

// The payloads in their relayed JSON form, for failure messages.
inline std::string describe(const Payloads& payloads) {
  kelvo::Json out = kelvo::Json::array();
  for (const ai_types::ChatStreamEventPayload& payload : payloads) {
    out.push_back(std::visit(
        [](const auto& event) -> kelvo::Json {
          using Event = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<Event, ai_types::chat_event::Token>)
            return {{"type", "token"}, {"token", event.token}};
          else if constexpr (std::is_same_v<Event, ai_types::chat_event::Status>)
            return {{"type", "status"}, {"status", event.status}};
          else if constexpr (std::is_same_v<Event, ai_types::chat_event::ToolCall>)
            return {{"type", "toolCall"},
                    {"id", event.id},
                    {"name", event.name},
                    {"input", event.input}};
          else if constexpr (std::is_same_v<Event, ai_types::chat_event::ProviderContext>)
            return {{"type", "providerContext"}, {"item", event.item}};
          else if constexpr (std::is_same_v<Event, ai_types::chat_event::Done>)
            return {{"type", "done"}};
          else
            return {{"type", "error"}, {"error", event.error}};
        },
        payload));
  }
  return out.dump();
}

}  // namespace kelvo::ai_sse::testing
