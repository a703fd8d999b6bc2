#pragma once
// What a run tells its page, one message per event on the run's channel: a
// compact JSON object whose first key "type" is the variant's snake_case tag,
// then every field of the variant in order, snake_case, an absent value as
// null. Nested chat messages and tool definitions keep their own keys.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/json.h"

namespace kelvo::agent_runner {

namespace stream_event {
struct UserMessagePersisted {};
struct TextDelta {
  std::string delta;
  std::string accumulated;
};
struct Status {
  std::optional<std::string> status;
};
struct AssistantTurnPersisted {};
struct ToolDispatch {
  std::string tool_call_id;
  std::string extension_id;
  std::string tool_id;
  kelvo::Json arguments;
};
struct ToolDispatchCancelled {
  std::string tool_call_id;
};
struct AiProviderStreamRequest {
  std::string stream_id;
  std::string request_id;
  std::string extension_id;
  std::string provider_id;
  std::string model_id;
  std::vector<ai_types::ChatMessage> messages;
  std::optional<double> temperature;
  std::uint32_t max_tokens = 0;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<ai_types::ToolDefinition>> tools;
  std::optional<std::string> api_key;  // the one event that carries a key
  std::optional<std::string> base_url;
  std::optional<std::map<std::string, std::string>> custom_headers;
};
struct AiProviderStreamCancelled {
  std::string request_id;
};
struct McpPermissionRequest {
  std::string tool_call_id;
  std::string server_id;
  std::string tool_id;
  std::string agent_id;
};
struct McpPermissionCancelled {
  std::string tool_call_id;
};
struct Error {
  std::string message;
};
struct ToolsUnavailable {
  std::vector<std::string> tools;
  std::string engine;
};
struct Completed {};
struct Cancelled {};
}  // namespace stream_event

using AgentStreamEvent =
    std::variant<stream_event::UserMessagePersisted, stream_event::TextDelta, stream_event::Status,
                 stream_event::AssistantTurnPersisted, stream_event::ToolDispatch,
                 stream_event::ToolDispatchCancelled, stream_event::AiProviderStreamRequest,
                 stream_event::AiProviderStreamCancelled, stream_event::McpPermissionRequest,
                 stream_event::McpPermissionCancelled, stream_event::Error,
                 stream_event::ToolsUnavailable, stream_event::Completed, stream_event::Cancelled>;

kelvo::Json to_json_value(const AgentStreamEvent& event);

}  // namespace kelvo::agent_runner
