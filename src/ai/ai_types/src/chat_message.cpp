#include "kelvo/ai_types/chat_message.h"

#include "or_null.h"

namespace kelvo::ai_types {

void to_json(kelvo::Json& out, const ChatMessage& message) {
  out = kelvo::Json::object({{"id", message.id},
                             {"role", message.role},
                             {"content", message.content},
                             {"timestamp", message.timestamp},
                             {"toolCalls", detail::or_null(message.tool_calls)},
                             {"toolCallId", detail::or_null(message.tool_call_id)},
                             {"providerContext", detail::or_null(message.provider_context)}});
}

}  // namespace kelvo::ai_types
