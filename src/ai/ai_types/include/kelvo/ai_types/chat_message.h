#pragma once
// One message of a conversation with a model, as the agent runner keeps it
// and the request builders read it. Roles are compared exactly: "user",
// "assistant", "tool"; a "system" message is skipped by every request
// builder, since a turn's instructions travel in ChatParams.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ai_types/tool_call.h"
#include "kelvo/base/described.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {

struct ChatMessage {
  std::string id = {};  // the stored message's id, or a fresh UUID v4 for one made during a run
  std::string role = {};
  // The text; empty for an assistant turn that only called tools; for "tool"
  // the result as compact JSON text.
  std::string content = {};
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
  // Absent, never empty, when the turn called no tool; in the model's order.
  std::optional<std::vector<ToolCall>> tool_calls = {};
  std::optional<std::string> tool_call_id = {};  // on a "tool" message: the call it answers
  // The opaque provider items of the turn, in arrival order; absent, never
  // empty, when there were none.
  std::optional<std::vector<kelvo::Json>> provider_context = {};

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
KELVO_FIELDS(ChatMessage, id, role, content, timestamp, tool_calls, tool_call_id, provider_context);

// All seven keys in the order id, role, content, timestamp, toolCalls,
// toolCallId, providerContext; an absent value is null.
void to_json(kelvo::Json& out, const ChatMessage& message);

}  // namespace kelvo::ai_types
