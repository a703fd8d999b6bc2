/*
 * Reads a relayed stream payload in two passes over the same JSON value: the first takes only
 * "type", the second reads the whole object again as the variant it names. Both passes must skip
 * unknown keys, since the first meets the variant's fields and the second meets "type". Parser
 * events take a separate path and are converted in memory, without JSON.
 */
#include "kelvo/ai_types/stream_event.h"

#include <array>
#include <string_view>

#include "parsed_reading.h"

namespace kelvo::ai_types {

namespace chat_event {

KELVO_FIELDS(Token, token);
KELVO_FIELDS_UNKNOWN_KEYS(Token, Skip);
KELVO_FIELDS(Status, status);
KELVO_FIELDS_UNKNOWN_KEYS(Status, Skip);
KELVO_FIELDS(ProviderContext, item);
KELVO_FIELDS_UNKNOWN_KEYS(ProviderContext, Skip);
KELVO_FIELDS(Error, error);
KELVO_FIELDS_UNKNOWN_KEYS(Error, Skip);

}  // namespace chat_event

namespace {

// The values of "type", in the enumerators' order; "tool_call" is accepted
// on reading only, for senders that spell the variant in snake case.
enum class PayloadType { Token, Status, ToolCall, ToolCallAlias, ProviderContext, Done, Error };
// Matched to PayloadType by position, so a new name goes at the same place in both: "tool_call",
// at index 3, is ToolCallAlias.
constexpr std::array<std::string_view, 7> kPayloadTypeNames = {
    "token", "status", "toolCall", "tool_call", "providerContext", "done", "error"};
KELVO_ENUM_NAMES(PayloadType, kPayloadTypeNames);

struct PayloadTag {
  PayloadType type = PayloadType::Token;
};
KELVO_FIELDS(PayloadTag, type);
KELVO_FIELDS_UNKNOWN_KEYS(PayloadTag, Skip);

constexpr fields::Options kVariantOptions{.unknown_keys = fields::UnknownKeys::Skip};

// Read as sent, because ascending order would also reorder the objects inside a ProviderContext
// item.
template <class Variant>
Expected<ChatStreamEventPayload, fields::Error> read_variant(const kelvo::Json& value) {
  auto read = detail::read_parsed_as<Variant>(value, kVariantOptions, detail::MemberOrder::AsSent);
  if (!read) return Unexpected(std::move(read).error());
  return ChatStreamEventPayload(std::move(read).value());
}

}  // namespace

// Compiles only while each alternative of ChatStreamEvent can also be held by
// ChatStreamEventPayload.
ChatStreamEventPayload to_payload(ChatStreamEvent event) {
  return std::visit([](auto&& variant) { return ChatStreamEventPayload(std::move(variant)); },
                    std::move(event));
}

Expected<ChatStreamEventPayload, fields::Error> read_chat_stream_event_payload(
    const kelvo::Json& value) {
  // The reader is run just to word the refusal; dereferencing its result relies on fail_type
  // raising a fault.
  if (!value.is_object()) {
    return Unexpected(*detail::read_parsed_with(
        value, kVariantOptions, detail::MemberOrder::AsSent, [](JsonCursor& cursor) {
          cursor.fail_type("internally tagged enum ChatStreamEventPayload");
        }));
  }
  // A missing or unknown "type" is therefore reported before any fault in the variant's own
  // fields.
  auto tag =
      detail::read_parsed_as<PayloadTag>(value, kVariantOptions, detail::MemberOrder::AsSent);
  if (!tag) return Unexpected(std::move(tag).error());
  switch (tag->type) {
    case PayloadType::Token:
      return read_variant<chat_event::Token>(value);
    case PayloadType::Status:
      return read_variant<chat_event::Status>(value);
    case PayloadType::ToolCall:
    // Both spellings give the same ToolCall, so the alias is gone once the payload is read.
    case PayloadType::ToolCallAlias: {
      auto call = read_tool_call(value);
      if (!call) return Unexpected(std::move(call).error());
      return ChatStreamEventPayload(std::move(call).value());
    }
    case PayloadType::ProviderContext:
      return read_variant<chat_event::ProviderContext>(value);
    // Has no fields to read, so {"type": "done", "x": 1} is accepted as it stands.
    case PayloadType::Done:
      return ChatStreamEventPayload(chat_event::Done{});
    case PayloadType::Error:
      return read_variant<chat_event::Error>(value);
  }
  return ChatStreamEventPayload(chat_event::Done{});  // not reached: every type is handled
}

}  // namespace kelvo::ai_types
