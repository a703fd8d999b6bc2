#pragma once
// The provider-neutral events of one model turn. The provider stream parser
// yields ChatStreamEvent; every back end hands the agent runner's callback
// ChatStreamEventPayload, which adds the end of the stream (Done) and its
// failure (Error). The web view relays an extension provider's stream as
// payloads in JSON: {"type": <variant>, ...the variant's fields}.

#include <functional>
#include <string>
#include <variant>

#include "kelvo/ai_types/tool_call.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {

namespace chat_event {

// A piece of the answer text; consumers append the pieces in arrival order.
struct Token {
  std::string token;
  friend bool operator==(const Token&, const Token&) = default;
};

// A transient provider state ("searching"), in force until the next Token.
struct Status {
  std::string status;
  friend bool operator==(const Status&, const Status&) = default;
};

// One complete tool call: the fields of ai_types::ToolCall.
using ToolCall = ai_types::ToolCall;

// An opaque provider item, kept with the assistant message for the next request.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive (GCC bug 80635)
struct ProviderContext {
  kelvo::Json item;
  friend bool operator==(const ProviderContext&, const ProviderContext&) = default;
};
#pragma GCC diagnostic pop

// The stream ended normally.
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};

// The stream failed with this message.
struct Error {
  std::string error;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace chat_event

using ChatStreamEvent = std::variant<chat_event::Token, chat_event::Status, chat_event::ToolCall,
                                     chat_event::ProviderContext>;

using ChatStreamEventPayload =
    std::variant<chat_event::Token, chat_event::Status, chat_event::ToolCall,
                 chat_event::ProviderContext, chat_event::Done, chat_event::Error>;

// One payload of the stream `stream_id`; it has a type description only.
struct StreamEventPayload {
  std::string stream_id;
  ChatStreamEventPayload event;

  friend bool operator==(const StreamEventPayload&, const StreamEventPayload&) = default;
};
KELVO_FIELDS(StreamEventPayload, stream_id, event);
KELVO_FIELD_TYPESCRIPT(StreamEventPayload, event, "ChatStreamEventPayload");

// The payload variant of the same name, fields moved unchanged.
ChatStreamEventPayload to_payload(ChatStreamEvent event);

// A relayed chunk: an object whose "type" is "token", "status", "toolCall"
// (or its reading alias "tool_call"), "providerContext", "done" or "error",
// beside the variant's fields, all required; other keys are ignored. The
// error's `message` is the decoder's text ("missing field `type`",
// "unknown variant `x`, expected one of ...").
Expected<ChatStreamEventPayload, fields::Error> read_chat_stream_event_payload(
    const kelvo::Json& value);

// The argument decoder reads it with the same: a variant tagged by "type".
KELVO_VALUE_READER(ChatStreamEventPayload, read_chat_stream_event_payload);

// Where a model turn hands each payload, in order, on the turn's task.
using ChatEventSink = std::function<void(ChatStreamEventPayload)>;

}  // namespace kelvo::ai_types
